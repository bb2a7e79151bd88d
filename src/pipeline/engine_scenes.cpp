// The scene shown in the viewport: sparse points, PLY scenes and checkpoints,
// and the stash that brings a splat scene back after a sparse preview.
#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "base/log_store.h"
#include "base/platform_paths.h"
#include "gs/kernel_registry.h"
#include "gs/storage_limits.h"
#include "gs/transfer.h"
#include "gs/vk_context.h"
#include "pipeline/engine.h"
#include "pipeline/scene_view.h"
#include "scene/dataset.h"
#include "scene/ply.h"
#include "train/checkpoint.h"
#include "train/init_splats.h"
#include "train/trainer.h"

namespace vexa {

namespace fs = std::filesystem;

namespace {

// Camera centres of the registered images spread this far from their mean;
// 1 when there are none.
float cameraExtent(const gs::colmap::Model& model) {
    if (model.images.empty()) return 1.0f;
    std::vector<std::array<float, 3>> centres;
    centres.reserve(model.images.size());
    float mean[3] = {0, 0, 0};
    for (const gs::colmap::Image& image : model.images) {
        double R[9];
        gs::colmap::rotationMatrix(image, R);
        const double* t = image.tvec;
        std::array<float, 3> c{};
        // R is stored row by row, so R[j], R[3 + j] and R[6 + j] are its column j, which is row j
        // of the transpose. With no rotation and t = (1, 2, 3) the centre is (-1, -2, -3).
        for (int j = 0; j < 3; ++j)  // C = -Rᵀt
            c[j] = static_cast<float>(-(R[j] * t[0] + R[3 + j] * t[1] + R[6 + j] * t[2]));
        for (int j = 0; j < 3; ++j) mean[j] += c[j];
        centres.push_back(c);
    }
    for (float& m : mean) m /= static_cast<float>(centres.size());
    float extent = 0;
    for (const auto& c : centres) {
        const float dx = c[0] - mean[0], dy = c[1] - mean[1], dz = c[2] - mean[2];
        // The largest distance counts, not the average: centres at x = 0 and x = 4 have their mean
        // at 2 and give an extent of 2.
        extent = std::max(extent, std::sqrt(dx * dx + dy * dy + dz * dz));
    }
    // A single camera, or several in one spot, would give 0; 1 keeps the radius handed to the
    // splat initialisation above 0.
    return extent > 0 ? extent : 1.0f;
}

// Refuses a scene of `count` splats that this device or this computer's
// memory cannot hold, before the file's body is read.
void checkSceneFits(const gs::VkContext& context, const std::string& path, uint64_t count) {
    // The widest group decides whether the kernels can bind the buffers.
    const uint64_t widest = gs::kGroupFloats[gs::kShRest];
    // Bytes of the widest group at 4 per float. A count of 0 is checked as 1, which is what
    // makeSceneView allocates for an empty scene.
    gs::checkStorageRange(context, std::max<uint64_t>(count, 1) * widest * 4, gs::kGroupNames[gs::kShRest]);
    const long memory = totalMemory();
    const std::string problem =
        gs::viewMemoryProblem(gs::deviceMemory(context), count, memory > 0 ? static_cast<uint64_t>(memory) : 0);
    if (!problem.empty()) throw std::runtime_error("Cannot open " + path + ": " + problem + ".");
}

std::string lowerExtension(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    // Only ASCII letters change, whatever the locale: "Scene.VEXA" gives ".vexa". A path without
    // an extension gives an empty string.
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

}  // namespace

void Engine::showSparseModel(const std::string& modelDir) {
    // The new number makes a splat file request still in the queue return at once. That request
    // then leaves loadingScene alone, so the flag is cleared here.
    sceneGeneration.fetch_add(1);
    loadingScene.store(false);
    post([this, modelDir] {
        // Runs and commands share the one worker, so busy here means that startTraining has queued
        // a run behind this command. The scene gives way to that run.
        if (isBusy()) return;
        const gs::colmap::Model model = gs::colmap::readModel(modelDir, true);
        showSparse(model.points, cameraExtent(model));
    });
}

void Engine::showSparse(const gs::colmap::Points& points, float extent) {
    sceneGeneration.fetch_add(1);
    loadingScene.store(false);
    // The caller's points need not outlive the call. The shared pointer keeps it to one copy,
    // however often the std::function holding it is copied.
    auto shared = std::make_shared<const gs::colmap::Points>(points);
    post([this, shared, extent] {
        if (isBusy()) return;
        showSparseNow(*shared, extent);
    });
}

void Engine::showSparseNow(const gs::colmap::Points& points, float extent) {
    gs::InitOptions init;
    init.count = points.positions.size() / 3;
    init.exactCount = false;
    init.initialOpacity = 0.95f;
    init.scaleFactor = 0.12f;
    init.radius = extent;
    init.center[0] = init.center[1] = init.center[2] = 0;
    init.randomIfSparse = false;
    init.seed = 0;
    gs::HostSplats splats = gs::initializeFromPoints(points, init);
    splats.shDegree = 0;  // every point in its own colour

    // Must come before the two lines below: it may move the shown scene away or take the splats
    // out of the trainer.
    stashScene();
    dropTraining();
    shownScene = makeSceneView(splats, 0);
    setScene(SceneKind::SparsePoints, splats.count, "sparse point cloud");
}

void Engine::stashScene() {
    // A scene file on display is moved with its GPU buffers, so bringing it back needs no reading.
    // When neither this case nor the next applies, an earlier stash stays: a second sparse preview
    // in a row does not lose it.
    if (shownScene && scene.kind == SceneKind::SplatFile) {
        stashedScene = std::move(shownScene);
        stashPath = scene.name;
        stashCount = scene.count;
        stashTime = shownTime;
        return;
    }
    std::error_code ec;
    // A run's scene is kept only if its PLY was written and still exists, because showSplatFileNow
    // finds the stash by that file's path and time.
    if (trainer && !trainedPlyPath.empty() && fs::exists(trainedPlyPath, ec)) {
        const FileTime time = fs::last_write_time(trainedPlyPath, ec);
        if (ec) return;
        // What the file holds, which can be fewer than the trained splats.
        const gs::HostSplats splats = exportedScene ? std::move(*exportedScene) : trainer->snapshot();
        // The splats are in host memory by now, so the trainer's device memory can be freed before
        // the new view allocates its own.
        dropTraining();
        stashedScene = makeSceneView(splats, splats.shDegree);
        stashPath = trainedPlyPath;
        stashCount = splats.count;
        stashTime = time;
    }
}

void Engine::showSplatFile(const std::string& path) {
    // fetch_add gives the old value, so 1 is added to get this request's own number. From 7 this
    // request is 8; if another raises the counter to 9 before the command runs, the command does
    // nothing.
    const uint64_t generation = sceneGeneration.fetch_add(1) + 1;
    loadingScene.store(true);
    post([this, path, generation] {
        // Clears the loading flag however the command ends, by an early return or an exception
        // too. If a newer request exists the flag is left alone, as it then speaks for that one.
        struct ClearLoading {
            Engine* engine;
            uint64_t generation;
            ~ClearLoading() {
                if (engine->sceneGeneration.load() == generation) engine->loadingScene.store(false);
            }
        } clearLoading{this, generation};
        showSplatFileNow(path, generation);
    });
}

void Engine::showSplatFileNow(const std::string& path, uint64_t generation) {
    if (sceneGeneration.load() != generation) return;  // a newer request came
    if (isBusy()) return;

    std::error_code ec;
    // Read before the file's contents: if the file changes during loading, the older time is
    // remembered and the next request loads it again. Without a time, neither shortcut below is
    // taken.
    const FileTime mtime = fs::last_write_time(path, ec);
    const bool haveTime = !ec;

    // Scene info is written only on this thread, so it is read here unlocked.
    if (shownScene && scene.kind == SceneKind::SplatFile && scene.name == path && haveTime && mtime == shownTime)
        return;  // already on display, unchanged

    // The path alone is not enough, since a later run may have written the same file again. A
    // match moves the stash to the display and leaves the stash empty.
    if (stashedScene && stashPath == path && haveTime && mtime == stashTime) {
        dropTraining();
        shownScene = std::move(stashedScene);
        shownTime = mtime;
        setScene(SceneKind::SplatFile, stashCount, path);
        return;
    }
    stashedScene.reset();  // stale

    // Handed to the readers, so a scene that does not fit throws while the one on display is still
    // untouched.
    const auto fits = [this, &path](uint64_t count) { checkSceneFits(context, path, count); };
    gs::HostSplats splats;
    bool isSplat = true;
    // Whatever does not end in .vexa is read as a PLY. For a checkpoint isSplat stays true, so its
    // scales are kept.
    if (lowerExtension(path) == ".vexa") {
        splats = gs::readCheckpointSplats(path, fits);
    } else {
        std::vector<std::string> warnings;
        splats = gs::readPly(path, fits, &warnings);
        for (const std::string& warning : warnings) log.add(LogLevel::Warning, warning);
        uint64_t vertices = 0;
        gs::plyInfo(path, vertices, isSplat);
    }

    if (!isSplat && splats.count > 0) {
        // A plain point cloud: one common size from the 2 %–98 % extent.
        float lo[3], hi[3];
        gs::percentileBounds(splats, lo, hi, 0.02f);
        float e = 0;
        for (int c = 0; c < 3; ++c) e = std::max(e, hi[c] - lo[c]);
        // Scales are stored as logarithms. An extent of 10 gives a size of 0.02, stored as about
        // -3.91; the floor of 0.001 keeps points that all coincide from giving log(0).
        const float logScale = std::log(0.002f * std::max(0.001f, e));
        std::fill(splats.scales.begin(), splats.scales.end(), logScale);
    }

    dropTraining();
    shownScene = makeSceneView(splats, splats.shDegree);
    shownTime = haveTime ? mtime : FileTime{};
    if (splats.count == 0)
        log.add(LogLevel::Warning, path + " holds no splats.");
    else
        log.add(LogLevel::Info, "Loaded " + formatSplats(splats.count) + " from " + path);
    setScene(SceneKind::SplatFile, splats.count, path);
}

void Engine::clearScene() { queueClear(false); }

void Engine::clearSceneIfIdle() { queueClear(true); }

void Engine::queueClear(bool unlessBusy) {
    {
        // Checked and queued under one lock: a run that starts meanwhile is
        // queued after the clear, never before it.
        std::lock_guard<std::mutex> lock(mutex);
        if (unlessBusy && isBusyState(trainStatus.state)) return;
        sceneGeneration.fetch_add(1);
        loadingScene.store(false);
        // Pushed here directly because post() locks the same mutex and would deadlock.
        commands.push_back([this] {
            if (isBusy()) return;
            clearSceneNow();
        });
    }
    wakeup.notify_all();
}

void Engine::clearSceneNow() {
    dropTraining();
    shownScene.reset();
    stashedScene.reset();
    trainedPlyPath.clear();
    std::lock_guard<std::mutex> lock(mutex);
    scene = SceneInfo{SceneKind::None, 0, "", scene.generation + 1};
    trainStatus = TrainStatus{};
    frameWidth = 0;
    frameHeight = 0;
    framePixels.clear();
    // Counts as a new frame of size 0 x 0, so latestFrame hands readers an empty image in place of
    // the last scene.
    ++frameCount;
}

std::unique_ptr<Engine::SceneView> Engine::makeSceneView(const gs::HostSplats& splats, int32_t shDegree) {
    auto view = std::make_unique<SceneView>();
    // Room for at least one splat, so an empty scene still gets its buffers.
    view->model.allocate(context, std::max<size_t>(splats.count, 1), false);
    {
        gs::Transfer transfer(context);
        view->model.upload(transfer, splats, nullptr);
    }
    view->renderer = std::make_unique<gs::Renderer>(context, *kernels, false);
    view->recorder = std::make_unique<gs::Recorder>(context, *kernels);
    view->shDegree = shDegree;
    // Worked out here while the splats are in host memory; the view keeps only their uploaded
    // copy.
    view->content = contentSphere(splats.means.data(), splats.count, splats.scales.data());
    return view;
}

void Engine::dropTraining() {
    trainer.reset();
    dataset.reset();
    exportedScene.reset();
}

void Engine::setScene(SceneKind kind, uint64_t count, const std::string& name) {
    std::optional<ContentSphere> content;
    // Read from shownScene, so callers put the new view in place before calling this.
    if (shownScene && kind != SceneKind::Trained) content = shownScene->content;
    std::lock_guard<std::mutex> lock(mutex);
    scene = SceneInfo{kind, count, name, scene.generation + 1, content};
    // Makes the last requested view owed again, so the new scene is drawn without the camera
    // moving. No notify is needed: the callers are on the worker, and loop() tests the counts
    // before it waits.
    ++requestCount;
}

}  // namespace vexa
