// The program version every front end shows.
#pragma once

namespace vexa {

// "1.1.3": the project version set in the top CMakeLists.txt.
extern const char* const programVersion;

}  // namespace vexa
