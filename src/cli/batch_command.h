// The `batch` command: runs a saved queue of projects one after another.
#pragma once

#include <string>

namespace vexa {

class Engine;
class LogStore;
class Pipeline;

// Loads the batch.json at `path` (or in the folder `path`), runs it with
// progress lines and a summary, and returns 0, 1 when an item failed, or 130
// when a signal stopped it. Loader errors are thrown.
int runBatchCommand(Pipeline& pipeline, Engine& engine, LogStore& log, const std::string& path, bool json);

}  // namespace vexa
