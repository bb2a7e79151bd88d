// The error type of frame extraction; its message is written for the user.
#pragma once

#include <stdexcept>

namespace vexa {

class IngestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace vexa
