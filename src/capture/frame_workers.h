// The small thread pools of image import and sharpness scoring.
#pragma once

#include <atomic>
#include <functional>

namespace vexa {

// min(8, hardware concurrency), at least 1.
int frameWorkerCount();

// Runs `work` on `count` threads and waits for all of them. When a thread
// cannot be started, `stop` is raised, the started ones are joined and an
// IngestError is thrown; `work` must return soon after `stop` is raised.
void runFrameWorkers(int count, const std::function<void()>& work, std::atomic<bool>& stop);

}  // namespace vexa
