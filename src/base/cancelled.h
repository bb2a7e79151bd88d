// A run that stopped on request. Code that stops on request throws
// CancelledAs<E>: an E (the error type its callers already catch) whose
// message is "Cancelled". Code that must treat a stop differently from a
// failure catches Cancelled, before the general handler.
#pragma once

#include <stdexcept>

namespace vexa {

inline constexpr const char kCancelledMessage[] = "Cancelled";

class Cancelled {
public:
    virtual ~Cancelled() = default;
};

template <class Error = std::runtime_error>
class CancelledAs final : public Error, public Cancelled {
public:
    CancelledAs() : Error(kCancelledMessage) {}
};

}  // namespace vexa
