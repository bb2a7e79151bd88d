// The error types of frame extraction; their messages are written for the user.
#pragma once

#include <stdexcept>
#include <string>

#include "base/atomic_file.h"
#include "base/file_errors.h"

namespace vexa {

class IngestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A frame that could not be written (a full or read-only disk): the stage
// fails at once, and no other way of extracting is tried.
class FrameWriteError : public std::runtime_error {
public:
    // "Could not write the frame <path>: the disk is full."
    FrameWriteError(const std::string& path, const FileWriteError& failure)
        : std::runtime_error("Could not write the frame " + path + ": " +
                             (failure.error() != 0 ? writeErrorText(failure.error()) : std::string(failure.what())) +
                             ".") {}
};

}  // namespace vexa
