// Files named by outside input: opened without blocking, regular files only,
// and never more than a cap, so a FIFO, a device or a huge file can neither
// stall nor flood the reader, and a planted link cannot turn an append into a
// write somewhere else.
#pragma once

#include <cstdint>
#include <string>

namespace vexa {

enum class FileRead { Ok, Missing, Folder, NotRegular, TooLarge, Failed };

// Reads all of `path` (links followed) into `text` when it is a regular file
// of at most `maxBytes`; `text` is left empty otherwise.
FileRead readRegularFile(const std::string& path, uint64_t maxBytes, std::string& text);

// Reads the end of `path` (links followed) into `text` when it is a regular
// file: all of it when it holds at most `maxBytes`, otherwise the whole lines
// that start within its last `maxBytes`. Never TooLarge.
FileRead readRegularFileEnd(const std::string& path, uint64_t maxBytes, std::string& text);

// `path` (links followed) is there but is no regular file: a FIFO, a
// device, a socket or a folder, which a reader must not open. Never opens it.
bool isSpecialFile(const std::string& path);

// Appends `text` to `path`, which is created when it is missing. Writes only
// to a regular file of one name that is reached without a link (neither the
// file nor its folder may be one) and never blocks: anything else is left
// alone, and like a path that cannot be written, throws a sentence saying why.
void appendToRegularFile(const std::string& path, const std::string& text);

}  // namespace vexa
