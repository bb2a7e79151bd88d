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

}  // namespace vexa
