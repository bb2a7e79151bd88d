/*
 * Searches the whole stored length of a path for a NUL and turns a hit into an exception the
 * caller words.
 */
#include "base/path_text.h"

#include <stdexcept>

namespace vexa {

bool hasNulByte(const std::string& path) { return path.find('\0') != std::string::npos; }

void requireNoNulByte(const std::string& path, const std::string& what) {
    if (hasNulByte(path)) throw std::runtime_error(what + " holds a NUL byte; no file or folder can have that name.");
}

}  // namespace vexa
