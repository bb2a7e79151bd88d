// The camera-solve sequence: feature extraction, matching (GPU or COLMAP),
// mapping, the choice of model, undistortion into the dataset folder.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "base/cancelled.h"
#include "base/log_store.h"
#include "capture/colmap_database.h"
#include "capture/colmap_progress.h"
#include "capture/colmap_runner.h"
#include "capture/frame_intrinsics.h"
#include "capture/pair_lists.h"
#include "capture/sift_matcher.h"
#include "capture/size_groups.h"
#include "project/project.h"
#include "project/project_layout.h"
#include "scene/colmap_model.h"
#include "scene/media_files.h"
#include "scene/model_search.h"

namespace vexa {

namespace {

namespace fs = std::filesystem;

// Used only when no images were skipped for their size; noReconstruction() names the skipped
// images instead when there were some.
const char* const kNoReconstruction =
    "COLMAP could not reconstruct the scene: no images registered. Captures need 60-80% overlap between "
    "neighbouring views and enough texture.";

// Holds the group image lists and the GPU pair list. Nothing here creates the folder, so callers
// make it before writing.
std::string listsDir(const std::string& folder) { return joinPath(colmapDir(folder), "lists"); }

// Regular files (or links to them) below FRAMES that are images; a walk error ends the count.
int countFrameImages(const std::string& frames) {
    int n = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(frames, ec), end;
    // increment(ec) reports a failure through ec, where ++ would throw, so a folder that cannot be
    // read ends the loop with the count so far.
    for (; !ec && it != end; it.increment(ec)) {
        // A separate error code keeps one entry that cannot be queried from ending the whole walk.
        std::error_code fileEc;
        if (it->is_regular_file(fileEc) && isImageFile(it->path().string())) ++n;
    }
    return n;
}

// Looks at the top level only. A folder that cannot be opened counts as having no subfolder, and
// the answer decides whether cameras are shared per folder.
bool hasSubfolder(const std::string& frames) {
    std::error_code ec;
    for (fs::directory_iterator it(frames, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code dirEc;
        if (it->is_directory(dirEc)) return true;
    }
    return false;
}

bool isRegularFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

// Rounds to the nearest whole percent for fractions of zero or more: 0.126 gives 12.6 + 0.5 =
// 13.1, cut to 13.
int percent(double fraction) { return static_cast<int>(fraction * 100 + 0.5); }

void writeLines(const std::string& path, const std::vector<std::string>& lines) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const std::string& line : lines) out << line << '\n';
    // A failed open leaves the stream in its failed state, so this one check covers it as well as
    // failed writes. An empty list of lines gives an empty file.
    if (!out) throw std::runtime_error("Could not write " + path);
}

// Decides whether the project's groups need extraction runs of their own: one uses the mask or the
// fisheye model, or two differ in camera model. Comparing with the first group is enough, since
// groups that all equal it also equal each other. Two PINHOLE groups without a mask give false;
// PINHOLE and OPENCV give true.
bool groupMode(const std::vector<CameraGroup>& groups) {
    for (const CameraGroup& g : groups) {
        if (g.usesFisheyeMask || g.cameraModel == "OPENCV_FISHEYE") return true;
        if (groups.size() > 1 && g.cameraModel != groups.front().cameraModel) return true;
    }
    return false;
}

// True when the mapper's folder, or a folder in it, holds a model.
bool anyModel(const std::string& sparse) {
    if (gs::colmap::hasModel(sparse)) return true;
    std::error_code ec;
    for (fs::directory_iterator it(sparse, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code dirEc;
        if (it->is_directory(dirEc) && gs::colmap::hasModel(it->path().string())) return true;
    }
    return false;
}

// Moves a model written straight into sparse/ into sparse/0, and removes what
// the undistorter writes for dense reconstruction.
void tidyDataset(const std::string& dataset) {
    std::error_code ec;
    const fs::path sparse = fs::path(dataset) / "sparse";
    // Only a cameras file directly in sparse/ triggers the move; a dataset that already has its
    // model in a numbered folder is left as it is.
    if (fs::is_regular_file(sparse / "cameras.bin", ec) || fs::is_regular_file(sparse / "cameras.txt", ec)) {
        fs::create_directories(sparse / "0", ec);
        // The names are collected first and moved afterwards, so the iterator never walks a folder
        // whose entries are being renamed.
        std::vector<fs::path> files;
        for (fs::directory_iterator it(sparse, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code fileEc;
            const std::string ext = it->path().extension().string();
            if (it->is_regular_file(fileEc) && (ext == ".bin" || ext == ".txt")) files.push_back(it->path());
        }
        for (const fs::path& file : files) {
            // One file that cannot be moved does not stop the others; run() checks for a usable
            // model after this.
            std::error_code moveEc;
            fs::rename(file, sparse / "0" / file.filename(), moveEc);
        }
    }
    fs::remove_all(fs::path(dataset) / "stereo", ec);
    fs::remove(fs::path(dataset) / "run-colmap-geometric.sh", ec);
    fs::remove(fs::path(dataset) / "run-colmap-photometric.sh", ec);
}

// Removes the database and the folders a previous solve left, and makes the
// empty sparse and dataset folders.
void clearSolveFolders(const std::string& project) {
    // Errors are ignored because the files need not exist, as on a first solve. The database has
    // to go too: its old images, features and matches would otherwise join the new solve.
    std::error_code ec;
    fs::remove(databasePath(project), ec);
    fs::remove_all(sparseDir(project), ec);
    fs::remove_all(datasetDir(project), ec);
    fs::create_directories(sparseDir(project), ec);
    fs::create_directories(datasetDir(project), ec);
}

// The model below the mapper's folder with the most registered images (the
// folder itself first, then each folder in it); fills the counts of `result`.
// Empty when no model has a registered image; throws, naming the file, when
// there are models but none of them can be read.
std::string largestModel(const std::string& sparse, SparseResult& result) {
    std::string chosen;
    std::string readError;
    bool anyRead = false;
    auto consider = [&](const std::string& folder) {
        // A model that cannot be read is passed over and only the first error text is kept, so one
        // broken model does not hide a readable one.
        try {
            const int32_t count = int32_t(gs::colmap::readModel(folder, false).images.size());
            anyRead = true;
            // The strict comparison keeps the earlier folder on a tie. With models of 12, 40 and
            // 40 images, the first one with 40 is chosen and modelCount is 3.
            if (count > result.registeredImages) {
                result.registeredImages = count;
                chosen = folder;
            }
        } catch (const std::exception& error) {
            if (readError.empty()) readError = error.what();
        }
    };
    if (gs::colmap::hasModel(sparse)) {
        result.modelCount = 1;
        consider(sparse);
    }
    std::error_code ec;
    for (fs::directory_iterator it(sparse, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code dirEc;
        const std::string folder = it->path().string();
        if (!it->is_directory(dirEc) || !gs::colmap::hasModel(folder)) continue;
        ++result.modelCount;
        consider(folder);
    }
    // One readable model is enough to suppress the error, even if it has no registered images; the
    // caller then gets an empty path.
    if (!anyRead && !readError.empty())
        throw std::runtime_error("The model COLMAP's mapper wrote could not be read: " + readError);
    return chosen;
}

}  // namespace

// Runs the stages in a fixed order, each reading what the one before left on disk: features go
// into the database, matches are added to it, the mapper writes models to the sparse folder, and
// the undistorter turns the chosen one into the dataset. Problems are thrown as runtime errors,
// and a cancel passes through as Cancelled.
SparseResult ColmapRunner::run(const Project& project, const StepProgress& progress) {
    requireColmap(tool);
    const int n = countFrameImages(framesDir(project.path));
    // Both count checks come before the folders are cleared, so a project without enough frames
    // keeps its previous solve.
    if (n == 0) throw std::runtime_error("There are no frames to solve. Run the Frames stage first.");
    if (n < 3) throw std::runtime_error("COLMAP needs at least 3 images.");

    clearSolveFolders(project.path);
    // Reset for each run, since the failure text and the registration log both report this count.
    sizeSkipped_ = 0;
    extractAllFeatures(project, n, progress);
    // True only if the GPU's matches are the ones in the database; this is what allows a second
    // attempt with COLMAP's matcher.
    const bool onGpu = matchFeatures(project, progress);
    SparseResult result;
    result.imageCount = n;
    std::string model;
    // After GPU matching a failed solve is swallowed here: the registered count stays as it was
    // and the second attempt below takes over. After COLMAP's own matching there is nothing else
    // to try, so the error goes out.
    try {
        solveCameras(project, n, progress);
        model = largestModel(sparseDir(project.path), result);
    } catch (const Cancelled&) {
        // Caught ahead of the general handler so that a cancel is not taken for a failed solve and
        // followed by another one.
        throw;
    } catch (const std::runtime_error&) {
        if (!onGpu) throw;
    }
    // COLMAP's own matcher places some captures that the GPU's leaves mostly out.
    if (onGpu && int64_t{result.registeredImages} * 2 < n)
        solveAgainWithColmapMatches(project, n, result, model, progress);
    // Reached with an empty path when no attempt registered an image, including a GPU solve whose
    // error was swallowed above.
    if (model.empty()) throw std::runtime_error(noReconstruction());
    logRegistration(result, n);

    undistort(project, model, progress);
    const std::string dataset = datasetDir(project.path);
    tidyDataset(dataset);
    // Looks for the model itself after the tidying, so a run that ended without an error but wrote
    // nothing usable is still reported.
    if (gs::colmap::findModelDir(dataset).empty())
        throw std::runtime_error("image_undistorter produced no model in " + dataset);
    result.summary = std::to_string(result.registeredImages) + "/" + std::to_string(n) + " images registered";
    return result;
}

// Chooses between one run over the whole frames folder and one run per camera group. The project's
// own groups win when groupMode() asks for them; otherwise shared groups are built only if several
// images share a camera whose intrinsics are not known. In the remaining case the list stays
// empty.
void ColmapRunner::extractAllFeatures(const Project& project, int frameCount, const StepProgress& progress) {
    const std::string frames = framesDir(project.path);
    const bool grouped = !project.groups.empty() && groupMode(project.groups);
    const bool perFolder = hasSubfolder(frames);
    std::vector<CameraGroup> shared;
    if (grouped)
        shared = project.groups;
    else if (!project.knownIntrinsics && (perFolder || project.sparse.singleCamera))
        shared = sharedCameraGroups(frames, perFolder, project.sparse.cameraModel);
    std::vector<std::string> notes;
    const std::vector<CameraGroup> groups = splitBySize(shared, frames, notes);
    // Without project groups and without a note from splitBySize() the shared groups are dropped,
    // as the single run's per-folder or single-camera options already express the same sharing.
    if (!grouped && notes.empty()) {
        extractFeatures(project, nullptr, "", "Extracting features", progress);
        return;
    }
    if (log)
        for (const std::string& note : notes) log->add(LogLevel::Info, note);
    extractGroups(project, groups, frameCount, progress);
}

// Runs the feature extractor once for each group, all into the same database, because the camera
// model, parameters and mask are options of a whole run. Each run is limited to its group by an
// image list file.
void ColmapRunner::extractGroups(const Project& project, const std::vector<CameraGroup>& groups, int frameCount,
                                 const StepProgress& progress) {
    const size_t m = groups.size();
    if (log)
        log->add(LogLevel::Info, "Extracting features from " + std::to_string(frameCount) + " images in " +
                                     std::to_string(m) + " camera groups");
    const std::string lists = listsDir(project.path);
    std::error_code ec;
    // The error is not checked here: if the folder could not be made, writeLines() fails on the
    // first list and throws.
    fs::create_directories(lists, ec);
    for (size_t k = 0; k < m; ++k) {
        const CameraGroup& group = groups[k];
        char name[32];
        // File names count from 0 and the log from 1, so the first of three groups is group00.txt
        // and "Group 1/3".
        std::snprintf(name, sizeof name, "group%02zu.txt", k);
        const std::string listPath = joinPath(lists, name);
        writeLines(listPath, group.images);
        if (log)
            log->add(LogLevel::Info, "Group " + std::to_string(k + 1) + "/" + std::to_string(m) + " \xE2\x80\x94 " +
                                         group.name + " (" + std::to_string(group.images.size()) + " images)");
        extractFeatures(project, &group, listPath,
                        "Extracting features (group " + std::to_string(k + 1) + "/" + std::to_string(m) + ")",
                        progress);
    }
}

// Returns a copy of the project with the matcher and overlap that matchPlan() picks for the number
// of images in the database; the caller's project keeps its settings. closeLoop is an output.
// Features must already be extracted, as the count comes from the database.
Project ColmapRunner::matchedProject(const Project& project, bool logged, bool& closeLoop) {
    const SparseSettings& settings = project.sparse;
    size_t imageCount = 0;
    // A database that cannot be read is not an error at this point; the plan is then made for a
    // count of 0.
    try {
        imageCount = ColmapDatabase(databasePath(project.path)).images().size();
    } catch (const std::exception&) {
    }
    const MatchPlan plan = matchPlan(settings.matcher, settings.sequentialOverlap, imageCount);
    // Only a departure from the user's settings is logged, and the second attempt passes logged as
    // false so the same line does not appear twice.
    if (log && logged && plan.matcher != settings.matcher)
        log->add(LogLevel::Info, std::to_string(imageCount) + " frames: matching every pair of them");
    else if (log && logged && plan.overlap != settings.sequentialOverlap)
        log->add(LogLevel::Info, std::to_string(imageCount) + " frames: matching each with its " +
                                     std::to_string(plan.overlap) + " successors and the end with the start");
    Project matched = project;
    matched.sparse.matcher = plan.matcher;
    matched.sparse.sequentialOverlap = plan.overlap;
    closeLoop = plan.closeLoop;
    return matched;
}

// Returns true when the GPU matched the features and COLMAP verified them, false when COLMAP did
// the matching. A GPU failure is not final: it is logged and COLMAP takes over.
bool ColmapRunner::matchFeatures(const Project& project, const StepProgress& progress) {
    bool closeLoop = false;
    const Project matched = matchedProject(project, true, closeLoop);
    const SparseSettings& settings = matched.sparse;
    const bool vocabOK = isRegularFile(settings.vocabTreePath);
    // The matcher really used is tracked here, apart from the settings, because a missing tree
    // file turns it into the exhaustive one.
    Matcher kind = settings.matcher;
    if (kind == Matcher::VocabTree && !vocabOK) {
        if (log)
            log->add(LogLevel::Warning,
                     "The vocab-tree matcher needs a vocabulary tree file (Settings); using exhaustive.");
        kind = Matcher::Exhaustive;
    }
    // Sequential matching with a usable vocabulary tree goes to COLMAP, since its loop detection
    // needs the tree and matchOnGpu() takes none.
    if (settings.gpuMatching && gpu && (kind == Matcher::Exhaustive || (kind == Matcher::Sequential && !vocabOK))) {
        try {
            matchOnGpu(matched, kind == Matcher::Sequential ? 1 : 0, closeLoop, progress);
            return true;
        } catch (const Cancelled&) {
            throw;
        } catch (const std::runtime_error& e) {
            if (log)
                log->add(LogLevel::Warning, "GPU matching was not possible (" + std::string(e.what()) +
                                                ") \xE2\x80\x94 COLMAP matches instead.");
            // Matches the GPU stored before failing would otherwise stay in the database beside
            // COLMAP's. Failing to clear them is tolerated, and COLMAP's matcher still runs.
            try {
                ColmapDatabase(databasePath(project.path)).clearMatches();
            } catch (const std::exception&) {
            }
        }
    }
    matchWithColmap(matched, kind, vocabOK, progress);
    return false;
}

// The second attempt, made when the GPU's matches registered fewer than half the frames: 49 of 100
// leads here, 50 does not. The features are kept and only matching and mapping are repeated.
// Returns true, with result and model replaced, only if the new solve registers more images.
bool ColmapRunner::solveAgainWithColmapMatches(const Project& project, int frameCount, SparseResult& result,
                                               std::string& model, const StepProgress& progress) {
    if (log)
        log->add(LogLevel::Warning, "The camera solve placed " + std::to_string(result.registeredImages) + " of " +
                                        std::to_string(frameCount) +
                                        " frames: matching them again with COLMAP's matcher and solving again.");
    // The first solve is set aside by a rename, so it can come back if the second is no better.
    const std::string sparse = sparseDir(project.path), kept = sparse + ".first";
    std::error_code ec;
    fs::remove_all(kept, ec);
    fs::rename(sparse, kept, ec);
    // If the folder cannot be set aside, the attempt ends before the matches are touched and the
    // first result stands.
    if (ec) return false;
    fs::create_directories(sparse, ec);
    // Removes the GPU's matches and the geometry verified from them, so that this solve rests on
    // COLMAP's matches alone.
    ColmapDatabase(databasePath(project.path)).clearMatches();
    bool closeLoop = false;
    const Project matched = matchedProject(project, false, closeLoop);
    // The GPU path is not taken with a usable tree, so a vocab-tree setting here means the file
    // was missing; it becomes exhaustive as it did the first time.
    const Matcher kind = matched.sparse.matcher == Matcher::VocabTree ? Matcher::Exhaustive : matched.sparse.matcher;
    matchWithColmap(matched, kind, false, progress);
    SparseResult second;
    second.imageCount = frameCount;
    std::string secondModel;
    // A failed second solve is not reported. Its count is left unchanged, so the comparison below
    // falls to the first solve.
    try {
        solveCameras(project, frameCount, progress);
        secondModel = largestModel(sparse, second);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::runtime_error&) {
    }
    // A tie keeps the first solve. With 30 images first and 80 now, the new one replaces it; with
    // 30 and 30 the old folder is restored.
    const bool better = second.registeredImages > result.registeredImages;
    if (better) {
        fs::remove_all(kept, ec);
        result = second;
        model = secondModel;
    } else {
        fs::remove_all(sparse, ec);
        // The first solve returns under its original name, which keeps the path already stored in
        // model valid for undistort().
        fs::rename(kept, sparse, ec);
    }
    return better;
}

// Builds the command line for one of COLMAP's three matchers; the first argument is the
// subcommand. The caller says through vocabTree whether sequential matching may use the tree for
// loop detection.
void ColmapRunner::matchWithColmap(const Project& project, Matcher kind, bool vocabTree, const StepProgress& progress) {
    const SparseSettings& settings = project.sparse;
    std::vector<std::string> args;
    std::string command;
    if (kind == Matcher::Sequential) {
        command = "sequential_matcher";
        args = {command, "--SequentialMatching.overlap", std::to_string(settings.sequentialOverlap)};
        if (vocabTree) {
            args.insert(args.end(), {"--SequentialMatching.loop_detection", "1", "--SequentialMatching.vocab_tree_path",
                                     settings.vocabTreePath});
        }
    } else if (kind == Matcher::VocabTree) {
        command = "vocab_tree_matcher";
        args = {command, "--VocabTreeMatching.vocab_tree_path", settings.vocabTreePath};
    } else {
        command = "exhaustive_matcher";
        args = {command};
    }
    // Both spellings of the GPU option are offered to option(), which gets the subcommand too. Its
    // value has to stay the last argument, because its position is passed on below as args.size()
    // - 1.
    args.insert(args.end(),
                {"--database_path", databasePath(project.path),
                 option(command, {"FeatureMatching.use_gpu", "SiftMatching.use_gpu"}), settings.useGPU ? "1" : "0"});
    // Remembers whether the tree file took part, so that only those failures are reworded to point
    // at the vocabTreePath setting.
    const bool treeUsed = kind == Matcher::VocabTree || (kind == Matcher::Sequential && vocabTree);
    try {
        stepWithGpuFallback("Matching features", args, args.size() - 1, progress, bracketProgress);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::runtime_error& e) {
        // Nothing in the file says beforehand whether COLMAP can read it.
        if (!treeUsed) throw;
        throw std::runtime_error("COLMAP could not match with the vocabulary tree " + settings.vocabTreePath +
                                 " (vocabTreePath): choose a vocabulary tree file made for COLMAP, or another "
                                 "matcher. " +
                                 e.what());
    }
}

// Runs the mapper over the matched database and leaves its models in the sparse folder. The global
// mapper is used only if the project asks for it and the installed COLMAP has the command;
// otherwise the incremental one runs.
void ColmapRunner::solveCameras(const Project& project, int frameCount, const StepProgress& progress) {
    const std::string db = databasePath(project.path);
    const std::string sparse = sparseDir(project.path);
    std::string mapper = "mapper";
    if (project.sparse.mapper == MapperKind::Global) {
        if (hasCommand("global_mapper")) {
            // The calibrator estimates intrinsics in the database, so it must run before the
            // mapper, and it is left out when the intrinsics are already known.
            mapper = "global_mapper";
            if (!project.knownIntrinsics && hasCommand("view_graph_calibrator"))
                step("Calibrating cameras", {"view_graph_calibrator", "--database_path", db}, progress, nullptr);
        } else if (log) {
            log->add(LogLevel::Warning,
                     "This COLMAP has no global mapper (it arrived in COLMAP 4); using the incremental one.");
        }
    }
    std::vector<std::string> mapArgs = {
        mapper, "--database_path", db, "--image_path", framesDir(project.path), "--output_path", sparse};
    const bool global = mapper == "global_mapper";
    if (global) mapArgs.insert(mapArgs.end(), {option(mapper, {"GlobalMapper.track_required_tracks_per_view"}), "50"});
    // Known intrinsics are held fixed by turning off their refinement in bundle adjustment. The
    // prefix follows the mapper, giving "--Mapper.ba_refine_focal_length 0" or
    // "--GlobalMapper.ba_refine_focal_length 0".
    if (project.knownIntrinsics) {
        const std::string prefix = global ? "--GlobalMapper." : "--Mapper.";
        for (const char* name : {"ba_refine_focal_length", "ba_refine_principal_point", "ba_refine_extra_params"})
            mapArgs.insert(mapArgs.end(), {prefix + name, "0"});
    }
    if (global && log) log->add(LogLevel::Info, "Solving cameras with the global mapper");
    try {
        step("Solving cameras", mapArgs, progress, mapperProgress(frameCount));
    } catch (const std::runtime_error& e) {
        // COLMAP 3.8's mapper ends with an error, not an empty folder, when no
        // image could be registered: report that as the scene not reconstructing.
        const std::string message = e.what();
        // Another message, or a model already on disk, means this was not the plain
        // no-reconstruction case, so the original exception goes on with its type and text intact.
        if (message.find("failed to create sparse model") == std::string::npos || anyModel(sparse)) throw;
        if (log) log->add(LogLevel::Warning, message);
        throw std::runtime_error(noReconstruction());
    }
}

std::string ColmapRunner::sizeSkippedText() const {
    return "COLMAP skipped " + std::to_string(sizeSkipped_) +
           (sizeSkipped_ == 1 ? " image whose size differs from the others sharing its camera"
                              : " images whose size differs from the others sharing their camera");
}

// Skipped images are a more specific cause than lack of overlap, so they replace the general
// advice when there are any.
std::string ColmapRunner::noReconstruction() const {
    if (sizeSkipped_ == 0) return kNoReconstruction;
    return "COLMAP could not reconstruct the scene: " + sizeSkippedText() + ".";
}

void ColmapRunner::logRegistration(const SparseResult& result, int frameCount) {
    if (!log) return;
    std::string line =
        "Registered " + std::to_string(result.registeredImages) + " of " + std::to_string(frameCount) + " images";
    if (result.modelCount >= 2) line += " (largest of " + std::to_string(result.modelCount) + " models)";
    log->add(LogLevel::Info, line);
    // At most one warning is given, and skipped images take precedence over the low count. With
    // none skipped, 4 of 10 registered images warns and 5 of 10 does not.
    if (sizeSkipped_ > 0)
        log->add(LogLevel::Warning, sizeSkippedText() + ".");
    else if (result.registeredImages < frameCount / 2)
        log->add(LogLevel::Warning, "Fewer than half the images registered; the capture may lack overlap.");
}

// Writes undistorted images and the chosen model to the dataset folder. undistortCrop() turns the
// two crop settings into extra arguments and also returns the crops it settled on, which are what
// the log reports.
void ColmapRunner::undistort(const Project& project, const std::string& model, const StepProgress& progress) {
    std::vector<std::string> args = {"image_undistorter",      "--image_path",  framesDir(project.path),
                                     "--input_path",           model,           "--output_path",
                                     datasetDir(project.path), "--output_type", "COLMAP"};
    const UndistortCrop crop = undistortCrop(project.ingest.fisheyeCropBottom, project.ingest.fisheyeCropEdges);
    args.insert(args.end(), crop.args.begin(), crop.args.end());
    if (log) {
        // Clamped so that the log compares a setting within 0 to 0.35 with the crop in use: a
        // setting of 0.5 is reported as 35%.
        const double requested = std::clamp(project.ingest.fisheyeCropEdges, 0.0, 0.35);
        // The small tolerance keeps rounding noise from being logged as a reduction. A request of
        // 0.2 with a side crop of 0.12 logs "from 20% to 12%".
        if (requested > crop.sideCrop + 1e-9)
            log->add(LogLevel::Warning, "Edge crop reduced from " + std::to_string(percent(requested)) + "% to " +
                                            std::to_string(percent(crop.sideCrop)) +
                                            "% \xE2\x80\x94 with the bottom crop it would have left too little of "
                                            "the frame to train on.");
        if (crop.sideCrop > 0)
            log->add(LogLevel::Info, "Cropping " + std::to_string(percent(crop.sideCrop)) +
                                         "% off every side of each undistorted frame");
        if (crop.bottomCrop > 0)
            log->add(LogLevel::Info,
                     "Cropping the lower " + std::to_string(percent(crop.bottomCrop)) + "% of each undistorted frame");
    }
    step("Undistorting images", args, progress, bracketProgress);
}

// Runs the extractor for one group, or for the whole frames folder when group is null, in which
// case imageListPath is not used. Camera options come from the group first, then from the known
// intrinsics, then from the settings.
void ColmapRunner::extractFeatures(const Project& project, const CameraGroup* group, const std::string& imageListPath,
                                   const std::string& label, const StepProgress& progress) {
    const SparseSettings& settings = project.sparse;
    const std::string frames = framesDir(project.path);
    std::vector<std::string> args = {"feature_extractor", "--database_path", databasePath(project.path), "--image_path",
                                     frames};
    if (group) {
        // A group without a camera model of its own takes the project's.
        const std::string model = group->cameraModel.empty() ? settings.cameraModel : group->cameraModel;
        args.insert(args.end(), {"--image_list_path", imageListPath, "--ImageReader.single_camera", "1",
                                 "--ImageReader.camera_model", model});
        if (!group->cameraParams.empty()) args.insert(args.end(), {"--ImageReader.camera_params", group->cameraParams});
        const std::string mask = cameraMaskPath(project.path);
        // The mask is passed only if its file exists, so a group that asks for a missing one is
        // extracted without masking.
        const bool useMask = group->usesFisheyeMask && isRegularFile(mask);
        if (useMask) args.insert(args.end(), {"--ImageReader.camera_mask_path", mask});
        if (log) {
            log->add(LogLevel::Info, group->cameraParams.empty()
                                         ? "  " + model + ", intrinsics solved by COLMAP"
                                         : "  " + model + " intrinsics: " + group->cameraParams);
            if (useMask) log->add(LogLevel::Info, "  masking features with " + mask);
        }
    } else if (project.knownIntrinsics) {
        args.insert(args.end(), {"--ImageReader.camera_model", "PINHOLE", "--ImageReader.camera_params",
                                 cameraParamsText(*project.knownIntrinsics), "--ImageReader.single_camera", "1"});
    } else {
        args.insert(args.end(), {"--ImageReader.camera_model", settings.cameraModel});
        // Subfolders take precedence over the singleCamera setting: each folder then gets its own
        // shared camera.
        if (hasSubfolder(frames))
            args.insert(args.end(), {"--ImageReader.single_camera_per_folder", "1"});
        else
            args.insert(args.end(), {"--ImageReader.single_camera", settings.singleCamera ? "1" : "0"});
    }
    args.push_back(option("feature_extractor", {"FeatureExtraction.use_gpu", "SiftExtraction.use_gpu"}));
    args.push_back(settings.useGPU ? "1" : "0");
    // Taken now, while the GPU value is the last argument; the options appended below would make a
    // later args.size() - 1 point at the wrong one.
    const size_t gpuIndex = args.size() - 1;
    args.push_back(option("feature_extractor", {"FeatureExtraction.max_image_size", "SiftExtraction.max_image_size"}));
    args.push_back(std::to_string(settings.maxImageSize));
    args.push_back(
        option("feature_extractor", {"SiftExtraction.max_num_features", "FeatureExtraction.max_num_features"}));
    args.push_back(std::to_string(settings.maxFeatures));
    stepWithGpuFallback(label, args, gpuIndex, progress, bracketProgress);
}

// Matches descriptors on the GPU, then has COLMAP verify the good pairs geometrically. Mode 1
// means sequential and other values exhaustive. Any runtime error thrown here makes
// matchFeatures() fall back to COLMAP's matcher.
void ColmapRunner::matchOnGpu(const Project& project, int mode, bool closeLoop, const StepProgress& progress) {
    const std::string db = databasePath(project.path);
    std::vector<DatabaseImage> images;
    {
        // The inner block closes this connection before the matching starts, which is given only
        // the database path.
        ColmapDatabase database(db);
        images = database.images();
    }
    const bool sequential = mode == 1;
    // images() returns the list sorted by name, not by id, so the file names set the order in
    // which frames reach sequentialPairs().
    const std::vector<ImagePair> pairs =
        sequential ? sequentialPairs(images, project.sparse.sequentialOverlap, true, closeLoop)
                   : exhaustivePairs(images);
    if (log)
        log->add(LogLevel::Info, "Matching " + std::to_string(pairs.size()) + " image pairs on the GPU (Vulkan, " +
                                     (sequential ? "sequential" : "exhaustive") + ")");
    progress("Matching features on the GPU", 0.0);

    GpuMatchOptions options;
    options.maxRatio = 0.8f;
    options.maxDistance = 0.7f;
    options.crossCheck = true;
    options.minMatches = 15;
    const GpuMatchResult matched = matchFeaturesOnGpu(GpuMatchContext(gpu, log, cancel), db, pairs, options, progress);

    // The matcher reports pairs by image id, while COLMAP's pair list names the images, so ids are
    // mapped back to names here.
    std::map<uint32_t, std::string> names;
    for (const DatabaseImage& image : images) names[image.imageId] = image.name;
    const std::string lists = listsDir(project.path);
    const std::string pairsPath = joinPath(lists, "gpu_pairs.txt");
    std::error_code ec;
    fs::create_directories(lists, ec);
    std::vector<std::string> lines;
    for (const auto& [a, b] : matched.goodPairs) {
        // A line break inside a name would add a pair of its own to the list.
        if (names[a].find_first_of("\r\n") != std::string::npos || names[b].find_first_of("\r\n") != std::string::npos)
            continue;
        lines.push_back(names[a] + " " + names[b]);
    }
    writeLines(pairsPath, lines);
    // With no pair left there is nothing to verify; the throw sends matchFeatures() to COLMAP's
    // own matcher.
    if (lines.empty()) throw std::runtime_error("no image pair shared enough features to verify");

    // The importer verifies the listed pairs and stores the two-view geometry the mapper works
    // from. Its GPU option is fixed at 0, whatever the project's useGPU says.
    std::vector<std::string> args = {"matches_importer",
                                     "--database_path",
                                     db,
                                     "--match_list_path",
                                     pairsPath,
                                     "--match_type",
                                     "pairs",
                                     option("matches_importer", {"FeatureMatching.use_gpu", "SiftMatching.use_gpu"}),
                                     "0"};
    step("Verifying matches", args, progress, bracketProgress);
}

}  // namespace vexa
