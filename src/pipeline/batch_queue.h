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
    // Stops the worker: no further item is started, the item being built is
    // cancelled, and the worker is joined before the Pipeline may go.
    ~BatchQueue();
    BatchQueue(const BatchQueue&) = delete;
    BatchQueue& operator=(const BatchQueue&) = delete;

    std::string destination;  // receives the projects and batch.json; "" while none is chosen
    std::vector<BatchItem> items;
    int32_t selected = -1;  // the item whose settings are shown; -1 for none
    std::mutex mutex;       // guards destination, items and selected
    std::thread worker;
    std::atomic<bool> running{false};
    std::atomic<bool> stopRequested{false};
    std::atomic<int32_t> currentItem{-1};

    void remove(size_t index);
    void resetStates();
    void clear();
    bool hasPending();
    bool anyFinished();
    int finishedCount();
    // One item per path that holds a reconstruction or usable media.
    void addCaptures(const std::vector<std::string>& paths, const std::string& ffmpegPath);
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
    std::atomic<Pipeline*> activePipeline{nullptr};  // the Pipeline of the last start
    std::atomic<bool> closing{false};                // the destructor is waiting for the worker
    std::atomic<bool> building{false};               // the Pipeline runs an item of this queue
};

}  // namespace vexa
