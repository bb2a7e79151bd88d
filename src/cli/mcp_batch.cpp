// Batches in the MCP server: composing batch.json from a folder of captures,
// and the job body that runs the server's queue.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/mcp_server.h"
#include "scene/media_files.h"
#include "scene/model_search.h"

namespace fs = std::filesystem;

namespace vexa::mcp {
namespace {

using namespace std::chrono_literals;

bool isDirectory(const fs::path& path) {
    // The error_code form makes a missing or unreadable path count as no folder instead of
    // throwing.
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Leaves out hidden folders and those ending in the suffix, so "lake_vexagrove" is not queued as a
// capture. The name must be longer than the suffix, which also keeps the subtraction from going
// below zero.
bool isCaptureFolderName(const std::string& name) {
    static const std::string suffix = "_vexagrove";
    if (name.empty() || name[0] == '.') return false;
    const bool projectFolder =
        name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    return !projectFolder;
}

std::vector<fs::path> findCaptures(const std::string& folder) {
    // A folder that is itself a capture is the only result, and its subfolders are not looked at.
    // Otherwise the search goes exactly one level down.
    if (hasCapture(folder)) return {fs::path(folder)};
    std::vector<fs::path> captures;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_directory(typeError)) continue;
        if (!isCaptureFolderName(it->path().filename().string())) continue;
        if (hasCapture(it->path().string())) captures.push_back(it->path());
    }
    // Directory order is unspecified; sorting gives the same queue on each run.
    std::sort(captures.begin(), captures.end());
    return captures;
}

// A capture with a model or images is one project; a capture of videos only
// gives one project per video.
std::vector<std::string> batchPaths(const fs::path& capture) {
    bool hasImage = false;
    std::vector<std::string> videos;
    std::error_code ec;
    fs::directory_iterator it(capture, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        const std::string path = it->path().string();
        if (isImageFile(path))
            hasImage = true;
        else if (isVideoFile(path))
            videos.push_back(path);
    }
    // With a.mp4 and b.mp4 alone this gives two paths, but one photo beside them makes it a single
    // path, the folder. With neither images nor videos the folder is returned as well, so the
    // result is never empty.
    if (!gs::colmap::findModelDir(capture.string()).empty() || hasImage || videos.empty()) return {capture.string()};
    std::sort(videos.begin(), videos.end());
    return videos;
}

// The identity of a file, to tell a freshly written one from an old one.
struct FileIdentity {
    // While this is false the other fields stay zero and say nothing.
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec modified {};
};

FileIdentity identityOf(const std::string& path) {
    struct stat info {};
    FileIdentity identity;
    // Anything but a regular file counts as absent, so a folder named batch.json is not taken for
    // a saved queue.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return identity;
    identity.exists = true;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.modified = info.st_mtim;
    return identity;
}

bool rewritten(const FileIdentity& before, const FileIdentity& after) {
    // No file after the save is a failure, whatever was there before.
    if (!after.exists) return false;
    if (!before.exists) return true;
    // Writing in place changes the modification time, and replacing the file by a rename changes
    // the inode; either is enough. Nanoseconds are compared so that two saves within one second
    // still differ.
    return before.device != after.device || before.inode != after.inode ||
           before.modified.tv_sec != after.modified.tv_sec || before.modified.tv_nsec != after.modified.tv_nsec;
}

}  // namespace

// Finds the captures in a folder, turns them into queue items and saves these as batch.json in the
// destination. The arguments and the folder are checked before anything is created, so a bad call
// leaves no trace on disk.
Json Server::createBatch(const Json& arguments) {
    const std::string folder = pathArg(arguments, "folder");
    const std::string destination = pathArg(arguments, "destination");
    const auto iterations = iterationsArg(arguments);
    const auto technique = techniqueArg(arguments);
    if (!isDirectory(folder)) throw Failure{"No such folder: " + folder};

    const std::vector<fs::path> captures = findCaptures(folder);
    if (captures.empty())
        throw Failure{"Nothing to queue in " + folder +
                      " \xE2\x80\x94 no images, video or reconstruction in it or the folders inside it."};
    std::vector<std::string> paths;
    for (const fs::path& capture : captures)
        for (std::string& path : batchPaths(capture)) paths.push_back(std::move(path));

    BatchQueue queue;
    queue.addCaptures(paths, settings.ffmpegPath);
    // Only values that were given replace the item's own; without them each item keeps the
    // training settings it got when it was added.
    for (BatchItem& item : queue.items) {
        if (iterations) item.training.iterations = *iterations;
        if (technique) item.training.technique = *technique;
    }

    std::error_code ec;
    // The error is not tested here: if the folder cannot be made, no new file appears and the
    // check after the save reports it.
    fs::create_directories(destination, ec);
    // Set before the save, since the check below expects the file in this folder.
    queue.destination = destination;
    const std::string file = (fs::path(destination) / "batch.json").string();
    // The save reports nothing; an older batch.json must not pass for a new one.
    const FileIdentity before = identityOf(file);
    queue.save();
    if (!rewritten(before, identityOf(file))) throw Failure{"Could not write " + file + "."};

    Json items = Json::array();
    for (const BatchItem& item : queue.items) {
        Json entry = Json::object();
        entry["name"] = BatchQueue::itemName(item);
        // An item with a colmapImport starts from a finished reconstruction, so it is described by
        // that instead of by its media.
        entry["kind"] = item.colmapImport.empty() ? BatchQueue::describeSources(item)
                                                  : std::string("reconstruction \xE2\x80\x94 trains only");
        entry["iterations"] = item.training.iterations;
        entry["technique"] = gs::techniqueKey(item.training.technique);
        items.push_back(std::move(entry));
    }
    Json result = Json::object();
    result["batch"] = file;
    result["destination"] = destination;
    result["projects"] = static_cast<uint64_t>(queue.items.size());
    result["items"] = std::move(items);
    result["note"] =
        "Nothing was built. Open it in the app's Batch window (Load Saved Batch), or pass it to vexagrove_batch.";
    return result;
}

// Starts the queue and waits for it, then sums up. It throws if any project failed, so a normal
// return means that none did.
Json Server::batchJob() {
    batch.start(*pipeline, *engine, log);
    while (batch.isRunning()) {
        // End of input may have come before the queue started.
        if (stopping) batch.stop();
        std::this_thread::sleep_for(300ms);
    }
    std::vector<std::string> failed;
    int finished = 0;
    size_t count = 0;
    {
        const BatchQueue::Contents contents = batch.contents();
        count = contents.items.size();
        for (const BatchItem& item : contents.items) {
            // Names are copied out because `contents` ends with this block. Items in other states
            // count in neither group: a queue of 5 stopped after 3 reports 5 projects and 3
            // finished.
            if (item.state == BatchItemState::Failed) failed.push_back(BatchQueue::itemName(item));
            if (item.state == BatchItemState::Finished) ++finished;
        }
    }
    if (!failed.empty()) {
        std::string names;
        for (const std::string& name : failed) names += (names.empty() ? "" : ", ") + name;
        // One failure fails the whole job, with a text such as "2 of 5 projects failed: lake,
        // barn".
        throw Failure{std::to_string(failed.size()) + " of " + std::to_string(count) + " projects failed: " + names};
    }
    Json result = Json::object();
    result["projects"] = static_cast<uint64_t>(count);
    result["finished"] = finished;
    // A constant, because any failure has already thrown above.
    result["failed"] = 0;
    result["destination"] = batch.destination;
    return result;
}

}  // namespace vexa::mcp
