// The memory that images decoded at the same time may take: worker threads
// reserve an image's bytes before decoding it and wait while they do not fit
// beside the images already in flight.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vexa::gs {

class DecodeBudget {
public:
    // `bytes` 0: half of the memory this process may use.
    explicit DecodeBudget(uint64_t bytes = 0);
    DecodeBudget(const DecodeBudget&) = delete;
    DecodeBudget& operator=(const DecodeBudget&) = delete;

    // Bytes held until destroyed (or moved from); an empty hold holds none.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&& other) noexcept;
        ~Hold();
        explicit operator bool() const { return owner_ != nullptr; }

    private:
        friend class DecodeBudget;
        Hold(DecodeBudget* owner, uint64_t bytes) : owner_(owner), bytes_(bytes) {}
        void release();
        DecodeBudget* owner_ = nullptr;
        uint64_t bytes_ = 0;
    };

    uint64_t total() const { return total_; }
    // Waits until `bytes` (at most total()) fit beside the holds in flight;
    // an empty hold when `cancel` is raised while waiting.
    Hold reserve(uint64_t bytes, const std::atomic<bool>* cancel);

    // Half of the physical memory, or of the address-space limit when lower.
    static uint64_t processShare();

private:
    void give(uint64_t bytes);

    uint64_t total_;
    uint64_t used_ = 0;
    std::mutex mutex_;
    std::condition_variable freed_;
};

}  // namespace vexa::gs
