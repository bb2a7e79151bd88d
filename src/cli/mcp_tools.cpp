// The MCP tools: dispatch by name, the build tools that start jobs, and the
// tools that answer at once (project listing and summary, capture advice).
#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "capture/input_detection.h"
#include "cli/mcp_server.h"
#include "cli/project_summary.h"
#include "cli/project_walk.h"
#include "project/project.h"
#include "project/project_layout.h"
#include "project/project_lock.h"
#include "project/setting_limits.h"
#include "scene/model_search.h"
#include "train/checkpoint.h"
#include "train/trainer_options.h"

namespace fs = std::filesystem;

namespace vexa::mcp {
namespace {

// Counts only the projects that were described; damaged ones and those with unprintable paths take
// no place in it.
constexpr size_t kMaxListedProjects = 200;
// The walk reports a folder this many levels below the start as too deep without looking at it, so
// with 8 the deepest folder tested for a project is 7 levels down.
constexpr int kMaxProjectDepth = 8;

// The first literal is split after the dash because a hex escape takes in every hex digit that
// follows it: joined to "80%", the last byte would read \x9380, which does not fit in a char.
const char* const kGeneralAdvice[] = {
    "Keep 60\xE2\x80\x93"
    "80% overlap between neighbouring views.",
    "Move slowly. Motion blur costs more than resolution.",
    "Even lighting; avoid changing exposure mid-capture.",
    "Check the sparse view before training \xE2\x80\x94 a clean camera path and a dense point cloud "
    "predict a good splat.",
    "On a 360 camera, hide or crop the bottom so the person holding it doesn't train in as floaters.",
};

// Added after the general advice, and only when the call sets "aerial".
const char* const kAerialAdvice[] = {
    "A camera flown on a drone has the propellers around the rim of each fisheye lens. Trim edges "
    "hides them from tracking; Crop edges removes them from the images that train.",
    "Undistortion already discards everything past roughly 60\xC2\xB0 from the lens axis, so hardware "
    "further out than that never reaches training.",
};

Json captureAdvice(const Json& arguments) {
    Json advice = Json::array();
    for (const char* text : kGeneralAdvice) advice.push_back(text);
    if (boolArg(arguments, "aerial"))
        for (const char* text : kAerialAdvice) advice.push_back(text);
    return {{"advice", std::move(advice)}};
}

// Uses the error_code overload, so a path that cannot be examined counts as no directory instead
// of throwing. Symbolic links are followed.
bool isDirectory(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// JSON carries only UTF-8: other bytes would reach the assistant replaced,
// as a path that opens nothing.
bool isUtf8(const std::string& text) {
    // dump() with its default error handler throws type_error on invalid UTF-8, so a trial dump
    // serves as the check and its text is thrown away.
    try {
        (void)Json(text).dump();
        return true;
    } catch (const Json::type_error&) {
        return false;
    }
}

// The note on projects left out because their paths are not UTF-8; `first`
// is shown with its odd bytes replaced.
std::string leftOutNote(size_t count, const std::string& first) {
    return "Left out " + std::to_string(count) + " project(s) whose path is not valid UTF-8 and so cannot be " +
           "named here (the first: " + first + "). Rename such folders to list them.";
}

// The note on a list cut at kMaxListedProjects.
std::string cutNote(const std::string& folder) {
    return "Listed the first " + std::to_string(kMaxListedProjects) + " projects; " + folder +
           " holds more. Name a folder further down to list the rest.";
}

// The note on projects left out because they cannot be read.
std::string damagedNote(size_t count, std::string firstWhy) {
    // The note closes with its own full stop after the bracket, so one at the end of the reason is
    // dropped: "bad file." becomes "(the first: bad file)."
    if (!firstWhy.empty() && firstWhy.back() == '.') firstWhy.pop_back();
    return "Left out " + std::to_string(count) + " damaged project(s) (the first: " + firstWhy + ").";
}

// The note on folders the walk did not look into for their depth.
std::string deepNote(const std::string& first) {
    // One less than the limit because folders at the limit itself are reported, not searched: a
    // limit of 8 gives "7 folders down".
    return "Looked " + std::to_string(kMaxProjectDepth - 1) + " folders down and no further (the first folder left " +
           "unsearched: " + first + "). Name a folder further down to list the projects below it.";
}

}  // namespace

// The argument check comes first, so the handlers below can read keys knowing that they are
// declared for the tool and have the declared JSON type. The two job queries share jobStatus() and
// differ only in the flag that asks for the result. projectInfo() reports a missing or damaged
// project with a std::runtime_error, not a Failure, and it passes through here unchanged, so a
// caller has to handle both.
Json Server::callTool(const std::string& name, const Json& arguments) {
    checkArguments(name, arguments);
    if (name == "vexagrove_run") return runCapture(arguments);
    if (name == "vexagrove_import") return runImport(arguments);
    if (name == "vexagrove_train") return runTrain(arguments);
    if (name == "vexagrove_create_batch") return createBatch(arguments);
    if (name == "vexagrove_batch") return runBatch(arguments);
    if (name == "vexagrove_job_status") return jobStatus(arguments, false);
    if (name == "vexagrove_job_result") return jobStatus(arguments, true);
    if (name == "vexagrove_list_projects") return listProjects(arguments);
    if (name == "vexagrove_project_info") return projectInfo(pathArg(arguments, "project"));
    if (name == "vexagrove_capture_advice") return captureAdvice(arguments);
    throw Failure{"Unknown tool: " + name};
}

// Checks everything that can be refused before it creates the output folder, then writes the
// project with the caller's settings and hands the long work to the job thread. Settings that were
// not given keep the values Project::create() chose.
Json Server::runCapture(const Json& arguments) {
    const std::string media = pathArg(arguments, "media");
    const std::string out = pathArg(arguments, "out");
    const auto iterations = iterationsArg(arguments);
    const auto maxDimension = settingArg(arguments, "max_dimension", "ingest", "maxDimension");
    const auto technique = techniqueArg(arguments);
    ensureIdle();
    if (!pathExists(media)) throw Failure{"No such file or folder: " + media};
    // A folder with a solved model is sent to the import tool, since a run from here would start
    // at the frames stage and not use that model. A single media file skips this test.
    if (isDirectory(media) && !gs::colmap::findModelDir(media).empty())
        throw Failure{media + " holds a COLMAP reconstruction \xE2\x80\x94 use vexagrove_import for it."};
    const std::vector<InputSource> inputs = detectInputs(media, settings.ffmpegPath);
    if (inputs.empty()) throw Failure{media + " is not a folder of images or videos, or a video VexaGrove reads."};
    // Comes after the media checks, so unusable media is refused without making GPU objects, and
    // before the folder is created, so a machine without a usable GPU is not left with an empty
    // project.
    prepareGpu();
    std::error_code ec;
    fs::create_directories(out, ec);

    Project project = Project::create(inputs, out, media);
    if (iterations) project.training.iterations = *iterations;
    if (maxDimension) project.ingest.maxDimension = *maxDimension;
    if (technique) project.training.technique = *technique;
    project.save();

    // The closure holds its own copy of the project because it runs on the job thread, where this
    // function's locals may already be gone.
    return start("run", project.path, [this, project] {
        pipeline->open(project);
        return drive(Stage::Frames);
    });
}

// Like runCapture(), but the reconstruction already exists, so the job enters the pipeline at the
// training stage. The source folder is fully checked before the GPU or the output folder is
// touched.
Json Server::runImport(const Json& arguments) {
    const std::string reconstruction = pathArg(arguments, "reconstruction");
    const std::string out = pathArg(arguments, "out");
    if (!pathExists(reconstruction)) throw Failure{"No such folder: " + reconstruction};
    // Tested before the model search, so that a project folder gets the advice to train it and not
    // a message about its model or images.
    if (isProjectDir(reconstruction))
        throw Failure{reconstruction +
                      " is already a VexaGrove project \xE2\x80\x94 call vexagrove_train on it instead."};
    if (gs::colmap::findModelDir(reconstruction).empty())
        throw Failure{"No COLMAP model in " + reconstruction +
                      " \xE2\x80\x94 expected cameras.bin in sparse/0 or beside it."};
    if (!isDirectory((fs::path(reconstruction) / "images").string()))
        throw Failure{"Found a model in " + reconstruction +
                      " but no images/ beside it. Pass the folder holding both images/ and the sparse "
                      "model, not the model folder itself."};
    const auto iterations = iterationsArg(arguments);
    const auto technique = techniqueArg(arguments);
    ensureIdle();
    prepareGpu();
    std::error_code ec;
    fs::create_directories(out, ec);

    Project project = Project::createForDataset(reconstruction, out);
    if (iterations) project.training.iterations = *iterations;
    if (technique) project.training.technique = *technique;
    project.save();

    return start("import", project.path, [this, project] {
        pipeline->open(project);
        return drive(Stage::Train);
    });
}

// Retrains or resumes an existing project. The overrides are applied to the loaded copy first, so
// the checks that follow judge the settings this run would use, and project.json is written only
// once they have all passed.
Json Server::runTrain(const Json& arguments) {
    const std::string folder = pathArg(arguments, "project");
    const auto iterations = iterationsArg(arguments);
    const auto technique = techniqueArg(arguments);
    const bool resume = boolArg(arguments, "resume");
    if (!isProjectDir(folder))
        throw Failure{folder +
                      " is not a VexaGrove project \xE2\x80\x94 no project.json. Use vexagrove_run to build "
                      "one from media, or vexagrove_import for a reconstruction solved elsewhere."};
    Project project = Project::load(folder);
    // Set before the project is passed on, so the code that receives it works with the folder the
    // caller named, whatever path load() left in it.
    project.path = folder;
    if (gs::colmap::findModelDir(trainingDatasetDir(project)).empty())
        throw Failure{project.name + " has no reconstruction to train from."};
    if (iterations) project.training.iterations = *iterations;
    if (technique) project.training.technique = *technique;
    // Assigned in both cases, so a value that came with the loaded project cannot turn a plain
    // training call into a resume.
    project.training.continueFromCheckpoint = resume;
    if (resume) {
        const auto header = gs::peekCheckpoint(checkpointPath(folder));
        if (!header) throw Failure{project.name + " has no checkpoint to resume from; train without resume."};
        // Resuming needs at least one step left. With a checkpoint at step 30000, a target of
        // 30000 is refused and 30001 is accepted; an iterations argument has already replaced the
        // project's value here.
        if (header->step >= project.training.iterations)
            throw Failure{"The checkpoint is already at step " + std::to_string(header->step) +
                          "; pass iterations above that to continue it."};
        const auto trained = static_cast<gs::Technique>(header->technique);
        if (trained != project.training.technique)
            throw Failure{std::string("The checkpoint was trained with ") + gs::techniqueKey(trained) +
                          "; resume with that technique, or train without resume."};
        gs::TrainerOptions wanted = trainerOptions(project.training);
        // The checkpoint is compared with the normalised options, because normalising may change
        // the degree that the project settings ask for.
        gs::normalizeOptions(wanted);
        if (header->shDegree != wanted.shDegree)
            throw Failure{"The checkpoint was trained with SH degree " + std::to_string(header->shDegree) +
                          " but the project is set to " + std::to_string(wanted.shDegree) +
                          "; set it back to resume, or train without resume."};
    }
    ensureIdle();
    prepareGpu();
    // Taken before the final check and the save, and captured by the closure below so that it
    // lasts as long as the job's work does. The shared pointer keeps the closure copyable, which
    // std::function requires, with all copies sharing one lock.
    const auto lock = std::make_shared<ProjectLock>(folder, project.name);
    try {
        pipeline->checkRun(project, Stage::Train, Stage::Train);
    } catch (const std::exception& e) {
        // Turned into a Failure so the refusal reaches the assistant as a plain sentence. It
        // happens before the save, so project.json keeps its old settings.
        throw Failure{e.what()};
    }
    project.save();

    return start("train", folder, [this, project, lock] {
        pipeline->open(project);
        return drive(Stage::Train);
    });
}

Json Server::runBatch(const Json& arguments) {
    const std::string file = pathArg(arguments, "batch");
    {
        // The job thread works on the same `batch` member, so loading a new file has to wait until
        // no job is running. The mutex guards the job table and is released at the end of this
        // block, before the load. Only the main thread starts jobs, so none can begin in between.
        std::lock_guard lock(mutex);
        const auto it = jobs.find(currentJob);
        if (it != jobs.end() && it->second.state == "running")
            throw Failure{"A " + it->second.kind + " job is already running (" + currentJob +
                          "); poll it with vexagrove_job_status and start this one when it finishes."};
    }
    try {
        batch.load(file);
    } catch (const std::exception& e) {
        throw Failure{e.what()};
    }
    return start("batch", batch.destination, [this] { return batchJob(); });
}

Json Server::listProjects(const Json& arguments) {
    const std::string folder = pathArg(arguments, "folder");
    if (!isDirectory(folder)) throw Failure{"No such folder: " + folder};
    Json projects = Json::array();
    size_t leftOut = 0, damaged = 0;
    std::string firstLeftOut, firstDamaged, firstDeep;
    bool cut = false;
    // Returns false to end the walk and true to go on. The limit is tested before the new path is
    // added, so exactly 200 projects give no note; it takes a further one to set `cut`.
    const auto listed = [&](const std::string& path) {
        if (projects.size() >= kMaxListedProjects) {
            cut = true;
            return false;
        }
        if (!isUtf8(path)) {
            if (leftOut++ == 0) firstLeftOut = path;
            return true;
        }
        // One unreadable project is counted and the listing goes on. The first reason is kept for
        // the note, or the path when the exception carries no text.
        try {
            projects.push_back(projectInfo(path));
        } catch (const std::exception& e) {
            if (damaged++ == 0) firstDamaged = e.what();
        } catch (...) {
            if (damaged++ == 0) firstDamaged = path;
        }
        return true;
    };
    const auto tooDeep = [&](const std::string& path) {
        // An empty string means that no folder was too deep, and only a path that can be shown in
        // the reply is kept.
        if (firstDeep.empty() && isUtf8(path)) firstDeep = path;
    };
    walkProjects(folder, kMaxProjectDepth, listed, tooDeep);
    // The walk tests only folders below the start, so a start folder that is itself a project is
    // added here when nothing was found beneath it.
    if (projects.empty() && isProjectDir(folder)) projects.push_back(projectInfo(folder));
    Json reply = {{"folder", folder}, {"projects", std::move(projects)}};
    std::vector<std::string> notes;
    if (leftOut > 0) notes.push_back(leftOutNote(leftOut, firstLeftOut));
    if (damaged > 0) notes.push_back(damagedNote(damaged, firstDamaged));
    if (cut) notes.push_back(cutNote(folder));
    // Left out after a cut: the walk stopped early, and the cut note already advises naming a
    // folder further down.
    if (!firstDeep.empty() && !cut) notes.push_back(deepNote(firstDeep));
    std::string note;
    for (const std::string& text : notes) note += (note.empty() ? "" : " ") + text;
    if (!note.empty()) reply["note"] = note;
    return reply;
}

}  // namespace vexa::mcp
