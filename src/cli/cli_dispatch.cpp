/*
 * Turns the command line into one command and its exit code. runCli answers the simple commands
 * directly and sends `run`, `train`, `import` and `batch` through runProjectCommand, which checks
 * the words, loads the settings and sets up the log, then calls runWithRuntime for the GPU, the
 * project and the run. Refusals are placed as early as possible, so that a bad request leaves
 * little or nothing behind on disk. Code deeper down reports by throwing: OptionRefusal ends as
 * exit code 2, other standard exceptions as 1.
 */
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
#include "capture/ffmpeg_log.h"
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
#include "project/project_lock.h"
#include "project/project_progress.h"
#include "project/settings.h"
#include "scene/media_files.h"
#include "scene/model_search.h"

namespace vexa {

namespace fs = std::filesystem;

namespace {

// A command line refused for what it asks, not for a failure: exit code 2.
struct OptionRefusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Turns the checker's false and message into an exception, so that the functions that build a
// project can refuse with exit code 2 from deep inside.
void requireOptionsApply(const Arguments& args, const std::vector<InputSource>& inputs) {
    std::string error;
    if (!checkOptionsApply(args, inputs, error)) throw OptionRefusal(error);
}

// --kind names what the path is: a video kind a file, images a folder or a photo.
void requireKindFits(const std::string& path, InputKind kind, const std::string& kindText) {
    // With the error_code form, a path that cannot be examined counts as no folder instead of
    // throwing.
    std::error_code ec;
    const bool folder = fs::is_directory(path, ec);
    if (kind != InputKind::Images && folder)
        throw OptionRefusal("--kind " + kindText + " takes a video file, and " + path + " is a folder");
    if (kind == InputKind::Images && !folder && !isImageFile(path))
        throw OptionRefusal("--kind images takes a folder of photos or a photo, and " + path + " is neither");
}

// Usage that was asked for goes to stdout and fails only if it cannot be written; usageError sends
// the same text to stderr with code 2.
int printUsage() { return writeStdout(std::string(cliUsage()) + "\n") ? 0 : 1; }

int usageError(const std::string& message) {
    std::fprintf(stderr, "error: %s\n\n%s\n", message.c_str(), cliUsage());
    return 2;
}

// words[2], if present, names the file to write; without it the text goes to stdout.
int writeInstructions(const std::vector<std::string>& words) {
    const std::string& text = mcpInstructions();
    if (words.size() < 3) return writeStdout(text) ? 0 : 1;
    std::ofstream out(words[2], std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so the test below also catches a write that fails only at this
    // point, such as on a full disk.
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
        std::string text;
        // The number in brackets is the index that --device takes, since deviceExists checks
        // against the same list.
        for (size_t i = 0; i < devices.size(); ++i)
            text += "[" + std::to_string(i) + "] " + devices[i].describe() + "\n";
        return writeStdout(text) ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
}

// With two devices, 0 and 1 pass, while -1 and 2 do not.
bool deviceExists(int32_t index) {
    return index >= 0 && static_cast<size_t>(index) < gs::VkContext::listDevices().size();
}

// Absolute and lexically normal, without a trailing separator: "." and ".."
// name their folders, not entries inside them.
std::string absolutePath(const std::string& path) {
    fs::path normal = fs::absolute(path).lexically_normal();
    // "/data/set/" has an empty last part after normalising and becomes "/data/set". A bare root
    // has no relative part and is left alone, as its separator is the whole path.
    if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
    return normal.string();
}

// True when `command` makes a new project, which has no checkpoint for
// --resume to continue: `run` and `import` always, `train` around a dataset.
bool makesNewProject(const std::string& command, const Arguments& args) {
    if (command == "run" || command == "import") return true;
    const std::string folder = absolutePath(args.positional.front());
    // A folder that is already a project counts as one even if it also holds a model. A folder
    // that is neither gives false here, which leaves the refusal to projectFromFolder and its
    // clearer message.
    return command == "train" && !isProjectDir(folder) && !gs::colmap::findModelDir(folder).empty();
}

// `run`: a new project from the media paths; the run starts at Frames.
Project projectFromMedia(const Arguments& args, const Settings& settings, const std::string& outFolder, LogStore& log) {
    const auto kindValue = args.values.find("--kind");
    std::vector<InputSource> inputs;
    for (const std::string& path : args.positional) {
        std::error_code ec;
        // A missing path is a plain error with exit code 1, not a refused option.
        if (!fs::exists(fs::status(path, ec))) throw std::runtime_error("No such file or folder: " + path);
        const std::string source = absolutePath(path);
        std::vector<InputSource> found;
        // An explicit --kind replaces detection and applies to each path on the command line, so
        // one path that does not fit it stops the whole command.
        if (kindValue != args.values.end()) {
            InputSource input{source, InputKind::Images};
            parseInputKind(kindValue->second, input.kind);
            requireKindFits(source, input.kind, kindValue->second);
            found.push_back(input);
        } else if (isImageFile(source) && fs::is_regular_file(source, ec)) {
            found.push_back({source, InputKind::Images});  // that image alone, not its folder
        } else {
            found = detectInputs(source, settings.ffmpegPath);
        }
        // One path can yield several inputs; they are logged and kept in the order of the command
        // line.
        for (const InputSource& input : found) {
            log.add(LogLevel::Info, "Input: " + input.path + " (" + inputKindLabel(input.kind) + ")");
            inputs.push_back(input);
        }
    }
    // Only an entirely empty result is an error: a path that yields nothing passes as long as
    // another one yields something.
    if (inputs.empty()) throw std::runtime_error("No images or videos in " + args.positional.front());
    // The check needs the detected inputs, so it cannot come earlier, and it must come before
    // create so that a refusal makes no project.
    requireOptionsApply(args, inputs);
    return Project::create(inputs, outFolder, absolutePath(args.positional.front()));
}

// `import` and `train`: an existing project, or a new one around a COLMAP
// dataset. Sets `first` to the stage the run starts at.
Project projectFromFolder(const std::string& command, const Arguments& args, const std::string& outFolder,
                          Stage& first) {
    const std::string folder = absolutePath(args.positional.front());
    if (command == "import") {
        if (isProjectDir(folder))
            throw std::runtime_error(folder +
                                     " is already a VexaGrove project \xE2\x80\x94 use `train` to train it again.");
        std::error_code ec;
        // A model without images/ beside it suggests that the model folder itself was given, for
        // example data/sparse/0 instead of data.
        if (!gs::colmap::findModelDir(folder).empty() && !fs::is_directory(fs::path(folder) / "images", ec))
            throw std::runtime_error("Found a model in " + folder +
                                     " but no images/ beside it. Pass the folder that holds both images/ and the "
                                     "sparse model, not the model folder itself.");
    }
    // The value of --from was checked with the other options.
    first = Stage::Train;
    const auto from = args.values.find("--from");
    if (from != args.values.end())
        first = from->second == "frames" ? Stage::Frames : from->second == "sparse" ? Stage::Sparse : Stage::Train;
    Project project;
    const bool existing = command == "train" && isProjectDir(folder);
    if (existing) {
        project = Project::load(folder);
        // The folder given now is the one in use, in the absolute form that the lock, the log and
        // the messages show.
        project.path = folder;
        // The advice names the stage that comes next on what is on disk.
        const bool noModel = first == Stage::Train && gs::colmap::findModelDir(trainingDatasetDir(project)).empty();
        // Tested before the --from advice below, because a project around an outside dataset is
        // refused --from further down and the advice would lead nowhere.
        if (noModel && !project.externalDataset.empty())
            throw std::runtime_error(folder + " trains the dataset " + project.externalDataset +
                                     ", which has no COLMAP model (images/ + sparse/0).");
        if (noModel)
            throw std::runtime_error(
                folder + (countFrames(project) > 0
                              ? " has no camera solve to train from yet. Add --from sparse to solve the cameras first."
                              : " has no frames and no camera solve to train from yet. Add --from frames to make "
                                "the frames and solve the cameras first."));
    } else if (gs::colmap::findModelDir(folder).empty()) {
        throw std::runtime_error(folder + " is neither a VexaGrove project nor a COLMAP dataset (images/ + sparse/0).");
    }
    // Refused before a project is made around the dataset.
    if (from != args.values.end() && (!existing || !project.externalDataset.empty()))
        throw std::runtime_error("--from needs a VexaGrove project, not a dataset.");
    if (!existing || !project.externalDataset.empty()) {
        std::string error;
        if (!checkOptionsApplyToDataset(args, error)) throw OptionRefusal(error);
    }
    // A new dataset project has no media inputs, so its options are checked against an empty list.
    requireOptionsApply(args, existing ? project.inputs : std::vector<InputSource>{});
    // Comes last, after every check in this function, so that a refused command creates nothing.
    if (!existing) project = Project::createForDataset(folder, outFolder);
    return project;
}

// Everything after the log exists; exceptions leave through the caller, after
// the GPU objects built here are gone.
int runWithRuntime(const std::string& command, const Arguments& args, Settings& settings, LogStore& log) {
    const bool json = args.flags.count("--json") != 0;
    const auto out = args.values.find("--out");
    // Absolute, so that every path the run prints is too.
    const std::string outFolder = out == args.values.end() ? "" : absolutePath(out->second);

    gs::VkContextOptions options;
    const auto device = args.values.find("--device");
    options.deviceIndex = device == args.values.end()
                              ? settings.deviceIndex
                              : static_cast<int32_t>(std::strtol(device->second.c_str(), nullptr, 10));
    // Only an index from the command line is checked here; the one from the settings goes to the
    // context as it is.
    if (device != args.values.end() && !deviceExists(options.deviceIndex)) {
        std::fprintf(stderr, "error: --device %s: there is no such Vulkan device (see `devices`)\n",
                     device->second.c_str());
        return 2;
    }
    // The context, engine and pipeline are built in the order they depend on each other and
    // destroyed in reverse, so none outlives what it refers to. Keep this order when adding
    // objects.
    gs::VkContext context(options);
    log.add(LogLevel::Info, "GPU: " + context.info.describe());
    Engine engine(context, log);
    Pipeline pipeline(engine, log, settings);

    // Ctrl-C while the GPU was being set up: stop before anything is made.
    if (cancelRequested()) {
        std::fputs("error: Cancelled\n", stderr);
        return 130;
    }
    // A batch brings its own list of projects, so it leaves before a single one is made or loaded,
    // locked and saved below.
    if (command == "batch") return runBatchCommand(pipeline, engine, log, args.positional.front(), json);

    Project project;
    // `run` keeps this first stage; the other commands have it set by projectFromFolder.
    Stage first = Stage::Frames;
    if (command == "run")
        project = projectFromMedia(args, settings, outFolder, log);
    else
        project = projectFromFolder(command, args, outFolder, first);
    // Held until the function returns, so it covers the option changes, the save and the whole
    // run.
    const ProjectLock lock(project.path, project.name);

    std::string message;
    if (!applyOptions(args, project, message)) {
        std::fprintf(stderr, "error: %s\n", message.c_str());
        return 2;
    }
    // project.json records the run only once nothing can refuse it.
    pipeline.checkRun(project, first, Stage::Train);
    project.save();
    log.add(LogLevel::Info, "Project: " + project.path);
    // Opened only after the options are applied and saved, so that the pipeline gets the project
    // in its final state.
    pipeline.open(project);
    return drive(pipeline, engine, first, Stage::Train, json);
}

// The checks run from cheap to costly: first the words, then the values, then what does not fit
// the command. All of them return 2 before the settings, the log or the GPU are touched.
int runProjectCommand(const std::vector<std::string>& words) {
    const std::string& command = words[1];
    Arguments args;
    std::string error;
    if (!parseArguments(words, 2, args, error)) return usageError(error);
    // Must stay ahead of the later steps, which take positional.front() without asking whether
    // there is one.
    if (args.positional.empty()) {
        std::fprintf(stderr, "error: %s needs a path\n\n%s\n", command.c_str(), cliUsage());
        return 2;
    }
    // Every value is checked before anything is made on disk.
    if (!checkOptions(args, error)) {
        std::fprintf(stderr, "error: %s\n", error.c_str());
        return 2;
    }
    if (args.values.count("--from") && command != "train") {
        std::fprintf(stderr,
                     "error: --from applies only to `train` on a VexaGrove project; `%s` always runs every stage it "
                     "needs. Leave out --from.\n",
                     command.c_str());
        return 2;
    }
    // The command word alone does not settle this for `train`, so makesNewProject looks at the
    // folder on disk.
    if (args.flags.count("--resume") && makesNewProject(command, args)) {
        std::fprintf(stderr,
                     "error: --resume continues a project's checkpoint, but `%s` makes a new project here, which has "
                     "none. Leave out --resume.\n",
                     command.c_str());
        return 2;
    }

    Settings settings = Settings::load();
    // The two tool paths override the loaded settings in this local copy, which is not saved here.
    if (const auto it = args.values.find("--colmap"); it != args.values.end()) settings.colmapPath = it->second;
    if (const auto it = args.values.find("--ffmpeg"); it != args.values.end()) settings.ffmpegPath = it->second;
    // Quiet mode has to be set before the log is made, because the echo level below is taken from
    // isQuiet(). Stdout is likewise reserved for the JSON before the log can echo its first line.
    setQuiet(args.flags.count("--quiet") != 0);
    if (args.flags.count("--json")) reserveStdoutForJson();
    installCancelSignals();

    LogStore log(5000);
    log.setEcho(true, isQuiet() ? LogLevel::Warning : LogLevel::Info);
    // Declared after the log it points to, so that it is destroyed first and never refers to a log
    // that is gone.
    const FfmpegLogRoute ffmpegLog(&log);
    try {
        return runWithRuntime(command, args, settings, log);
    } catch (const OptionRefusal& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
}

}  // namespace

// Keep this list in step with the branches of runCli: a word added only here still ends there as
// an unknown command. A null word is simply no command.
bool isCliCommand(const char* word) {
    static const char* const commands[] = {"run",    "train", "import",    "batch", "devices",      "help",
                                           "--help", "-h",    "--version", "mcp",   "instructions", "version"};
    if (!word) return false;
    for (const char* command : commands)
        if (std::strcmp(word, command) == 0) return true;
    return false;
}

int runCli(int argc, char** argv) {
    ignoreBrokenPipes();
    guardClosedStdout();
    std::vector<std::string> words;
    // Null entries become empty strings, and the list is padded to two words, so words[1] can be
    // read even when no command was given; that case ends as unknown command ''.
    for (int i = 0; i < argc; ++i) words.push_back(argv[i] ? argv[i] : "");
    if (words.size() < 2) words.resize(2);
    // A reference into `words`, so the vector must not grow after this point.
    const std::string& command = words[1];

    if (command == "help" || command == "--help" || command == "-h") return printUsage();
    // After any command, --help shows the usage instead of doing the command.
    if (isCliCommand(command.c_str()) && asksForHelp(words, 2)) return printUsage();
    if (command == "mcp") return runMcpServer();
    if (command == "instructions") return writeInstructions(words);
    if (command == "version" || command == "--version")
        return writeStdout(std::string("VexaGrove ") + programVersion + " (Vulkan)\n") ? 0 : 1;
    if (command == "devices") return listDevices();
    // The four commands that take a path share one parser and one set of checks, and part ways
    // only in runWithRuntime.
    if (command == "run" || command == "train" || command == "import" || command == "batch")
        return runProjectCommand(words);
    return usageError("unknown command '" + command + "'");
}

}  // namespace vexa
