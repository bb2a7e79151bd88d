/*
 * Runs a saved queue of projects and watches it from the calling thread. After loading and
 * starting the queue it polls until nothing runs, passing on a cancel request and printing
 * progress, then tallies the items into a text or JSON summary and an exit code.
 */
#include "cli/batch_command.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "base/log_store.h"
#include "cli/cli_output.h"
#include "cli/cli_signals.h"
#include "pipeline/batch_queue.h"
#include "pipeline/engine.h"
#include "pipeline/pipeline.h"

namespace vexa {

namespace {

using Clock = std::chrono::steady_clock;

const char* itemStateText(BatchItemState state) {
    switch (state) {
    case BatchItemState::Running: return "running";
    case BatchItemState::Finished: return "finished";
    case BatchItemState::Failed: return "failed";
    default: return "waiting";
    }
}

}  // namespace

int runBatchCommand(Pipeline& pipeline, Engine& engine, LogStore& log, const std::string& path, bool json) {
    BatchQueue queue;
    queue.load(std::filesystem::absolute(path).string());
    const size_t count = queue.items.size();
    log.add(LogLevel::Info, "Batch: " + std::to_string(count) + " projects, writing to " + queue.destination);
    queue.start(pipeline, engine, log);

    bool stopping = false;
    auto t0 = Clock::now();
    while (queue.isRunning()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // `stopping` stays set once a cancel is seen, so the message is printed once while stop()
        // is repeated on every later poll.
        if (cancelRequested() && !stopping) {
            stopping = true;
            if (!isQuiet()) printLine("Stopping the batch...");
        }
        if (stopping) queue.stop();
        // The two intervals are separate: a cancel is noticed after about 200 ms, but a progress
        // line comes at most once in five seconds.
        if (Clock::now() - t0 < std::chrono::seconds(5)) continue;
        t0 = Clock::now();
        const Pipeline::ActiveStage active = pipeline.activeStage();
        if (!active.active || isQuiet()) continue;
        const StageStatus status = pipeline.stageStatus(active.stage);
        // The index counts from 0, so index 1 of 5 shows as [2/5].
        printLine("  [" + std::to_string(queue.currentIndex() + 1) + "/" + std::to_string(count) + "] " +
                  stageName(active.stage) + ": " + status.message + percentText(status.progress));
    }

    int finished = 0;
    int failed = 0;
    nlohmann::json items = nlohmann::json::array();
    {
        const bool running = queue.isRunning();
        // The counters and the JSON items come from this one snapshot and so agree with each
        // other.
        const BatchQueue::Contents contents = queue.contents();
        for (const BatchItem& item : contents.items) {
            const std::string name = BatchQueue::itemName(item);
            if (item.state == BatchItemState::Finished) ++finished;
            if (item.state == BatchItemState::Failed) {
                ++failed;
                // Printed to stderr even when quiet, which keeps failures apart from the JSON.
                std::fprintf(stderr, "failed: %s \xE2\x80\x94 %s\n", name.c_str(), item.note.c_str());
            }
            items.push_back({{"name", name},
                             {"state", itemStateText(BatchQueue::shownState(item, running))},
                             {"note", item.note},
                             {"project", item.projectRoot}});
        }
    }
    std::fflush(stderr);

    if (json) {
        if (!printJson({{"projects", count}, {"finished", finished}, {"failed", failed}, {"items", items}}))
            return stopping ? 130 : 1;
    } else if (!isQuiet()) {
        std::string summary = std::to_string(finished) + " of " + std::to_string(count) + " projects finished";
        if (failed > 0) summary += ", " + std::to_string(failed) + " failed";
        printLine(summary);
    }
    // A cancel outranks failed items: the code is 130 even if some had failed before it.
    if (stopping) return 130;
    return failed > 0 ? 1 : 0;
}

}  // namespace vexa
