// The command line's usage text and version.
#pragma once

namespace vexa {

// "1.1.3": the project version set in the top CMakeLists.txt.
extern const char* const programVersion;

// The usage text, without a final newline.
const char* cliUsage();

}  // namespace vexa
