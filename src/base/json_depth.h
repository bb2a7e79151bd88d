// A nesting check on JSON text before it is parsed: deep values are refused
// up front, so nothing recursive (copy, compare, dump) ever meets them.
#pragma once

#include <string>
#include <string_view>

namespace vexa {

// Deepest nesting of arrays and objects accepted from outside input.
inline constexpr int kMaxJsonDepth = 64;

// False when arrays and objects in `text` nest deeper than `maxDepth`.
// Brackets inside strings do not count; the text need not be valid JSON.
bool jsonNestingWithin(std::string_view text, int maxDepth = kMaxJsonDepth);

// Throws "<what> nests deeper than 64 levels; ..." for such a text.
void requireShallowJson(std::string_view text, const std::string& what);

}  // namespace vexa
