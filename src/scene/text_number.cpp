/*
 * Turns text fields into doubles with std::from_chars, which ignores the locale. parseNumber
 * judges a single token, and readNumber feeds it from a stream and reports a bad token through the
 * stream's state.
 */
#include "scene/text_number.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace vexa::gs {

namespace {

bool negativeExponent(std::string_view token) {
    const size_t e = token.find_first_of("eE");
    return e != std::string_view::npos && e + 1 < token.size() && token[e + 1] == '-';
}

}  // namespace

bool parseNumber(std::string_view token, double& value) {
    // from_chars takes no leading plus, so it is removed here; "+-5" must not pass as -5.
    if (!token.empty() && token.front() == '+') {
        token.remove_prefix(1);
        if (token.empty() || token.front() == '+' || token.front() == '-') return false;
    }
    if (token.empty()) return false;
    // Read wider than a double, so that a value beyond its range narrows to
    // an infinity instead of failing.
    long double wide = 0;
    const char* end = token.data() + token.size();
    const auto result = std::from_chars(token.data(), end, wide);
    // Text left over, as in "1.5x", makes the token no number.
    if (result.ptr != end) return false;
    // from_chars leaves the value unset here, so the text decides: "-1e99999" gives minus
    // infinity, "1e-99999" gives 0.
    if (result.ec == std::errc::result_out_of_range) {
        const long double sign = token.front() == '-' ? -1 : 1;
        wide = negativeExponent(token) ? 0 : sign * std::numeric_limits<long double>::infinity();
    } else if (result.ec != std::errc()) {
        return false;
    }
    value = static_cast<double>(wide);
    return true;
}

bool readNumber(std::istream& in, double& value) {
    std::string token;
    if (!(in >> token)) return false;
    if (parseNumber(token, value)) return true;
    in.setstate(std::ios::failbit);
    return false;
}

}  // namespace vexa::gs
