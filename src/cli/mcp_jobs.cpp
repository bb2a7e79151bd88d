// The MCP job model: one build at a time on a job thread, the GPU objects
// made by the first job, job ids, status and result replies, and driving
// the Pipeline through a run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "base/process.h"
#include "cli/mcp_server.h"
#include "cli/project_summary.h"
#include "gs/vk_context.h"
#include "pipeline/engine.h"

namespace vexa::mcp {
namespace {

using namespace std::chrono_literals;

// How long stopJob waits for a cancelled job, before and after it ends the
// job's child processes.
constexpr auto kStopGrace = 3s;

// Gives ids such as job-0012ab9f: a 32-bit random number as eight zero-padded hex digits. With the
// prefix and the terminator that is 13 bytes, inside the buffer of 16. The shared generator has no
// lock of its own; start calls this while holding the mutex.
std::string newJobId() {
    static std::mt19937 generator{std::random_device{}()};
    char text[16];
    std::snprintf(text, sizeof text, "job-%08x", static_cast<unsigned>(generator()));
    return text;
}

// Makes the one-line summary of a finished job, for example "120000 splats", or "done" when the
// result has no numeric count. Unsigned is tested first because is_number also accepts unsigned
// values, and the second branch would read them as signed.
std::string detailOf(const Json& result) {
    if (result.is_object()) {
        const auto it = result.find("splats");
        if (it != result.end() && it->is_number_unsigned()) return std::to_string(it->get<uint64_t>()) + " splats";
        if (it != result.end() && it->is_number()) return std::to_string(it->get<int64_t>()) + " splats";
    }
    return "done";
}

}  // namespace

Server::Server() : settings(Settings::load()) { log.setEcho(true, 0); }

// A std::thread destroyed while joinable terminates the program, so the job must be joined before
// the members go.
Server::~Server() { stopJob(); }

// Polls until the job thread reports its end. The limit is not a hard one: it yields false only
// once the time is up and the engine is idle, so a busy engine extends the wait.
bool Server::jobEndsWithin(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!workerDone) {
        // Training and its export end by themselves once stopped.
        if (std::chrono::steady_clock::now() >= deadline && !(engine && engine->isBusy())) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Does nothing if no job was ever started. Otherwise it asks first, then ends child processes,
// then gives up, waiting up to kStopGrace after each of the first two steps, or longer while the
// engine is busy.
void Server::stopJob() {
    if (!worker.joinable()) return;
    // Raised before the cancels, so drive, which looks at it on every turn of its loop, cancels
    // again if the pipeline had not yet started when the call below was made.
    stopping = true;
    batch.stop();
    if (pipeline) pipeline->cancel();
    if (engine && engine->isBusy()) engine->stop();
    // A child process that ignores the cancel is ended; a job that still
    // does not end is not waited for.
    if (!jobEndsWithin(kStopGrace)) {
        endChildProcessGroups();
        if (!jobEndsWithin(kStopGrace)) {
            sayLine("the running job did not stop; exiting without it");
            // _Exit runs no destructors, so the thread that is still running never meets destroyed
            // members.
            std::_Exit(1);
        }
    }
    worker.join();
}

// The order matters: the engine is built on the context and the pipeline on the engine. If the
// context throws, engine stays null and the next job tries again. Both callers hold the mutex.
void Server::createGpu() {
    gs::VkContextOptions options;
    options.deviceIndex = settings.deviceIndex;
    try {
        context = std::make_unique<gs::VkContext>(options);
    } catch (const std::exception& e) {
        throw Failure{std::string("No usable Vulkan GPU: ") + e.what()};
    }
    sayLine("GPU: " + context->info.describe());
    engine = std::make_unique<Engine>(*context, log);
    pipeline = std::make_unique<Pipeline>(*engine, log, settings);
}

// The caller must hold the mutex. Before the first job currentJob matches no entry, so nothing is
// refused.
void Server::refuseWhileRunning() const {
    const auto it = jobs.find(currentJob);
    if (it != jobs.end() && it->second.state == "running")
        throw Failure{"A " + it->second.kind + " job is already running (" + it->second.id +
                      "). VexaGrove builds one project at a time; poll it with vexagrove_job_status "
                      "and start this one when it finishes."};
}

// An early check only: the lock is released on return, so start repeats the test under its own
// lock.
void Server::ensureIdle() {
    std::lock_guard lock(mutex);
    refuseWhileRunning();
}

void Server::prepareGpu() {
    std::lock_guard lock(mutex);
    if (!engine) createGpu();
}

// Check, GPU set-up, registration and launch happen under one lock, so two calls cannot both get
// through. A failure to create the GPU objects is thrown before any job is recorded.
Json Server::start(const std::string& kind, const std::string& project, std::function<Json()> work) {
    std::lock_guard lock(mutex);
    refuseWhileRunning();
    // The last job may have ended with its thread unjoined, and assigning over a joinable thread
    // would terminate the program. Joining with the mutex held cannot deadlock: that job is no
    // longer "running", so its thread is past its own use of the lock.
    if (worker.joinable()) worker.join();
    if (!engine) createGpu();

    Job job;
    job.id = newJobId();
    job.kind = kind;
    job.project = project;
    // Stored before the thread starts, because jobBody looks the id up when the work ends.
    jobs[job.id] = job;
    currentJob = job.id;
    sayLine("started " + kind + " job " + job.id + (project.empty() ? "" : " for " + project));
    // Cleared before launch; done afterwards, it could erase the true set by a very quick job.
    workerDone = false;
    worker = std::thread([this, id = job.id, work = std::move(work)] {
        jobBody(id, work);
        workerDone = true;
    });

    Json reply = {
        {"job", job.id}, {"state", "running"}, {"note", "Started. Poll vexagrove_job_status with this job id."}};
    if (!project.empty()) reply["project"] = project;
    return reply;
}

// Runs on the job thread. The work is called without the lock so status requests are answered
// meanwhile, and every exception is turned into a failed state, since one leaving a thread
// function ends the program.
void Server::jobBody(const std::string& id, const std::function<Json()>& work) {
    std::optional<std::string> error;
    Json value;
    try {
        value = work();
    } catch (const Failure& f) {
        error = f.message;
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "the job ended with an unknown error";
    }
    std::lock_guard lock(mutex);
    const auto it = jobs.find(id);
    if (it == jobs.end()) return;
    Job& job = it->second;
    if (error) {
        job.state = "failed";
        job.detail = *error;
    } else {
        job.state = "finished";
        job.detail = detailOf(value);
        job.result = std::move(value);
    }
    sayLine(id + " " + job.state + ": " + job.detail);
}

// Answers both a progress query and a result query. With withResult set on a job that still runs,
// the reply is the plain status; a failed job has no result object, and its reason is in detail.
Json Server::jobStatus(const Json& arguments, bool withResult) {
    const auto id = stringArg(arguments, "job");
    if (!id) throw Failure{"job is required"};
    std::lock_guard lock(mutex);
    const auto it = jobs.find(*id);
    if (it == jobs.end())
        throw Failure{"No job " + *id +
                      ". Jobs live only as long as this server, so one started by an earlier session is gone."};
    const Job& job = it->second;

    Json reply = Json::object();
    reply["job"] = job.id;
    reply["kind"] = job.kind;
    reply["state"] = job.state;
    reply["elapsed_seconds"] = static_cast<int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - job.started).count());
    if (!job.detail.empty()) reply["detail"] = job.detail;
    if (!job.project.empty()) reply["project"] = job.project;

    // The pipeline and engine are shared by all jobs, so their live figures are used only for the
    // running one.
    if (job.state == "running" && pipeline) {
        std::string stage = "starting";
        const Pipeline::ActiveStage active = pipeline->activeStage();
        if (active.active) {
            const StageStatus status = pipeline->stageStatus(active.stage);
            if (active.stage == Stage::Train) {
                stage = "training \xC2\xB7 " + engine->status().message;
            } else {
                stage = (active.stage == Stage::Frames ? "frames \xC2\xB7 " : "sparse \xC2\xB7 ") + status.message;
                // Negative progress means no figure, and the key is left out; 0.425 is reported as
                // 42.
                if (status.progress >= 0) reply["stage_progress"] = static_cast<int>(status.progress * 100.0f);
            }
        }
        reply["stage"] = stage;
        const TrainStatus train = engine->status();
        // Limited to these states so that counters from other states are not shown as current
        // progress.
        if (train.totalSteps > 0 && (train.state == TrainState::Training || train.state == TrainState::Paused)) {
            reply["iteration"] = train.step;
            reply["total_iterations"] = train.totalSteps;
            reply["splats"] = train.splats;
        }
        const int item = batch.currentIndex();
        if (job.kind == "batch" && item >= 0) {
            // The index counts from zero, the reply from one: index 0 of 5 items reads as item 1
            // of 5.
            reply["batch_item"] = item + 1;
            reply["batch_items"] = static_cast<int64_t>(batch.items.size());
            if (pipeline->hasProject()) reply["current_project"] = pipeline->project().path;
        }
    } else if (withResult && job.state != "running" && job.result.is_object()) {
        for (const auto& [key, value] : job.result.items()) reply[key] = value;
    }
    return reply;
}

// Turns the pipeline's callback into a blocking call for the job thread: runs from `first` through
// training, then returns the project's info or throws Failure with the pipeline's message.
Json Server::drive(Stage first) {
    // Shared with the completion callback, so a worker still inside the
    // callback never touches state that drive() has already dropped.
    struct Outcome {
        std::mutex mutex;
        std::string message;
        std::atomic<bool> done{false};
        std::atomic<bool> ok{false};
    };
    auto outcome = std::make_shared<Outcome>();
    pipeline->completion = [outcome](bool ok, const std::string& message) {
        std::lock_guard lock(outcome->mutex);
        outcome->message = message;
        outcome->ok = ok;
        // Set last, so once the loop below sees it, ok and message are already in place.
        outcome->done = true;
    };
    // The callback is installed before run, so even a run that ends at once is noticed.
    if (stopping || !pipeline->run(first, Stage::Train)) {
        pipeline->completion = PipelineCompletion{};
        if (stopping) throw Failure{"Cancelled"};
        throw Failure{"The pipeline could not start."};
    }
    while (!outcome->done) {
        // End of input may have come before the run started; cancel again.
        if (stopping) pipeline->cancel();
        std::this_thread::sleep_for(200ms);
    }
    pipeline->completion = PipelineCompletion{};
    if (outcome->ok) {
        Json info = projectInfo(pipeline->project().path);
        // A .splat an earlier run left is not this run's result.
        if (engine->status().splatPath.empty()) info.erase("splat");
        return info;
    }
    // The callback may still hold this lock just after setting done, so the message is read under
    // it.
    std::lock_guard lock(outcome->mutex);
    throw Failure{outcome->message.empty() ? "the run did not finish" : outcome->message};
}

}  // namespace vexa::mcp
