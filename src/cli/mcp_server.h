// The MCP server's state and what its source files share: the user-facing
// error, the job record, the reply builders, the argument readers, the tool
// catalogue and the training-log resources.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/log_store.h"
#include "capture/ffmpeg_log.h"
#include "pipeline/batch_queue.h"
#include "pipeline/pipeline.h"
#include "project/settings.h"
#include "train/technique.h"

namespace vexa {

class Engine;
namespace gs {
class VkContext;
}

namespace mcp {

using Json = nlohmann::json;

// A sentence for the assistant. Deliberately not a std::exception: every
// handler that reports it catches it by name, before std::exception.
struct Failure {
    std::string message;
};

// One job started by this server process.
struct Job {
    std::string id;
    std::string kind;     // "run", "import", "train" or "batch"
    std::string project;  // the project folder, or a batch's destination
    std::string state = "running";
    std::string detail;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    Json result = Json::object();
};

// The two reply shapes of JSON-RPC 2.0.
Json rpcResult(const Json& id, Json result);
Json rpcError(const Json& id, int code, const std::string& message);

// Writes "[vexagrove] <text>" as one line on standard error and flushes it.
void sayLine(const std::string& text);

// The ten tool definitions answered to tools/list.
Json toolList();

// Argument readers shared by the tools. An `arguments` value that is not an
// object counts as an object without keys, and a key given as null counts
// as not given.
// Throws Failure "Unknown argument: <key> (<tool> takes <keys>)" for the
// first key the tool's catalogue entry does not declare, then "<key> must be
// <type>" for the first argument that is not of the JSON type it declares.
void checkArguments(const std::string& tool, const Json& arguments);
bool boolArg(const Json& arguments, const std::string& key);
std::optional<std::string> stringArg(const Json& arguments, const std::string& key);
// A whole number within the limit the command line applies to the setting
// `block`.`field`; throws Failure "<key> <rule>" outside it.
std::optional<int32_t> settingArg(const Json& arguments, const std::string& key, const char* block, const char* field);
std::optional<int32_t> iterationsArg(const Json& arguments);
// Throws Failure for a technique name that is not accepted.
std::optional<gs::Technique> techniqueArg(const Json& arguments);
// An absolute, normalised path; throws Failure "<key> is required".
std::string pathArg(const Json& arguments, const std::string& key);
// The folder holds a COLMAP model, or an image or video file at its top level.
bool hasCapture(const std::string& folder);

// file:// URIs of training logs.
std::string fileUri(const std::string& path);
std::string pathFromUri(const std::string& text);
// Largest training.log that resources/read returns.
inline constexpr uint64_t kMaxLogBytes = 16ull << 20;
// The result of resources/list.
Json listResources(const Json& params);
// The "contents" array of resources/read; throws Failure.
Json readResource(const Json& params);

// The server: preferences, log, GPU objects made by the first job, the batch
// queue and the job table. Only the main thread calls its methods, apart
// from the job thread body and drive().
class Server {
public:
    Server();
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // One JSON-RPC message; returns the reply, or null when none is due.
    Json handle(const Json& message);
    // Asks a running job to stop and joins its thread. A job still running
    // after a grace period has its child processes ended; one that still
    // does not end ends the process.
    void stopJob();

    Json callTool(const std::string& name, const Json& arguments);

    // Job model. Throws Failure while a job runs, before a build tool
    // touches the disk.
    void ensureIdle();
    // Makes the GPU objects the first job needs; throws Failure without
    // them, before a build tool touches the disk.
    void prepareGpu();
    Json start(const std::string& kind, const std::string& project, std::function<Json()> work);
    Json jobStatus(const Json& arguments, bool withResult);
    // Runs the open project from `first` to training; returns its summary.
    Json drive(Stage first);

    // Batches.
    Json createBatch(const Json& arguments);
    Json batchJob();

    Settings settings;
    LogStore log{5000};
    FfmpegLogRoute ffmpegLog{&log};  // library messages join the log
    std::unique_ptr<gs::VkContext> context;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<Pipeline> pipeline;
    BatchQueue batch;
    std::mutex mutex;
    std::map<std::string, Job> jobs;
    std::string currentJob;
    std::thread worker;
    std::atomic<bool> workerDone{true};  // the job thread has finished its body
    // Set at end of input: a job that has not started its run yet must not.
    std::atomic<bool> stopping{false};

private:
    Json runCapture(const Json& arguments);
    Json runImport(const Json& arguments);
    Json runTrain(const Json& arguments);
    Json runBatch(const Json& arguments);
    Json listProjects(const Json& arguments);
    Json callToolJson(const Json& params);
    void createGpu();
    // ensureIdle() for a caller that holds `mutex`.
    void refuseWhileRunning() const;
    void jobBody(const std::string& id, const std::function<Json()>& work);
    // Waits until the job thread is done, past `limit` while training runs.
    bool jobEndsWithin(std::chrono::milliseconds limit);
};

}  // namespace mcp
}  // namespace vexa
