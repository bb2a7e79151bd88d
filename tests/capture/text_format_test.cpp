#include "capture/text_format.h"

#include <gtest/gtest.h>

namespace vexa {
namespace {

TEST(TextFormatTest, FormatFixed) {
    EXPECT_EQ(formatFixed(3, 2.5), "2.500");
    EXPECT_EQ(formatFixed(0, 189.6), "190");
    EXPECT_EQ(formatFixed(1, -0.04), "-0.0");
    EXPECT_EQ(formatFixed(2, 1e300).size(), 63u);  // cut to the buffer
}

}  // namespace
}  // namespace vexa
