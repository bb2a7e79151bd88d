// batch.json: the queue's destination and items with their settings, states
// and outcomes.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/json_depth.h"
#include "base/path_text.h"
#include "base/regular_file.h"
#include "pipeline/batch_queue.h"
#include "project/project_layout.h"

namespace vexa {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const char* stateText(BatchItemState state) {
    switch (state) {
        case BatchItemState::Finished: return "finished";
        case BatchItemState::Failed: return "failed";
        default: return "waiting";
    }
}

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

// Throws the JSON library's type error for a member of the wrong type.
BatchItem itemFromJson(const json& object) {
    BatchItem item;
    settingsFromJson(object, item.ingest, item.sparse, item.training);
    if (object.contains("sources")) {
        for (const json& entry : object.at("sources").get_ref<const json::array_t&>()) {
            InputSource source;
            source.path = entry.value("path", std::string());
            InputKind kind = InputKind::Images;
            if (parseInputKind(entry.value("kind", std::string("images")), kind)) source.kind = kind;
            item.sources.push_back(std::move(source));
        }
    }
    item.colmapImport = object.value("colmapImport", std::string());
    item.selection = object.value("selection", std::string());
    item.note = object.value("note", std::string());
    item.projectRoot = object.value("projectRoot", std::string());
    const std::string state = object.value("state", std::string("waiting"));
    item.state = state == "finished" ? BatchItemState::Finished
                 : state == "failed" ? BatchItemState::Failed
                                     : BatchItemState::Waiting;
    return item;
}

// Every path of the queue, checked before any of them reaches the disk.
void requireNoNulPaths(const std::string& file, const std::string& destination,
                       const std::vector<BatchItem>& items) {
    requireNoNulByte(destination, file + ": destination");
    for (const BatchItem& item : items) {
        requireNoNulByte(item.colmapImport, file + ": colmapImport");
        requireNoNulByte(item.projectRoot, file + ": projectRoot");
        for (const InputSource& source : item.sources) requireNoNulByte(source.path, file + ": a source path");
    }
}

constexpr uint64_t kMaxBatchFileBytes = 16u << 20;

}  // namespace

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

    std::error_code ec;
    fs::create_directories(destination, ec);
    const std::string target = joinPath(destination, "batch.json");
    const std::string temporary = target + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return;
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) {
            fs::remove(temporary, ec);
            return;
        }
    }
    // One rename replaces the old file; it is never truncated first.
    if (std::rename(temporary.c_str(), target.c_str()) != 0) fs::remove(temporary, ec);
}

void BatchQueue::load(const std::string& fileOrFolder) {
    std::error_code ec;
    const fs::path file = fs::is_directory(fileOrFolder, ec) ? fs::path(fileOrFolder) / "batch.json"
                                                             : fs::path(fileOrFolder);
    std::string text;
    switch (readRegularFile(file.string(), kMaxBatchFileBytes, text)) {
    case FileRead::Ok: break;
    case FileRead::NotRegular:
        throw std::runtime_error(file.string() + " is not a regular file; it cannot be read.");
    case FileRead::TooLarge: throw std::runtime_error(file.string() + " is larger than 16 MiB; it cannot be read.");
    default: throw std::runtime_error("No batch.json in " + fileOrFolder);
    }

    // Everything is read and checked before the queue changes.
    requireShallowJson(text, file.string());
    const json document = json::parse(text);
    const std::string newDestination = document.value("destination", file.parent_path().string());
    std::vector<BatchItem> newItems;
    if (document.contains("items"))
        for (const json& object : document.at("items").get_ref<const json::array_t&>())
            newItems.push_back(itemFromJson(object));
    requireNoNulPaths(file.string(), newDestination, newItems);

    std::lock_guard<std::mutex> lock(mutex);
    destination = newDestination;
    items = std::move(newItems);
    selected = items.empty() ? -1 : 0;
}

}  // namespace vexa
