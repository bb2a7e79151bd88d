/*
 * Scans the text once without parsing or recursion, counting open brackets and stopping at the
 * first one past the limit. requireShallowJson turns that answer into an exception.
 */
#include "base/json_depth.h"

#include <stdexcept>

namespace vexa {

bool jsonNestingWithin(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // The character after a backslash never ends the string: in "a\"[" the bracket is
            // still text and adds no depth.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

void requireShallowJson(std::string_view text, const std::string& what) {
    if (!jsonNestingWithin(text))
        throw std::runtime_error(what + " nests deeper than " + std::to_string(kMaxJsonDepth) +
                                 " levels; it cannot be read.");
}

}  // namespace vexa
