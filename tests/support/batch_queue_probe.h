// A batch queue shown as running, or stopped, without a worker: screens can
// be drawn over a running batch without a GPU.
#pragma once

#include <cstdint>

#include "pipeline/batch_queue.h"

namespace vexa {

struct BatchQueueProbe {
    static void setRunning(BatchQueue& queue, bool running) { queue.running.exchange(running); }
    static void setCurrentIndex(BatchQueue& queue, int32_t index) { queue.currentItem.exchange(index); }
    static bool hasWorker(const BatchQueue& queue) { return queue.worker.joinable(); }
};

}  // namespace vexa
