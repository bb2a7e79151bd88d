/*
 * Sizes a small thread pool and runs one callable on each of its threads, joining them before it
 * returns or reports a failed start.
 */
#include "capture/frame_workers.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "capture/ingest_error.h"

namespace vexa {

int frameWorkerCount() {
    const unsigned reported = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(reported, 1u, 8u));
}

void runFrameWorkers(int count, const std::function<void()>& work, std::atomic<bool>& stop) {
    std::vector<std::thread> threads;
    std::string failure;
    for (int i = 0; i < count; ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error& error) {
            failure = error.what();
            // Raised before the join below, which would otherwise wait for the running workers to
            // finish all their work.
            stop = true;
            break;
        }
    }
    for (std::thread& thread : threads) thread.join();
    if (!failure.empty()) throw IngestError("Could not start a worker thread: " + failure);
}

}  // namespace vexa
