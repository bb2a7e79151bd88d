// Checks on path text taken from outside input (JSON files, MCP arguments).
#pragma once

#include <string>

namespace vexa {

// A NUL byte would cut the path short at every system call.
bool hasNulByte(const std::string& path);

// Throws a sentence naming `what` when `path` holds a NUL byte; `what` must
// not quote the path, whose text would end at the NUL.
void requireNoNulByte(const std::string& path, const std::string& what);

}  // namespace vexa
