/*
 * Runs a single worker thread that takes queued commands in order and, when none waits, draws the
 * viewport's newest view request. Other threads hand over commands and views under the mutex and
 * read back copies of the status, scene info and frames. A view is owed while requestCount differs
 * from servedCount, and a reader tells a new frame by frameCount. A training run is one long
 * command, so nothing else in the queue runs until it ends, and it calls renderPreview itself
 * between steps.
 */
#include "pipeline/engine.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "base/log_store.h"
#include "gs/kernel_registry.h"
#include "gs/vk_context.h"
#include "pipeline/live_view_budget.h"
#include "pipeline/scene_view.h"
#include "scene/dataset.h"
#include "train/trainer.h"

namespace vexa {

Engine::Engine(gs::VkContext& context, LogStore& log) : context(context), log(log) {
    kernels = std::make_unique<gs::KernelRegistry>(context);
    // Started in the body, not the initialiser list: the mutex, queue and condition variable are
    // declared after `thread` and must exist before loop() uses them, as must the kernels.
    thread = std::thread([this] { loop(); });
}

Engine::~Engine() {
    // A running training run leaves its step loop, exports and logs first.
    stopRequested.store(true);
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Commands still queued are never run. They are destroyed further down, outside the lock
        // and after the worker has ended.
        dropped.swap(commands);
        quit = true;
    }
    wakeup.notify_all();
    if (thread.joinable()) thread.join();
    dropped.clear();
    // With the worker joined, this thread may free the GPU objects. The kernels go last because
    // the trainer and the scene views were built on them.
    trainer.reset();
    shownScene.reset();
    stashedScene.reset();
    dataset.reset();
    kernels.reset();
}

bool Engine::isBusy() const {
    std::lock_guard<std::mutex> lock(mutex);
    return isBusyState(trainStatus.state);
}

void Engine::stop() {
    stopRequested.store(true);
    // A paused run would leave anyway, as trainSteps tests the stop flag before the pause flag.
    // The call returns before the run has ended.
    paused.store(false);
}

void Engine::setPaused(bool pause) { paused.store(pause); }

void Engine::requestView(const gs::Camera& camera, gs::DepthRange range, bool moving) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        viewRequest = camera;
        viewRange = range;
        viewMoving = moving;
        ++requestCount;
    }
    wakeup.notify_all();
}

bool Engine::latestFrame(PreviewFrame& out, uint64_t seen) {
    std::lock_guard<std::mutex> lock(mutex);
    // With `seen` at 4, frame 4 gives false and leaves `out` untouched; frame 5 is copied.
    if (frameCount <= seen) return false;
    out.width = frameWidth;
    out.height = frameHeight;
    out.rgba = framePixels;
    out.revision = frameCount;
    out.renderSeconds = frameSeconds;
    return true;
}

Engine::SceneInfo Engine::sceneInfo() const {
    std::lock_guard<std::mutex> lock(mutex);
    return scene;
}

TrainStatus Engine::status() const {
    std::lock_guard<std::mutex> lock(mutex);
    return trainStatus;
}

void Engine::updateStatus(const std::function<void(TrainStatus&)>& change) {
    std::lock_guard<std::mutex> lock(mutex);
    // Runs with the mutex held, and the mutex is not recursive: `change` must not call status(),
    // isBusy() or updateStatus().
    change(trainStatus);
}

void Engine::post(std::function<void()> command) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        commands.push_back(std::move(command));
    }
    wakeup.notify_all();
}

void Engine::loop() {
    for (;;) {
        std::function<void()> command;
        {
            std::unique_lock<std::mutex> lock(mutex);
            const auto deadline = Clock::now() + std::chrono::milliseconds(100);
            wakeup.wait_until(lock, deadline, [this] {
                return quit || !commands.empty() || (viewRequest.has_value() && requestCount != servedCount);
            });
            // Tested before the queue, so quitting wins over waiting commands.
            if (quit) return;
            if (!commands.empty()) {
                command = std::move(commands.front());
                commands.pop_front();
            }
        }
        if (command) {
            try {
                command();
            } catch (const std::exception& e) {
                log.add(LogLevel::Error, e.what());
            }
        } else {
            renderPreview(true);
        }
    }
}

void Engine::renderPreview(bool force) {
    gs::Camera camera;
    gs::DepthRange range;
    bool moving = false;
    uint64_t request = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!viewRequest || requestCount == servedCount) return;
        camera = *viewRequest;
        range = viewRange;
        moving = viewMoving;
        request = requestCount;
    }
    // Between training steps a preview waits its turn and is made small, so
    // the run does not pay for the window's size.
    if (!force) {
        // Leaves servedCount alone, so the view stays owed and a later step draws it.
        if (Clock::now() < nextPreview) return;
        camera = boundedPreview(camera, kTrainingPreviewPixels);
    }

    if (camera.width >= 1 && camera.height >= 1) {
        const Clock::time_point start = Clock::now();
        try {
            const uint8_t* pixels = nullptr;
            if (trainer) {
                pixels = trainer->renderPreview(camera, range);
            } else if (shownScene) {
                SceneView& view = *shownScene;
                view.renderer->depthRange = range;
                view.renderer->keepDepthOrder = moving;
                const auto count = static_cast<uint32_t>(view.model.count);
                // An empty scene reserves room for one splat. Blocks of 16 pixels are rounded up:
                // a width of 1920 gives 120, 1921 gives 121.
                view.renderer->reserve(std::max<uint32_t>(count, 1), size_t(camera.width) * size_t(camera.height),
                                       (camera.width + 15) / 16, (camera.height + 15) / 16);
                const uint32_t pairs = view.renderer->project(*view.recorder, view.model, count, camera, view.shDegree);
                view.renderer->draw(*view.recorder, view.model, count, camera, pairs, view.background);
                view.recorder->submitAndWait();
                pixels = view.renderer->rgbaPixels();
            }
            if (pixels)
                publishFrame(pixels, camera.width, camera.height,
                             std::chrono::duration<double>(Clock::now() - start).count());
        } catch (const std::exception& e) {
            log.add(LogLevel::Warning, std::string("Viewport render failed, visualizer turned off: ") + e.what());
            visualizer.store(false);
        }
        const Clock::time_point end = Clock::now();
        nextPreview =
            end + (force ? Clock::duration(kPreviewInterval) : shareWait(end - start, kPreviewShare, kPreviewInterval));
    }
    // A view smaller than one pixel renders nothing but counts as served, so
    // the loop does not wake for it again and again.
    std::lock_guard<std::mutex> lock(mutex);
    // Stores the count read at the start, not the current one, so a view requested during the
    // render is still drawn. A failed render counts as served too and is not repeated.
    servedCount = request;
}

void Engine::publishFrame(const uint8_t* rgba, int32_t width, int32_t height, double renderSeconds) {
    const size_t words = size_t(width) * size_t(height);
    // Copied before locking, so readers wait only for the swap.
    std::vector<uint32_t> copy(words);
    std::memcpy(copy.data(), rgba, words * sizeof(uint32_t));
    std::lock_guard<std::mutex> lock(mutex);
    frameWidth = width;
    frameHeight = height;
    framePixels.swap(copy);
    frameSeconds = renderSeconds;
    ++frameCount;
}

}  // namespace vexa
