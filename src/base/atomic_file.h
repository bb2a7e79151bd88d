// Writing a file through "<path>.partial" and a rename over the final name,
// so that a failed write never leaves a damaged file under the final name.
#pragma once

#include <functional>
#include <ostream>
#include <string>

namespace vexa {

// Opens "<path>.partial", lets `body` write to it, checks every write and the
// close, then renames it over `path`. On failure the partial file is removed
// and std::runtime_error is thrown: "Cannot write <path>", "Writing <path>
// failed (disk full?)" or "Cannot replace <path>: <reason>". The file at
// `path` is never removed: the rename replaces it in one step.
void writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& body);

// Opens `path` for writing as a new, empty file: whatever was at the name (a
// leftover temporary file, a planted link, a FIFO, a second name of another
// file) is removed first and never written through or truncated, and a name
// that reappears in between makes the open fail. Returns the descriptor, or
// -1 with errno set.
int createNewFile(const std::string& path);

// Writes all of `text` to `fd`, again after an interrupted or short write.
// Returns 0, or the errno of the write that failed (ENOSPC when the device
// took nothing).
int writeAll(int fd, const std::string& text);

}  // namespace vexa
