/*
 * Checks the wording writeErrorText gives for errno values: two pairs of codes share one text
 * each, and EISDIR is expected to read exactly as strerror puts it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "base/file_errors.h"

namespace vexa {
namespace {

TEST(WriteErrorText, SaysWhyInWords) {
    const struct {
        int error;
        const char* text;
    } rows[] = {
        {EROFS, "the disk is read-only"}, {ENOSPC, "the disk is full"}, {EDQUOT, "the disk is full"},
        {EACCES, "permission denied"},    {EPERM, "permission denied"}, {ENOENT, "the folder does not exist"},
        {EISDIR, std::strerror(EISDIR)},
    };
    for (const auto& row : rows) EXPECT_EQ(writeErrorText(row.error), row.text) << row.error;
}

}  // namespace
}  // namespace vexa
