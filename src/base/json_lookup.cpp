/*
 * Each public reader hands lookup a conversion for its type. lookup finds the member, converts it
 * and returns the caller's fallback if either step yields nothing, so the readers themselves
 * report no error for a bad value. The conversions signal refusal with an empty optional, and the
 * float list reuses toFloat for its elements.
 */
#include "base/json_lookup.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <optional>

namespace vexa {

namespace {

using nlohmann::json;

// Points into `object`, so the result is good only while that value lives unchanged. Null covers
// both a non-object and an absent key, while a key holding JSON null gives a real pointer and is
// left to the conversion to refuse.
const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Each conversion refuses a value the target type cannot hold instead of
// letting the cast overflow.
std::optional<int> toInt(const json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    // Tested before is_number_integer, which is also true for unsigned values: reading a huge one
    // as int64_t could turn it negative and slip past the range check.
    if (value.is_number_unsigned()) {
        const uint64_t number = value.get<uint64_t>();
        if (number > static_cast<uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
        return static_cast<int>(number);
    }
    if (value.is_number_integer()) {
        const int64_t number = value.get<int64_t>();
        if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) return std::nullopt;
        return static_cast<int>(number);
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // The bounds lie one past each end of int because the cast truncates: 2147483647.9 still
        // fits as 2147483647, and 2147483648.0 is refused. The negated form also refuses NaN, for
        // which both comparisons are false.
        if (!(number > -2147483649.0 && number < 2147483648.0)) return std::nullopt;
        return static_cast<int>(number);
    }
    return std::nullopt;
}

std::optional<double> toDouble(const json& value) {
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}

std::optional<float> toFloat(const json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0f : 0.0f;
    if (!value.is_number()) return std::nullopt;
    const double number = value.get<double>();
    // Only finite values too large for a float are refused, such as 1e39; infinities and NaN pass
    // through, as a float can hold them.
    if (std::isfinite(number) && std::fabs(number) > FLT_MAX) return std::nullopt;
    return static_cast<float>(number);
}

std::optional<uint64_t> toUint64(const json& value) {
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    if (value.is_number_integer()) {
        const int64_t number = value.get<int64_t>();
        if (number < 0) return std::nullopt;
        return static_cast<uint64_t>(number);
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Anything above -1 truncates to zero or more, so -0.5 gives 0. The upper bound is 2^64,
        // which a double holds exactly, whereas the largest uint64_t would round up to it. NaN
        // fails here too.
        if (!(number > -1.0 && number < 18446744073709551616.0)) return std::nullopt;
        return static_cast<uint64_t>(number);
    }
    return std::nullopt;
}

// T comes from the fallback, and `convert` returns an optional whose value can be cast to T.
template <typename T, typename Convert>
T lookup(const json& object, const char* key, const T& fallback, Convert convert) {
    const json* value = member(object, key);
    if (!value) return fallback;
    auto converted = convert(*value);
    return converted ? static_cast<T>(*converted) : fallback;
}

}  // namespace

bool readJsonBool(const json& object, const char* key, const bool& fallback) {
    return lookup(object, key, fallback, [](const json& value) -> std::optional<bool> {
        if (!value.is_boolean()) return std::nullopt;
        return value.get<bool>();
    });
}

int readJsonInt(const json& object, const char* key, const int& fallback) {
    return lookup(object, key, fallback, toInt);
}

double readJsonDouble(const json& object, const char* key, const double& fallback) {
    return lookup(object, key, fallback, toDouble);
}

float readJsonFloat(const json& object, const char* key, const float& fallback) {
    return lookup(object, key, fallback, toFloat);
}

uint64_t readJsonUint64(const json& object, const char* key, const uint64_t& fallback) {
    return lookup(object, key, fallback, toUint64);
}

std::string readJsonString(const json& object, const char* key, const std::string& fallback) {
    return lookup(object, key, fallback, [](const json& value) -> std::optional<std::string> {
        if (!value.is_string()) return std::nullopt;
        return value.get<std::string>();
    });
}

std::vector<float> readJsonFloatList(const json& object, const char* key, const std::vector<float>& fallback) {
    return lookup(object, key, fallback, [](const json& value) -> std::optional<std::vector<float>> {
        if (!value.is_array()) return std::nullopt;
        std::vector<float> list;
        for (const json& element : value) {
            auto number = toFloat(element);
            // One unreadable element drops the whole list: [1, "x"] gives the fallback, not [1].
            // An empty array is a valid value and gives an empty list.
            if (!number) return std::nullopt;
            list.push_back(*number);
        }
        return list;
    });
}

std::vector<std::string> readJsonStringList(const json& object, const char* key,
                                            const std::vector<std::string>& fallback) {
    return lookup(object, key, fallback, [](const json& value) -> std::optional<std::vector<std::string>> {
        if (!value.is_array()) return std::nullopt;
        std::vector<std::string> list;
        for (const json& element : value) {
            // As with the float list, a single non-string element rejects everything read so far.
            if (!element.is_string()) return std::nullopt;
            list.push_back(element.get<std::string>());
        }
        return list;
    });
}

}  // namespace vexa
