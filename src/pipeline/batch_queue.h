// A queue of captures, each built into a project of its own, one after
// another on a worker thread, and saved as batch.json in its destination.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "project/input_kind.h"
#include "project/project_settings.h"

namespace vexa {

class Engine;
class LogStore;
class Pipeline;

enum class BatchItemState : int32_t {
    Waiting = 0,   // not built yet, or to be built again
    Running = 1,   // claimed by the worker
    Finished = 2,  // built; later runs skip it
    Failed = 3,    // the last attempt failed; the next run builds it again
};

// One queued capture with its own settings.
struct BatchItem {
    std::vector<InputSource> sources;  // empty for an import item
    std::string colmapImport;          // a folder with an existing reconstruction: train only
    std::string selection;             // the file or folder that was added
    IngestSettings ingest;
    SparseSettings sparse;
    TrainingSettings training;
    BatchItemState state = BatchItemState::Waiting;
    std::string note;         // result line or error of the last attempt
    std::string projectRoot;  // project folder of the last attempt
};

class BatchQueue {
public:
    BatchQueue() = default;
    // Stops the queue and waits for its worker (stopAndWait), before the
    // Pipeline may go.
    ~BatchQueue();
    BatchQueue(const BatchQueue&) = delete;
    BatchQueue& operator=(const BatchQueue&) = delete;

    // Guarded by the queue's lock while the worker runs: read and change
    // them through contents() then.
    std::string destination;  // receives the projects and batch.json; "" while none is chosen
    std::vector<BatchItem> items;
    int32_t selected = -1;  // the item whose settings are shown; -1 for none

    // The destination, items and selection with the queue's lock held for as
    // long as the view lives; no other queue call may be made meanwhile.
    class Contents {
    public:
        std::string& destination;
        std::vector<BatchItem>& items;
        int32_t& selected;

    private:
        friend class BatchQueue;
        explicit Contents(BatchQueue& queue);
        std::unique_lock<std::mutex> lock;
    };
    Contents contents() { return Contents(*this); }

    // The worker runs (from start until it has ended).
    bool isRunning() const { return running.load(); }
    // A stop was asked for since the last start.
    bool stopping() const { return stopRequested.load(); }
    // The index of the item being built; -1 before the first.
    int32_t currentIndex() const { return currentItem.load(); }

    // Asks the worker to start no further item; the item being built runs to
    // its end and is recorded.
    void requestStop();
    // Stops the queue: no further item is started, and the item this queue
    // is building is cancelled. Does not wait.
    void stop();
    // Stops the queue, cancelling a build that starts meanwhile too, and
    // joins the worker.
    void stopAndWait();

    void remove(size_t index);
    void resetStates();
    void clear();
    bool hasPending();
    bool anyFinished();
    int finishedCount();
    // One item per path that holds a reconstruction or usable media.
    void addCaptures(const std::vector<std::string>& paths, const std::string& ffmpegPath);
    // The state the front ends show: an item the worker claimed and left
    // when it stopped is waiting again, as batch.json keeps it.
    static BatchItemState shownState(const BatchItem& item, bool running);
    static std::string describeSources(const BatchItem& item);
    static std::string itemName(const BatchItem& item);
    std::string summary();

    // Replaces destination/batch.json through a temporary file. Folders or
    // files that cannot be written are silent; throws std::runtime_error,
    // before any file is touched, when the queue cannot be serialised.
    void save();
    // Reads a batch.json, or the one inside a folder. The whole document is
    // read before the queue changes; on any error the queue is unchanged.
    void load(const std::string& fileOrFolder);

    // Builds the items on the worker; does nothing while it runs. The
    // Pipeline, Engine and log must outlive the worker.
    void start(Pipeline& pipeline, Engine& engine, LogStore& log);
    // The worker body.
    void run(Pipeline& pipeline, Engine& engine, LogStore& log);

private:
    friend struct BatchQueueProbe;  // tests: a queue shown as running without a worker

    // Item `index` failed with `message` (unless it was removed meanwhile),
    // logged as an error under the name of its `copy`.
    void recordFailure(size_t index, const BatchItem& copy, const std::string& message, LogStore& log);

    std::mutex mutex;  // guards destination, items and selected
    std::thread worker;
    std::atomic<bool> running{false};
    std::atomic<bool> stopRequested{false};
    std::atomic<int32_t> currentItem{-1};
    std::atomic<Pipeline*> activePipeline{nullptr};  // the Pipeline of the last start
    std::atomic<bool> closing{false};                // the destructor is waiting for the worker
    std::atomic<bool> building{false};               // the Pipeline runs an item of this queue
};

}  // namespace vexa
