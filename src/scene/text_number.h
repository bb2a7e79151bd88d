// Numbers in the text forms of scene files (COLMAP's text model, ascii PLY).
#pragma once

#include <istream>
#include <string_view>

namespace vexa::gs {

// The whole of `token` as a number in C syntax with an optional sign. "nan"
// and "inf" read as such, and a value beyond a double's range as an
// infinity (or 0 when too small), so that readers can refuse or leave out
// such a value by name rather than take the line for malformed.
bool parseNumber(std::string_view token, double& value);

// The stream's next blank-separated field through parseNumber; the stream
// fails when there is none or it is not a number.
bool readNumber(std::istream& in, double& value);

}  // namespace vexa::gs
