#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/log_store.h"
#include "capture/input_detection.h"
#include "cli/batch_command.h"
#include "cli/cli.h"
#include "cli/cli_arguments.h"
#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "cli/cli_signals.h"
#include "cli/cli_usage.h"
#include "cli/mcp.h"
#include "cli/run_driver.h"
#include "gs/vk_context.h"
#include "pipeline/engine.h"
#include "pipeline/pipeline.h"
#include "project/project.h"
#include "project/project_layout.h"
#include "project/settings.h"
#include "scene/model_search.h"

namespace vexa {

namespace fs = std::filesystem;

namespace {

int printUsage() {
    std::printf("%s\n", cliUsage());
    return 0;
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "error: %s\n\n%s\n", message.c_str(), cliUsage());
    return 2;
}

int writeInstructions(const std::vector<std::string>& words) {
    const std::string& text = mcpInstructions();
    if (words.size() < 3) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        return 0;
    }
    std::ofstream out(words[2], std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "error: could not write %s\n", words[2].c_str());
        return 1;
    }
    return 0;
}

int listDevices() {
    try {
        const std::vector<gs::DeviceInfo> devices = gs::VkContext::listDevices();
        for (size_t i = 0; i < devices.size(); ++i)
            std::printf("[%d] %s\n", static_cast<int>(i), devices[i].describe().c_str());
        std::fflush(stdout);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
}

std::string absolutePath(const std::string& path) { return fs::absolute(path).string(); }

// `run`: a new project from the media paths; the run starts at Frames.
Project projectFromMedia(const Arguments& args, const Settings& settings, const std::string& outFolder,
                         LogStore& log) {
    const auto kindValue = args.values.find("--kind");
    std::vector<InputSource> inputs;
    for (const std::string& path : args.positional) {
        std::error_code ec;
        if (!fs::exists(fs::status(path, ec))) throw std::runtime_error("No such file or folder: " + path);
        const std::string source = absolutePath(path);
        std::vector<InputSource> found;
        if (kindValue != args.values.end()) {
            InputSource input{source, InputKind::Images};
            parseInputKind(kindValue->second, input.kind);
            found.push_back(input);
        } else {
            found = detectInputs(source, settings.ffmpegPath);
        }
        for (const InputSource& input : found) {
            log.add(LogLevel::Info, "Input: " + input.path + " (" + inputKindLabel(input.kind) + ")");
            inputs.push_back(input);
        }
    }
    if (inputs.empty()) throw std::runtime_error("No images or videos in " + args.positional.front());
    return Project::create(inputs, outFolder, absolutePath(args.positional.front()));
}

// `import`, `train` and any other word: an existing project, or a new one
// around a COLMAP dataset. Sets `first` to the stage the run starts at.
Project projectFromFolder(const std::string& command, const Arguments& args, const std::string& outFolder,
                          Stage& first) {
    const std::string folder = absolutePath(args.positional.front());
    if (command == "import") {
        if (isProjectDir(folder))
            throw std::runtime_error(folder + " is already a VexaGrove project \xE2\x80\x94 use `train` to train it again.");
        std::error_code ec;
        if (!gs::colmap::findModelDir(folder).empty() && !fs::is_directory(fs::path(folder) / "images", ec))
            throw std::runtime_error("Found a model in " + folder +
                                     " but no images/ beside it. Pass the folder that holds both images/ and the "
                                     "sparse model, not the model folder itself.");
    }
    Project project;
    if (command == "train" && isProjectDir(folder)) {
        project = Project::load(folder);
        project.path = folder;
    } else {
        if (gs::colmap::findModelDir(folder).empty())
            throw std::runtime_error(folder +
                                     " is neither a VexaGrove project nor a COLMAP dataset (images/ + sparse/0).");
        project = Project::createForDataset(folder, outFolder);
    }

    first = Stage::Train;
    const auto from = args.values.find("--from");
    if (from != args.values.end()) {
        if (!project.externalDataset.empty())
            throw std::runtime_error("--from needs a VexaGrove project, not a dataset.");
        if (from->second == "frames")
            first = Stage::Frames;
        else if (from->second == "sparse")
            first = Stage::Sparse;
        else if (from->second == "train")
            first = Stage::Train;
        else
            throw std::runtime_error("--from takes frames, sparse or train.");
    }
    return project;
}

// Everything after the log exists; exceptions leave through the caller, after
// the GPU objects built here are gone.
int runWithRuntime(const std::string& command, const Arguments& args, Settings& settings, LogStore& log) {
    const bool json = args.flags.count("--json") != 0;
    const auto out = args.values.find("--out");
    const std::string outFolder = out == args.values.end() ? "" : out->second;

    gs::VkContextOptions options;
    const auto device = args.values.find("--device");
    options.deviceIndex = device == args.values.end()
                              ? settings.deviceIndex
                              : static_cast<int32_t>(std::strtol(device->second.c_str(), nullptr, 10));
    gs::VkContext context(options);
    log.add(LogLevel::Info, "GPU: " + context.info.describe());
    Engine engine(context, log);
    engine.visualizer = false;
    Pipeline pipeline(engine, log, settings);

    // Ctrl-C while the GPU was being set up: stop before anything is made.
    if (cancelRequested()) {
        std::fputs("error: Cancelled\n", stderr);
        return 130;
    }
    if (command == "batch") return runBatchCommand(pipeline, engine, log, args.positional.front(), json);

    Project project;
    Stage first = Stage::Frames;
    if (command == "run")
        project = projectFromMedia(args, settings, outFolder, log);
    else
        project = projectFromFolder(command, args, outFolder, first);

    std::string message;
    if (!applyOptions(args, project, message)) {
        std::fprintf(stderr, "error: %s\n", message.c_str());
        return 2;
    }
    project.save();
    log.add(LogLevel::Info, "Project: " + project.path);
    pipeline.open(project);
    return drive(pipeline, engine, first, Stage::Train, json);
}

int runProjectCommand(const std::vector<std::string>& words) {
    const std::string& command = words[1];
    Arguments args;
    std::string error;
    if (!parseArguments(words, 2, args, error)) return usageError(error);
    if (args.positional.empty()) {
        std::fprintf(stderr, "error: %s needs a path\n\n%s\n", command.c_str(), cliUsage());
        return 2;
    }

    Settings settings = Settings::load();
    if (const auto it = args.values.find("--colmap"); it != args.values.end()) settings.colmapPath = it->second;
    if (const auto it = args.values.find("--ffmpeg"); it != args.values.end()) settings.ffmpegPath = it->second;
    setQuiet(args.flags.count("--quiet") != 0);
    if (args.flags.count("--json")) reserveStdoutForJson();
    installCancelSignals();

    LogStore log(5000);
    log.setEcho(true, isQuiet() ? LogLevel::Warning : LogLevel::Info);
    try {
        return runWithRuntime(command, args, settings, log);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
}

}  // namespace

bool isCliCommand(const char* word) {
    static const char* const commands[] = {"run", "train",     "import", "batch", "devices",      "help",
                                           "--help", "-h", "--version", "mcp", "instructions", "version"};
    if (!word) return false;
    for (const char* command : commands)
        if (std::strcmp(word, command) == 0) return true;
    return false;
}

int runCli(int argc, char** argv) {
    ignoreBrokenPipes();
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i) words.push_back(argv[i] ? argv[i] : "");
    if (words.size() < 2) words.resize(2);
    const std::string& command = words[1];

    if (command == "help" || command == "--help" || command == "-h") return printUsage();
    if (command == "mcp") return runMcpServer();
    if (command == "instructions") return writeInstructions(words);
    if (command == "version" || command == "--version") {
        std::printf("VexaGrove %s (Vulkan)\n", programVersion);
        return 0;
    }
    if (command == "devices") return listDevices();
    return runProjectCommand(words);
}

}  // namespace vexa
