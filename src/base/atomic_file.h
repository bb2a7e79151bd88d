// Writing a file through "<path>.partial" and a rename over the final name,
// so that a failed write never leaves a damaged file under the final name.
#pragma once

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

namespace vexa {

// A write that failed, with the system's error number (0 when none is known).
class FileWriteError : public std::runtime_error {
public:
    FileWriteError(const std::string& message, int error) : std::runtime_error(message), error_(error) {}
    int error() const { return error_; }

private:
    int error_;
};

// Opens "<path>.partial", lets `body` write to it, checks every write and the
// close, then renames it over `path`. On failure the partial file is removed
// and FileWriteError is thrown: "Cannot write <path>", "Writing <path> failed
// (disk full?)" or "Cannot replace <path>: <reason>"; what `body` throws
// passes through. The file at `path` is never removed: the rename replaces it
// in one step.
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
