// A nesting check on JSON text before it is parsed: deep values are refused
// up front, so nothing recursive (copy, compare, dump) ever meets them.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace vexa {

// Deepest nesting of arrays and objects accepted from outside input.
inline constexpr int kMaxJsonDepth = 64;

// False when arrays and objects in `text` nest deeper than `maxDepth`.
// Brackets inside strings do not count; the text need not be valid JSON.
bool jsonNestingWithin(std::string_view text, int maxDepth = kMaxJsonDepth);

// Parses `text`; throws a sentence naming `what` when it is not JSON or
// nests deeper than kMaxJsonDepth.
nlohmann::json parseJsonDocument(const std::string& text, const std::string& what);

}  // namespace vexa
