// The batch queue's items: adding captures, editing, naming and counting.
#include "pipeline/batch_queue.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "capture/input_detection.h"
#include "project/project_layout.h"
#include "scene/model_search.h"

namespace vexa {

namespace fs = std::filesystem;

namespace {

// True for an empty list, whatever the kind, so addCaptures drops a path without sources before it
// asks.
bool allOfKind(const std::vector<InputSource>& sources, InputKind kind) {
    return std::all_of(sources.begin(), sources.end(), [kind](const InputSource& s) { return s.kind == kind; });
}

}  // namespace

// Binding the references reads none of the values, so the lock may come last. It is held before
// the caller gets the view, and let go when the view is destroyed.
BatchQueue::Contents::Contents(BatchQueue& queue)
    : destination(queue.destination), items(queue.items), selected(queue.selected), lock(queue.mutex) {}

// An index past the end removes nothing. The selection moves only when it would lie past the new
// end: with three items and the last selected, 2 becomes 1; removing the sole item turns 0 into
// -1.
void BatchQueue::remove(size_t index) {
    std::lock_guard<std::mutex> lock(mutex);
    if (index < items.size()) items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
    const int32_t count = static_cast<int32_t>(items.size());
    if (selected >= count) selected = count - 1;
}

// Finished items are reset too, so the next run builds them again. projectRoot is kept, which lets
// that run find the folder of the last attempt.
void BatchQueue::resetStates() {
    std::lock_guard<std::mutex> lock(mutex);
    for (BatchItem& item : items) {
        item.state = BatchItemState::Waiting;
        item.note.clear();
    }
}

void BatchQueue::clear() {
    std::lock_guard<std::mutex> lock(mutex);
    items.clear();
    destination.clear();
    selected = -1;
}

// Failed items count as pending, because the worker skips only finished ones. Without a
// destination there is nowhere to build, so the answer is false whatever the items say.
bool BatchQueue::hasPending() {
    std::lock_guard<std::mutex> lock(mutex);
    if (destination.empty()) return false;
    return std::any_of(items.begin(), items.end(),
                       [](const BatchItem& item) { return item.state != BatchItemState::Finished; });
}

bool BatchQueue::anyFinished() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::any_of(items.begin(), items.end(),
                       [](const BatchItem& item) { return item.state == BatchItemState::Finished; });
}

int BatchQueue::finishedCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(std::count_if(
        items.begin(), items.end(), [](const BatchItem& item) { return item.state == BatchItemState::Finished; }));
}

// The lock is held while the disk is searched, so other queue calls wait until every path is
// handled. A path given twice becomes two items.
void BatchQueue::addCaptures(const std::vector<std::string>& paths, const std::string& ffmpegPath) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::string& path : paths) {
        std::error_code ec;
        // Stored as an absolute path, so that an item still points to its capture when batch.json
        // is loaded from another working directory.
        const fs::path absolute = fs::absolute(path, ec);
        if (ec) continue;
        const std::string a = absolute.string();

        BatchItem item;
        // A reconstruction takes precedence over media in the same folder. Such an item gets
        // neither sources nor a selection; its name comes from colmapImport.
        if (fs::is_directory(absolute, ec) && !gs::colmap::findModelDir(a).empty()) {
            item.colmapImport = a;
        } else {
            item.sources = detectInputs(a, ffmpegPath);
            if (item.sources.empty()) continue;
            item.selection = a;
            // One source that is not Images is enough: a photo folder together with a video is
            // matched sequentially.
            const bool anyVideo = !allOfKind(item.sources, InputKind::Images);
            item.sparse.matcher = anyVideo ? Matcher::Sequential : Matcher::Exhaustive;
            // The camera model is set only when all sources agree on the kind; a mixed list keeps
            // the default of SparseSettings.
            if (allOfKind(item.sources, InputKind::Video360))
                item.sparse.cameraModel = "PINHOLE";
            else if (allOfKind(item.sources, InputKind::DualFisheye))
                item.sparse.cameraModel = "OPENCV_FISHEYE";
        }
        item.training.visualizerEnabled = false;
        items.push_back(std::move(item));
    }
    if (selected < 0 && !items.empty()) selected = 0;
}

BatchItemState BatchQueue::shownState(const BatchItem& item, bool running) {
    if (item.state == BatchItemState::Running && !running) return BatchItemState::Waiting;
    return item.state;
}

std::string BatchQueue::describeSources(const BatchItem& item) {
    if (!item.colmapImport.empty()) return "Existing reconstruction - training only";
    std::string text;
    for (const InputSource& source : item.sources) {
        if (!text.empty()) text += ", ";
        text += inputKindLabel(source.kind);
    }
    return text;
}

// The first of import folder, selection and sources that is set gives the name.
std::string BatchQueue::itemName(const BatchItem& item) {
    if (!item.colmapImport.empty()) return fileName(item.colmapImport);
    if (!item.selection.empty()) {
        const std::string name = fileName(item.selection);
        if (!name.empty()) return name;
        // A selection that ends in a slash has no last component: for "/data/shoot/" the parent
        // path is "/data/shoot", which gives "shoot".
        return fs::path(item.selection).parent_path().filename().string();
    }
    if (item.sources.empty()) return "(empty)";
    std::string name = fileName(item.sources.front().path);
    // Three sources that start with a.mp4 read "a.mp4 + 2".
    if (item.sources.size() > 1) name += " + " + std::to_string(item.sources.size() - 1);
    return name;
}

std::string BatchQueue::summary() {
    std::lock_guard<std::mutex> lock(mutex);
    size_t finished = 0;
    size_t failed = 0;
    for (const BatchItem& item : items) {
        if (item.state == BatchItemState::Finished) ++finished;
        if (item.state == BatchItemState::Failed) ++failed;
    }
    // Waiting and running items show only in the total, and zero counts are left out: "3 projects
    // - 1 built - 1 failed" leaves one still to build.
    std::string text = std::to_string(items.size()) + (items.size() == 1 ? " project" : " projects");
    if (finished > 0) text += " - " + std::to_string(finished) + " built";
    if (failed > 0) text += " - " + std::to_string(failed) + " failed";
    return text;
}

}  // namespace vexa
