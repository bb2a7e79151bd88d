// batch.json: the queue's destination and items with their settings, states
// and outcomes.
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "base/atomic_file.h"
#include "base/json_depth.h"
#include "base/path_text.h"
#include "base/regular_file.h"
#include "pipeline/batch_queue.h"
#include "base/json_strict.h"
#include "project/project_layout.h"

namespace vexa {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Only the two outcomes have a text of their own. A Running item is written as "waiting", so a
// queue loaded after an interrupted run builds that item again.
const char* stateText(BatchItemState state) {
    switch (state) {
    case BatchItemState::Finished: return "finished";
    case BatchItemState::Failed: return "failed";
    default: return "waiting";
    }
}

// The settings and the item's own members share one flat object. itemFromJson reads the same
// member names back, so a name changed here has to change there too.
json itemToJson(const BatchItem& item) {
    json object = settingsToJson(item.ingest, item.sparse, item.training);
    json sources = json::array();
    for (const InputSource& source : item.sources)
        sources.push_back({{"kind", inputKindName(source.kind)}, {"path", source.path}});
    object["colmapImport"] = item.colmapImport;
    object["note"] = item.note;
    object["projectRoot"] = item.projectRoot;
    object["selection"] = item.selection;
    object["sources"] = std::move(sources);
    object["state"] = stateText(item.state);
    return object;
}

// Throws a sentence naming the member of the wrong type.
BatchItem itemFromJson(const JsonFields& fields, const json& value, const std::string& field) {
    const json& object = fields.object(value, field);
    BatchItem item;
    // Held to the limits the command line holds its options to.
    checkSettingsJson(object, fields, field);
    settingsFromJson(object, item.ingest, item.sparse, item.training);
    // A missing list is no error: the item then has no sources, which is the normal shape of an
    // import item.
    if (const auto list = object.find("sources"); list != object.end()) {
        const std::string sourcesField = fieldIn(field, "sources");
        const json::array_t& entries = fields.list(*list, sourcesField);
        for (size_t i = 0; i < entries.size(); ++i) {
            // The position goes into the field name, so that an error can point at the one entry
            // it is about.
            const std::string entryField = fieldAt(sourcesField, i);
            const json& entry = fields.object(entries[i], entryField);
            InputSource source;
            source.path = fields.text(entry, entryField, "path", "");
            // A missing kind reads as "images". A text that parseInputKind does not accept is no
            // error either: the source is kept and its kind stays at the default of InputSource.
            InputKind kind = InputKind::Images;
            if (parseInputKind(fields.text(entry, entryField, "kind", "images"), kind)) source.kind = kind;
            item.sources.push_back(std::move(source));
        }
    }
    item.colmapImport = fields.text(object, field, "colmapImport", "");
    item.selection = fields.text(object, field, "selection", "");
    item.note = fields.text(object, field, "note", "");
    item.projectRoot = fields.text(object, field, "projectRoot", "");
    // A missing or unknown state ends as Waiting, so in doubt an item is built again rather than
    // skipped as finished.
    const std::string state = fields.text(object, field, "state", "waiting");
    item.state = state == "finished" ? BatchItemState::Finished
                 : state == "failed" ? BatchItemState::Failed
                                     : BatchItemState::Waiting;
    return item;
}

// Every path of the queue, checked before any of them reaches the disk.
void requireNoNulPaths(const std::string& file, const std::string& destination, const std::vector<BatchItem>& items) {
    requireNoNulByte(destination, file + ": destination");
    for (const BatchItem& item : items) {
        requireNoNulByte(item.colmapImport, file + ": colmapImport");
        requireNoNulByte(item.projectRoot, file + ": projectRoot");
        for (const InputSource& source : item.sources) requireNoNulByte(source.path, file + ": a source path");
    }
}

// 16 * 1,048,576 = 16,777,216 bytes. The message in load() spells the limit out as 16 MiB, so the
// two have to change together.
constexpr uint64_t kMaxBatchFileBytes = 16u << 20;

}  // namespace

// The lock is held until the file is in place, so the items cannot change halfway and two saves of
// this queue cannot write the same temporary file at once. The mutex is not recursive: a caller
// that still holds contents() would deadlock here.
void BatchQueue::save() {
    std::lock_guard<std::mutex> lock(mutex);
    if (destination.empty()) return;

    json document = json::object();
    document["destination"] = destination;
    document["items"] = json::array();
    for (const BatchItem& item : items) document["items"].push_back(itemToJson(item));
    // Serialised before any file is touched: a text that is not UTF-8 fails
    // here and the saved queue stays as it was.
    std::string text;
    try {
        text = document.dump(2);
    } catch (const json::exception& e) {
        throw std::runtime_error(std::string("The batch queue could not be saved: ") + e.what());
    }

    // The error code only keeps create_directories from throwing. A folder that could not be made
    // shows when the temporary file cannot be created in it, and the save then ends silently.
    std::error_code ec;
    fs::create_directories(destination, ec);
    const std::string target = joinPath(destination, "batch.json");
    // The temporary file lies beside its target because a rename cannot cross file systems.
    const std::string temporary = target + ".tmp";
    const int fd = createNewFile(temporary);
    if (fd < 0) return;
    const bool written = writeAll(fd, text) == 0 && ::close(fd) == 0;
    // One rename replaces the old file; it is never truncated first.
    if (!written || std::rename(temporary.c_str(), target.c_str()) != 0) ::unlink(temporary.c_str());
}

// Works in two phases: the file is read, parsed and checked into local variables without the lock,
// then the lock is taken just for the final assignments. A throw on the way leaves the queue as it
// was, and a slow disk does not hold up other queue calls.
void BatchQueue::load(const std::string& fileOrFolder) {
    std::error_code ec;
    // A path that does not exist is not a directory, so it is taken as the file itself and fails
    // in the read below.
    const fs::path file =
        fs::is_directory(fileOrFolder, ec) ? fs::path(fileOrFolder) / "batch.json" : fs::path(fileOrFolder);
    std::string text;
    switch (readRegularFile(file.string(), kMaxBatchFileBytes, text)) {
    case FileRead::Ok: break;
    case FileRead::NotRegular: throw std::runtime_error(file.string() + " is not a regular file; it cannot be read.");
    case FileRead::TooLarge: throw std::runtime_error(file.string() + " is larger than 16 MiB; it cannot be read.");
    default: throw std::runtime_error("No batch.json in " + fileOrFolder);
    }

    // Everything is read and checked before the queue changes.
    const std::string shown = file.string();
    requireShallowJson(text, shown);
    json document;
    try {
        document = json::parse(text);
    } catch (const json::exception& e) {
        throw std::runtime_error(shown + " is damaged: " + jsonLibraryText(e));
    }
    const JsonFields fields(shown);
    // Called for its check alone: the lookups below need the top level to be an object. The empty
    // name stands for the document itself.
    fields.object(document, "");
    // Without one, and when relative, the destination is taken from the file's own folder.
    const fs::path folder = fs::absolute(file, ec).parent_path().lexically_normal();
    // For /data/q/batch.json, no destination gives /data/q, "out" gives /data/q/out, "../out"
    // gives /data/out, and an absolute path stays as it is. An explicit "" also stays, and means
    // that none is chosen.
    std::string newDestination = fields.text(document, "", "destination", folder.string());
    if (!newDestination.empty() && fs::path(newDestination).is_relative())
        newDestination = (folder / newDestination).lexically_normal().string();
    std::vector<BatchItem> newItems;
    // A document without items loads as an empty queue. One bad entry refuses the whole file, not
    // just that item.
    if (const auto list = document.find("items"); list != document.end()) {
        const json::array_t& objects = fields.list(*list, "items");
        for (size_t i = 0; i < objects.size(); ++i)
            newItems.push_back(itemFromJson(fields, objects[i], fieldAt("items", i)));
    }
    requireNoNulPaths(shown, newDestination, newItems);

    std::lock_guard<std::mutex> lock(mutex);
    destination = newDestination;
    items = std::move(newItems);
    // The old index meant a place in the old list, so the selection starts over at the first item,
    // or at -1 when there is none.
    selected = items.empty() ? -1 : 0;
}

}  // namespace vexa
