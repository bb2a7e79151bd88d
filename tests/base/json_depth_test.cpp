/*
 * Checks the JSON nesting limit through jsonNestingWithin, which answers yes or no, and
 * requireShallowJson, which throws an error naming the document. Inputs are sized from
 * kMaxJsonDepth, but the expected message spells out 64.
 */
#include "base/json_depth.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace vexa {
namespace {

std::string nested(int depth, const std::string& inner = "") {
    return std::string(static_cast<size_t>(depth), '[') + inner + std::string(static_cast<size_t>(depth), ']');
}

// With a limit of 64, the siblings reach 1 + 40 = 41 levels, though 81 brackets open in all. After
// the escaped backslash the string has ended, so the brackets behind it count: 1 + 64 = 65, one
// too deep.
TEST(JsonDepth, CountsOnlyArraysAndObjectsOutsideStrings) {
    const struct {
        const char* name;
        std::string text;
        bool within;
    } cases[] = {
        {"flat", R"({"a": [1, 2, {"b": null}]})", true},
        {"at the limit", nested(kMaxJsonDepth), true},
        {"one past the limit", nested(kMaxJsonDepth + 1), false},
        {"objects count too", nested(kMaxJsonDepth - 1, R"({"a":{}})"), false},
        {"very deep", nested(200000), false},
        {"brackets in a string", "[\"" + std::string(500, '[') + "\"]", true},
        {"escaped quote keeps the string open", "[\"\\\"" + std::string(500, '{') + "\"]", true},
        {"escaped backslash closes it", "[\"\\\\\"" + nested(kMaxJsonDepth) + "]", false},
        {"siblings do not add up", "[" + nested(40) + "," + nested(40) + "]", true},
    };
    for (const auto& c : cases) EXPECT_EQ(jsonNestingWithin(c.text), c.within) << c.name;
}

TEST(JsonDepth, DeepDocumentsAreRefusedWithTheirName) {
    EXPECT_NO_THROW(requireShallowJson(nested(kMaxJsonDepth), "x.json"));
    try {
        requireShallowJson(nested(100000), "/q/batch.json");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "/q/batch.json nests deeper than 64 levels; it cannot be read.");
    }
}

}  // namespace
}  // namespace vexa
