/*
 * Limits the memory of concurrent decodes with a byte counter under a mutex. reserve() adds to the
 * counter and returns a Hold, whose destruction or replacement gives the bytes back and wakes the
 * waiters.
 */
#include "scene/decode_budget.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>

#include "base/platform_paths.h"

namespace vexa::gs {

namespace {
// How often a waiting thread looks at its cancel flag.
constexpr std::chrono::milliseconds kCancelPoll{100};
}  // namespace

DecodeBudget::DecodeBudget(uint64_t bytes) : total_(bytes > 0 ? bytes : processShare()) {}

uint64_t DecodeBudget::processShare() {
    const long physical = totalMemory();
    uint64_t memory = physical > 0 ? static_cast<uint64_t>(physical) : UINT64_MAX;
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        memory = std::min<uint64_t>(memory, limit.rlim_cur);
    // At least 1, so the total is never zero.
    return std::max<uint64_t>(memory / 2, 1);
}

DecodeBudget::Hold DecodeBudget::reserve(uint64_t bytes, const std::atomic<bool>* cancel) {
    // A request above the total would never fit; capped, it waits until it can run alone.
    bytes = std::min(bytes, total_);
    std::unique_lock<std::mutex> lock(mutex_);
    while (used_ + bytes > total_) {
        if (cancel && cancel->load()) return {};
        freed_.wait_for(lock, kCancelPoll);
    }
    used_ += bytes;
    return Hold(this, bytes);
}

void DecodeBudget::give(uint64_t bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        used_ -= bytes;
    }
    // Wakes all waiters, since the freed bytes may suit several of them, or only a smaller
    // request.
    freed_.notify_all();
}

// Clearing the source's owner keeps the bytes from being given back twice.
DecodeBudget::Hold::Hold(Hold&& other) noexcept : owner_(other.owner_), bytes_(other.bytes_) { other.owner_ = nullptr; }

DecodeBudget::Hold& DecodeBudget::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        // The bytes already held go back first, or they would stay counted for good.
        release();
        owner_ = other.owner_;
        bytes_ = other.bytes_;
        other.owner_ = nullptr;
    }
    return *this;
}

DecodeBudget::Hold::~Hold() { release(); }

void DecodeBudget::Hold::release() {
    if (owner_) owner_->give(bytes_);
    owner_ = nullptr;
}

}  // namespace vexa::gs
