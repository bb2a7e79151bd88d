/*
 * Carries one pipeline run from start to exit code on the calling thread. The completion callback
 * leaves its outcome in a shared Completion record, while the main loop sleeps, polls that record,
 * prints progress and passes a cancel request on to the pipeline. Once the record is marked done,
 * the last project and training status become a JSON record or a plain output path.
 */
#include "cli/run_driver.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "cli/cli_output.h"
#include "cli/cli_signals.h"
#include "cli/project_summary.h"
#include "pipeline/engine.h"
#include "pipeline/pipeline.h"
#include "project/project_layout.h"

namespace vexa {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = std::chrono::milliseconds(200);
constexpr auto kProgressInterval = std::chrono::seconds(5);

// The message is a plain string, so it may be read only after done reads true: the callback stores
// done last, and that atomic store publishes the text.
struct Completion {
    std::atomic<bool> ok{false};
    std::string message;
    std::atomic<bool> done{false};
};

// Gives an empty string between stages, which the caller skips. Training figures come from the
// engine, those of other stages from the pipeline.
std::string progressLine(Pipeline& pipeline, Engine& engine) {
    const Pipeline::ActiveStage active = pipeline.activeStage();
    if (!active.active) return "";
    if (active.stage == Stage::Train) return trainProgressLine(engine.status());
    const StageStatus status = pipeline.stageStatus(active.stage);
    return std::string("  ") + stageName(active.stage) + ": " + status.message + percentText(status.progress);
}

}  // namespace

std::string trainProgressLine(const TrainStatus& status) {
    // snprintf cuts a longer status message to the 159 bytes that fit before the terminator.
    char line[160];
    const bool training = status.state == TrainState::Training;
    if (training)
        std::snprintf(line, sizeof line, "  train: step %d/%d, %zu splats, %.1f ms/step", status.step,
                      status.totalSteps, static_cast<size_t>(status.splats), status.msPerStep);
    else
        std::snprintf(line, sizeof line, "  train: %s", status.message.c_str());
    std::string text = line;
    // to_string writes six decimals, so a loss of 0.5 reads 0.500000.
    if (training && status.hasLoss) text += ", loss " + std::to_string(status.loss);
    return text;
}

nlohmann::json runResult(const Project& project, const TrainStatus& status) {
    nlohmann::json result = nlohmann::json::object();
    result["project"] = project.path;
    result["splats"] = status.splats;
    result["iterations"] = status.step;
    // The cast drops the fraction: 59.9 seconds are reported as 59.
    result["seconds"] = static_cast<int64_t>(status.elapsedSeconds);
    // Only the files this run wrote.
    if (!status.outputPath.empty()) result["ply"] = status.outputPath;
    if (!status.splatPath.empty()) result["splat"] = status.splatPath;
    const std::string checkpoint = checkpointPath(project.path);
    if (pathExists(checkpoint)) result["checkpoint"] = checkpoint;
    // Without an evaluation the three keys are absent rather than zero.
    if (status.eval) {
        result["psnr"] = static_cast<double>(status.eval->psnr);
        result["ssim"] = static_cast<double>(status.eval->ssim);
        result["held_out_views"] = status.heldOutViews;
    }
    return result;
}

int drive(Pipeline& pipeline, Engine& engine, Stage first, Stage last, bool json) {
    // Shared with the callback, which may still hold a copy after we return.
    auto completion = std::make_shared<Completion>();
    // Set before run, so that even a run that ends at once finds its callback.
    pipeline.completion = [completion](bool ok, const std::string& message) {
        completion->ok = ok;
        completion->message = message;
        completion->done = true;
    };
    if (!pipeline.run(first, last)) {
        pipeline.completion = nullptr;
        std::fputs("error: the pipeline could not start\n", stderr);
        return 1;
    }

    bool cancelling = false;
    auto t0 = Clock::now();
    while (!completion->done) {
        std::this_thread::sleep_for(kPollInterval);
        // The flag sends the cancel once. The loop then keeps waiting, because the pipeline still
        // has to report its end through the callback.
        if (cancelRequested() && !cancelling) {
            cancelling = true;
            if (!isQuiet()) printLine("Cancelling...");
            pipeline.cancel();
        }
        // At 200 ms a poll, a line is due about every 25th round.
        if (Clock::now() - t0 < kProgressInterval) continue;
        t0 = Clock::now();
        const std::string line = progressLine(pipeline, engine);
        if (!line.empty() && !isQuiet()) printLine(line);
    }
    pipeline.completion = nullptr;

    const Project project = pipeline.project();
    if (!completion->ok) {
        std::fprintf(stderr, "error: %s\n", completion->message.c_str());
        // 130 is the shell convention for a program ended by Ctrl+C: 128 plus signal 2.
        return pipeline.lastRunCancelled() ? 130 : 1;
    }
    const TrainStatus status = engine.status();
    if (json) return printJson(runResult(project, status)) ? 0 : 1;
    if (!isQuiet()) printLine("project: " + project.path);
    if (!status.outputPath.empty() && !writeStdout(status.outputPath + "\n")) return 1;
    return 0;
}

}  // namespace vexa
