// Writing and reading project.json.
#include "project/project.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "base/file_errors.h"
#include "base/json_depth.h"
#include "base/json_strict.h"
#include "base/json_lookup.h"
#include "base/path_text.h"
#include "base/regular_file.h"
#include "project/camera_settings.h"
#include "project/project_layout.h"

namespace vexa {

namespace {

using nlohmann::json;

// Equals 16777216 bytes; the refusal in load spells this limit out as 16 MiB, so the two have to
// change together.
constexpr uint64_t kMaxProjectFileBytes = 16u << 20;

json inputsToJson(const std::vector<InputSource>& inputs) {
    json list = json::array();
    for (const InputSource& input : inputs) {
        json item = json::object();
        // Stored as a word and not as the enum's number, so the file does not depend on the
        // numbering.
        item["kind"] = inputKindName(input.kind);
        item["path"] = input.path;
        list.push_back(std::move(item));
    }
    return list;
}

json extractionToJson(const std::vector<CameraGroup>& groups, int32_t lensSize) {
    json list = json::array();
    for (const CameraGroup& group : groups) {
        json item = json::object();
        item["cameraModel"] = group.cameraModel;
        item["cameraParams"] = group.cameraParams;
        item["images"] = group.images;
        item["name"] = group.name;
        item["usesFisheyeMask"] = group.usesFisheyeMask;
        list.push_back(std::move(item));
    }
    // The lens size sits beside the groups inside one object, and load looks for it there.
    json extraction = json::object();
    extraction["groups"] = std::move(list);
    extraction["lensSize"] = lensSize;
    return extraction;
}

// Writes all of `text` to a new `file` and makes it durable; throws a
// sentence naming `shownPath` when any step fails, removing the partial file.
void writeWholeFile(const std::string& file, const std::string& text, const std::string& shownPath) {
    const int fd = createNewFile(file);
    if (fd < 0) throw std::runtime_error("Cannot write " + shownPath + ": " + writeErrorText(errno));
    // Takes the error as a value, because close and unlink may overwrite errno before the message
    // is built.
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(file.c_str());
        throw std::runtime_error("Cannot write " + shownPath + ": " + writeErrorText(error));
    };
    if (const int error = writeAll(fd, text)) fail(error);
    // Flushed before it replaces the old file; EINVAL means the file system has no sync.
    if (::fsync(fd) != 0 && errno != EINVAL) fail(errno);
    // A failed close is handled apart from `fail`, which would close the descriptor a second time.
    // Some file systems report a write error only here, so the result counts as much as that of
    // the writes.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(file.c_str());
        throw std::runtime_error("Cannot write " + shownPath + ": " + writeErrorText(error));
    }
}

// A kind that names no kind is refused: read as images, a video would be
// imported as a folder of photos.
std::vector<InputSource> inputsFromJson(const json& list, const JsonFields& fields) {
    std::vector<InputSource> inputs;
    for (size_t i = 0; i < list.size(); ++i) {
        const json& item = list[i];
        InputSource input;
        input.path = readJsonString(item, "path", "");
        if (item.is_object()) {
            const std::string field = fieldAt("inputs", i);
            // An entry without a kind is read as images; only a kind that is present and unknown
            // is refused.
            const std::string kind = fields.text(item, field, "kind", "images");
            if (!parseInputKind(kind, input.kind))
                fields.refuse(fieldIn(field, "kind"), "must be \"images\", \"video\", \"video360\" or \"dualfisheye\"");
        }
        // Entries without a path are dropped, but after their kind was checked, so an unknown kind
        // is refused even there. Refusals count positions in the file, not in the resulting list.
        if (!input.path.empty()) inputs.push_back(std::move(input));
    }
    return inputs;
}

// A model name COLMAP does not know stays as written, since parseCameraModel leaves its target
// alone on failure; checkCameraValues can then name it.
CameraGroup groupFromJson(const json& item) {
    CameraGroup group;
    group.name = readJsonString(item, "name", "");
    group.cameraModel = readJsonString(item, "cameraModel", "");
    parseCameraModel(group.cameraModel, group.cameraModel);  // COLMAP takes its own letter case only
    group.cameraParams = readJsonString(item, "cameraParams", "");
    group.images = readJsonStringList(item, "images", {});
    group.usesFisheyeMask = readJsonBool(item, "usesFisheyeMask", false);
    return group;
}

}  // namespace

// The settings form the base document and the project's own keys are added to it, so a setting
// stored under one of these top-level names would be overwritten. The project folder is not
// written, which lets a project be moved: load takes it from the folder it is given.
std::string Project::jsonText() const {
    json document = settingsToJson(ingest, sparse, training);
    document["name"] = name;
    document["createdAt"] = createdAt;
    document["inputs"] = inputsToJson(inputs);
    // Optional parts are left out when empty, and load gives the same empty values for absent
    // keys.
    if (!externalDataset.empty()) document["externalDataset"] = externalDataset;
    if (knownIntrinsics) {
        // Stored by position as fx, fy, cx, cy, the order load reads. The model is not stored;
        // load sets it to PINHOLE.
        document["knownIntrinsics"] =
            json::array({knownIntrinsics->fx, knownIntrinsics->fy, knownIntrinsics->cx, knownIntrinsics->cy});
    }
    // The lens size is written only together with groups; without them it reads back as 0.
    if (!groups.empty()) document["extraction"] = extractionToJson(groups, lensSize);

    try {
        // In its default mode dump throws type_error on a string that is not UTF-8, which becomes
        // a sentence about names below.
        return document.dump(2);
    } catch (const json::type_error&) {
        throw std::runtime_error("Cannot write " + projectJsonPath(path) +
                                 ": a file or folder name of the project is not valid UTF-8. Rename it and try again.");
    }
}

void Project::save() const {
    // Serialised first: a string that is not UTF-8 fails here, before any file is touched.
    const std::string text = jsonText();
    const std::string target = projectJsonPath(path);
    // Placed beside the target, so the rename stays within one file system, as a replacement in
    // one step requires.
    const std::string temporary = target + ".tmp";
    // Errors name the target, the file a user knows, and not the temporary one.
    writeWholeFile(temporary, text, target);
    // The rename replaces the old file in one step; it is never removed first.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        // Kept before unlink can change errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        throw std::runtime_error("Cannot write " + target + ": " + writeErrorText(error));
    }
}

// Reads in stages, from the bytes to the JSON text to the fields, and each stage refuses what the
// next could not handle. The result is a local object, so a failure at any point leaves the caller
// with an exception and no half-filled project.
Project Project::load(const std::string& folder) {
    Project project;
    project.path = folder;
    const std::string file = projectJsonPath(folder);
    std::string text;
    switch (readRegularFile(file, kMaxProjectFileBytes, text)) {
    case FileRead::Ok: break;
    case FileRead::NotRegular:
        throw std::runtime_error("project.json in " + folder + " is not a regular file; it cannot be read.");
    case FileRead::TooLarge:
        throw std::runtime_error("project.json in " + folder + " is larger than 16 MiB; it cannot be read.");
    default: throw std::runtime_error("No project.json in " + folder);
    }
    // Works on the text and so has to come before the parse, which would build the nested values.
    requireShallowJson(text, "project.json in " + folder);
    json document;
    try {
        document = json::parse(text);
    } catch (const json::exception& e) {
        throw std::runtime_error("project.json in " + folder + " is damaged: " + jsonLibraryText(e));
    }
    const JsonFields fields("project.json in " + folder);
    fields.object(document, "");

    // A file without a name takes the one displayName makes from the folder.
    project.name = readJsonString(document, "name", displayName(folder));
    project.createdAt = readJsonString(document, "createdAt", "");
    project.externalDataset = readJsonString(document, "externalDataset", "");
    if (document.is_object()) {
        // A value of the wrong type is passed over like an absent one, here and for the two keys
        // below: the inputs then stay empty.
        if (auto it = document.find("inputs"); it != document.end() && it->is_array()) {
            project.inputs = inputsFromJson(*it, fields);
        }
        // Exactly four entries are needed; with three, for example, the intrinsics stay unset,
        // while four entries are each read as a number under their own field name.
        if (auto it = document.find("knownIntrinsics"); it != document.end() && it->is_array() && it->size() == 4) {
            KnownIntrinsics intrinsics;
            intrinsics.fx = fields.number((*it)[0], "knownIntrinsics[0]");
            intrinsics.fy = fields.number((*it)[1], "knownIntrinsics[1]");
            intrinsics.cx = fields.number((*it)[2], "knownIntrinsics[2]");
            intrinsics.cy = fields.number((*it)[3], "knownIntrinsics[3]");
            intrinsics.model = "PINHOLE";
            project.knownIntrinsics = intrinsics;
        }
        if (auto it = document.find("extraction"); it != document.end() && it->is_object()) {
            project.lensSize = readJsonInt(*it, "lensSize", 0);
            if (auto groups = it->find("groups"); groups != it->end() && groups->is_array()) {
                // Added in file order, so a group's index here matches its index in the file,
                // which checkCameraValues uses to name the field.
                for (const json& item : *groups) project.groups.push_back(groupFromJson(item));
            }
        }
    }
    // Held to the limits the command line holds its options to.
    checkSettingsJson(document, fields, "");
    // Runs after the check, so the values it copies into the project have already been held to
    // their limits.
    settingsFromJson(document, project.ingest, project.sparse, project.training);
    requireNoNulByte(project.externalDataset, "project.json in " + folder + ": externalDataset");
    for (const InputSource& input : project.inputs)
        requireNoNulByte(input.path, "project.json in " + folder + ": an input path");
    return project;
}

}  // namespace vexa
