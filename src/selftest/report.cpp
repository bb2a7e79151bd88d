/*
 * Prints check lines and counts failures in a plain global without locking.
 */
#include "selftest/report.h"

#include <cstdio>

namespace vexa::gs {

int failureCount = 0;

void report(bool ok, const char* text) {
    std::printf("  [%s] %s\n", ok ? " OK " : "FAIL", text);
    if (!ok) ++failureCount;
}

}  // namespace vexa::gs
