#include "base/cancelled.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace vexa {
namespace {

class SubsystemError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The handler a thrown error lands in, for a caller that looks for Cancelled
// first (`checksCancel`) or only knows its usual error types.
std::string handlerOf(const std::function<void()>& thrower, bool checksCancel) {
    try {
        try {
            thrower();
        } catch (const Cancelled&) {
            if (checksCancel) return "cancelled";
            throw;
        }
    } catch (const SubsystemError& e) {
        EXPECT_STREQ(e.what(), "Cancelled");
        return "subsystem";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cancelled");
        return "runtime";
    } catch (const std::exception&) {
        return "exception";
    }
    return "none";
}

TEST(CancelledTest, CaughtAsCancelledOrAsTheCallersErrorType) {
    const struct {
        std::function<void()> thrower;
        bool checksCancel;
        const char* handler;
    } cases[] = {
        {[] { throw CancelledAs<>(); }, true, "cancelled"},
        {[] { throw CancelledAs<SubsystemError>(); }, true, "cancelled"},
        {[] { throw CancelledAs<SubsystemError>(); }, false, "subsystem"},
        {[] { throw CancelledAs<>(); }, false, "runtime"},
        // Only the type marks a stop, not the text.
        {[] { throw std::runtime_error("Cancelled"); }, true, "runtime"},
    };
    for (const auto& c : cases) EXPECT_EQ(handlerOf(c.thrower, c.checksCancel), c.handler);

    try {
        throw CancelledAs<SubsystemError>();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Cancelled");
    }
}

}  // namespace
}  // namespace vexa
