// The batch worker: each item not yet built becomes a new project that the
// shared Pipeline runs up to training, one at a time.
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "base/log_store.h"
#include "pipeline/batch_queue.h"
#include "pipeline/engine.h"
#include "pipeline/pipeline.h"
#include "project/project.h"
#include "project/project_layout.h"
#include "project/project_lock.h"

namespace vexa {

namespace fs = std::filesystem;

namespace {

constexpr auto kPoll = std::chrono::milliseconds(200);

// What the Pipeline's completion callback reports for one build.
struct Completion {
    bool ok = false;
    std::string message;
    std::atomic<bool> done{false};
};

// A result line such as "150,000 splats - PSNR 27.41 dB".
std::string resultNote(const TrainStatus& status) {
    std::string note = formatSplats(status.splats);
    if (status.eval) note += " - PSNR " + psnrText(status.eval->psnr) + " dB";
    return note;
}

// Saving on the worker never ends it: a queue that cannot be written is logged.
void saveQuietly(BatchQueue& queue, LogStore& log) {
    try {
        queue.save();
    } catch (const std::exception& e) {
        log.add(LogLevel::Warning, e.what());
    }
}

// A project made for the item's own inputs: the same sources, or the same
// reconstruction for an import.
bool madeForItem(const Project& project, const BatchItem& item) {
    if (!item.colmapImport.empty()) return project.inputs.empty() && project.externalDataset == item.colmapImport;
    return project.externalDataset.empty() && project.inputs == item.sources;
}

// Refuses, before any folder is made for it, an item whose captures are gone
// or whose build needs a tool that cannot be found.
void checkItem(const BatchItem& item, const Pipeline& pipeline) {
    const bool import = !item.colmapImport.empty();
    std::vector<std::string> paths;
    if (import) paths.push_back(item.colmapImport);
    for (const InputSource& source : item.sources) paths.push_back(source.path);
    for (const std::string& path : paths) {
        std::error_code ec;
        if (!fs::exists(fs::status(path, ec))) throw std::runtime_error("No such file or folder: " + path);
    }
    if (!import && !item.sources.empty()) pipeline.requireTools(Stage::Frames, Stage::Train, false);
}

// The project of the item's last attempt when it is still there in the
// destination and was made for the item's inputs, so a retry builds into the
// same folder; otherwise a new one. Another project is never taken over.
Project itemProject(const BatchItem& item, const std::string& destination, LogStore& log) {
    const bool import = !item.colmapImport.empty();
    std::error_code ec;
    const bool inDestination = !item.projectRoot.empty() && isProjectDir(item.projectRoot) &&
                               fs::equivalent(fs::path(item.projectRoot).parent_path(), destination, ec);
    if (inDestination) {
        try {
            Project project = Project::load(item.projectRoot);
            project.path = item.projectRoot;
            if (madeForItem(project, item)) return project;
            log.add(LogLevel::Warning,
                    item.projectRoot + " was made for other inputs \xE2\x80\x94 building a new project instead.");
        } catch (const std::exception& e) {
            log.add(LogLevel::Warning, std::string(e.what()) + " \xE2\x80\x94 building a new project instead.");
        }
    }
    return import ? Project::createForDataset(item.colmapImport, destination)
                  : Project::create(item.sources, destination, item.selection);
}

}  // namespace

BatchQueue::~BatchQueue() {
    closing.exchange(true);
    stopAndWait();
}

void BatchQueue::requestStop() { stopRequested.exchange(true); }

// A run the worker is only waiting for is not the queue's to cancel.
void BatchQueue::stop() {
    requestStop();
    Pipeline* pipeline = activePipeline.load();
    if (pipeline && building.load()) pipeline->cancel();
}

// The item being built is cancelled again until the worker has ended: a
// build that starts after one cancel is caught by the next.
void BatchQueue::stopAndWait() {
    requestStop();
    while (running.load()) {
        stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (worker.joinable()) worker.join();
}

void BatchQueue::start(Pipeline& pipeline, Engine& engine, LogStore& log) {
    bool idle = false;
    if (!running.compare_exchange_strong(idle, true)) return;
    if (worker.joinable()) worker.join();
    stopRequested.exchange(false);
    activePipeline.exchange(&pipeline);
    try {
        worker = std::thread(&BatchQueue::run, this, std::ref(pipeline), std::ref(engine), std::ref(log));
    } catch (...) {
        running.exchange(false);
        throw;
    }
}

void BatchQueue::recordFailure(size_t index, const BatchItem& copy, const std::string& message, LogStore& log) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (index < items.size()) {
            items[index].state = BatchItemState::Failed;
            items[index].note = message;
        }
    }
    log.add(LogLevel::Error, "Batch: " + itemName(copy) + " failed: " + message);
}

void BatchQueue::run(Pipeline& pipeline, Engine& engine, LogStore& log) {
    for (size_t i = 0;; ++i) {
        BatchItem copy;
        std::string folder;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (i >= items.size()) break;
            if (items[i].state == BatchItemState::Finished) continue;
            items[i].state = BatchItemState::Running;
            items[i].note.clear();
            copy = items[i];
            folder = destination;
        }
        if (stopRequested.load()) break;
        currentItem.exchange(static_cast<int32_t>(i));
        // Refused before anything is made: with nothing changed on disk, its
        // outcome is saved with the next item's, not rewritten for each one.
        try {
            checkItem(copy, pipeline);
        } catch (const std::exception& e) {
            recordFailure(i, copy, e.what(), log);
            continue;
        }
        saveQuietly(*this, log);

        bool installed = false;
        try {
            // A stop ends the wait for a run the queue did not start; the
            // claimed item stays as it is for the next start.
            while ((pipeline.isRunning() || engine.isBusy()) && !closing.load() && !stopRequested.load())
                std::this_thread::sleep_for(kPoll);
            if (closing.load() || stopRequested.load()) break;

            const bool import = !copy.colmapImport.empty();
            Project project = itemProject(copy, folder, log);
            // Held until the build has ended, like every other run's: the
            // Pipeline's run holds it too.
            const auto projectLock = std::make_shared<const ProjectLock>(project.path, project.name);
            project.ingest = copy.ingest;
            project.sparse = copy.sparse;
            project.training = copy.training;
            // A run refused before its first stage leaves project.json as it was.
            pipeline.checkRun(project, import ? Stage::Train : Stage::Frames, Stage::Train);
            project.save();
            {
                // Recorded before the build, so that a retry finds it.
                std::lock_guard<std::mutex> lock(mutex);
                if (i < items.size()) items[i].projectRoot = project.path;
            }
            saveQuietly(*this, log);

            size_t count = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                count = items.size();
            }
            log.add(LogLevel::Info, "Batch: building " + itemName(copy) + " (" + std::to_string(i + 1) + " of " +
                                        std::to_string(count) + ")");

            const std::string projectRoot = project.path;
            pipeline.open(std::move(project));
            auto completion = std::make_shared<Completion>();
            pipeline.completion = [completion](bool ok, const std::string& message) {
                completion->ok = ok;
                completion->message = message;
                completion->done.store(true);
            };
            installed = true;
            building.store(true);
            if (!pipeline.run(import ? Stage::Train : Stage::Frames, Stage::Train, projectLock)) {
                building.store(false);
                throw std::runtime_error("the pipeline was busy");
            }

            while (!completion->done.load()) std::this_thread::sleep_for(kPoll);
            building.store(false);
            pipeline.completion = nullptr;
            installed = false;
            const TrainStatus status = engine.status();

            std::lock_guard<std::mutex> lock(mutex);
            if (i < items.size()) {
                BatchItem& item = items[i];
                item.state = completion->ok ? BatchItemState::Finished : BatchItemState::Failed;
                item.note = completion->ok ? resultNote(status) : completion->message;
                if (!projectRoot.empty()) item.projectRoot = projectRoot;
            }
        } catch (const std::exception& e) {
            building.store(false);
            if (installed) pipeline.completion = nullptr;
            recordFailure(i, copy, e.what(), log);
        }
        saveQuietly(*this, log);
    }
    currentItem.exchange(-1);
    running.exchange(false);
    saveQuietly(*this, log);
    log.add(LogLevel::Info, "Batch finished: " + summary());
}

}  // namespace vexa
