// The self-test's result lines and its process-wide failure count.
#pragma once

namespace vexa::gs {

// Failed check lines so far.
extern int failureCount;

// Prints "  [ OK ] text" or "  [FAIL] text"; a failure adds one to failureCount.
void report(bool ok, const char* text);

}  // namespace vexa::gs
