// VexaGroveCLI as a program: argument vectors against exit code, standard
// output and standard error, without running a pipeline.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/mcp.h"
#include "cli_fixtures.h"
#include "project/project.h"
#include "project/project_layout.h"
#include "project/project_lock.h"
#include "support/checkpoint_file.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using test::ProgramResult;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Starts the built command-line program again and again and compares how it ends and what it
// prints with fixed expectations. The fixture lays out a dataset and three projects at different
// stages in a temporary folder, and tables of Row name them by placeholders such as {project}.
// check() sends a row through run(), which expands the placeholders and keeps the program's
// settings inside that folder, then compares the result. Tests that need an unusual standard
// descriptor or a resource limit fork by themselves, because ChildProgram puts pipes on both
// outputs.
const std::string kProgram = VEXA_CLI_PROGRAM;

// The help output is compared with this golden file byte for byte, so a change to the help text
// needs the same change in the file.
std::string usage() { return readFile(VEXA_CLI_GOLDEN "/usage.txt"); }

// EndsWith is for commands that print status lines, such as the GPU in use, before the error; only
// the tail is then fixed. Exact also proves that nothing came before the error.
enum class Match { Exact, EndsWith };

// Filled by position, so a new field belongs at the end with a default, or the existing rows
// shift. check() expands placeholders in args, out, err and errContains, which lets a table be
// written without knowing the temporary paths.
struct Row {
    std::string name;
    std::vector<std::string> args;
    int code;
    std::string out;  // exact
    std::string err;  // see match
    Match match = Match::Exact;
    // Each part has to occur somewhere in standard error, in addition to the comparison that
    // `match` selects.
    std::vector<std::string> errContains = {};
    test::EnvChanges env = {};
};

// GoogleTest builds a new fixture for each test, so the folder and its projects start fresh there.
// The rows of one table share them, and whatever one row leaves behind is seen by the next.
class CliProgram : public ::testing::Test {
protected:
    TempDir dir;
    std::string dataset, project, mediaProject, framedProject;

    void SetUp() override {
        dataset = test::makeDataset(dir);
        // The project that check() guards: its project.json must read the same before and after a
        // row.
        project = Project::createForDataset(dataset, dir / "projects").path;
        fs::create_directories(dir / "empty");
        // Its only input is an empty folder, so it has neither frames nor a camera solve. Rows use
        // it for the advice to start from frames.
        mediaProject = Project::create({{dir / "empty", InputKind::Images}}, dir / "projects", dir / "empty").path;
        // Frames made, no camera solve yet.
        fs::create_directories(dir / "photos");
        framedProject = Project::create({{dir / "photos", InputKind::Images}}, dir / "projects", dir / "photos").path;
        // The content is no real image. The rows on this project stop at the missing camera solve,
        // so the file only has to exist for the frames to count as made.
        writeFile(fs::path(framedProject) / "frames" / "f00001.jpg", "frame");
        // Rows name this file as plain "clip.mp4", which works because run() starts the program in
        // the temporary folder.
        writeFile(dir / "clip.mp4", "");
        // A FIFO without a writer blocks whoever opens it for reading in the usual way. The row
        // that names it therefore also shows that the program turns it down instead of hanging on
        // it.
        mkfifo((dir / "fifo.mp4").c_str(), 0600);
    }

    // Replaces each placeholder wherever it occurs: "{media}/frames" becomes the media project's
    // path followed by "/frames". Text without placeholders comes back as it was, so plain words
    // can pass through too.
    std::string expand(std::string text) const {
        const std::pair<std::string, std::string> names[] = {{"{tmp}", dir.path().string()},
                                                             {"{project}", project},
                                                             {"{media}", mediaProject},
                                                             {"{dataset}", dataset},
                                                             {"{framed}", framedProject}};
        // The search starts from the beginning after each replacement, so a value must not contain
        // its own key, or the inner loop would not end.
        for (const auto& [key, value] : names)
            for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
        return text;
    }

    // Takes the arguments without the program's own name, which goes in front here. There is no
    // time limit: the call returns when the program has ended and both its outputs are closed.
    ProgramResult run(const std::vector<std::string>& args, test::EnvChanges env = {}) {
        std::vector<std::string> argv = {kProgram};
        for (const std::string& a : args) argv.push_back(expand(a));
        // Points the per-user settings folder into the temporary one, so results do not depend on
        // the settings of whoever runs the tests. Being last in the list, it wins over a row that
        // sets the same name, since the child applies changes in order.
        env.push_back("XDG_CONFIG_HOME=" + (dir / "config"));
        return test::runProgram(argv, env, dir.path().string());
    }

    // Uses EXPECT throughout, so a row that fails is reported under its name and the remaining
    // rows still run.
    void check(const Row& row) {
        SCOPED_TRACE(row.name);
        // Read before the program starts. The comparison at the end catches a refused command that
        // had already stored its settings in the project.
        const std::string before = readFile(fs::path(project) / "project.json");
        const ProgramResult r = run(row.args, row.env);
        EXPECT_EQ(r.exitCode, row.code) << r.err;
        EXPECT_EQ(r.out, expand(row.out));
        const std::string err = expand(row.err);
        if (row.match == Match::Exact) {
            EXPECT_EQ(r.err, err);
        } else {
            // The size test has to come first: with a shorter output the subtraction would wrap
            // around and compare() would throw. With 40 characters printed and 15 expected, the
            // comparison starts at position 25.
            EXPECT_TRUE(r.err.size() >= err.size() && r.err.compare(r.err.size() - err.size(), err.size(), err) == 0)
                << "stderr:\n"
                << r.err << "\nexpected it to end with:\n"
                << err;
        }
        for (const std::string& part : row.errContains)
            EXPECT_NE(r.err.find(expand(part)), std::string::npos) << expand(part) << "\nin:\n" << r.err;
        // Looks at the shared project even when the row works on another one.
        EXPECT_EQ(readFile(fs::path(project) / "project.json"), before) << "project.json changed";
    }
};

TEST_F(CliProgram, AnswersWithoutAGpu) {
    const std::string help = usage();
    // Holds the version number in full, so raising the program's version means changing this line
    // too.
    const std::string version = "VexaGrove 1.1.3 (Vulkan)\n";
    // Taken from the function linked into this test, so the expected text follows the guidance
    // without a second copy to maintain.
    const std::string guide = mcpInstructions();
    // Answers end with 0, a command line that cannot be understood with 2 and the help text after
    // a blank line, and an output file that cannot be written with 1. Order matters for help: "run
    // --help --bogus" answers with help because --help comes first, while "run x --bogus" is an
    // error. `help` and `version` ignore the words after them.
    const Row rows[] = {
        {"no argument", {}, 0, help, ""},
        {"help", {"help", "--bogus"}, 0, help, ""},
        {"-h", {"-h"}, 0, help, ""},
        {"--help", {"--help"}, 0, help, ""},
        {"version", {"version", "extra"}, 0, version, ""},
        {"--version", {"--version"}, 0, version, ""},
        {"instructions", {"instructions"}, 0, guide, ""},
        {"instructions to a file", {"instructions", "{tmp}/guide.txt", "{tmp}/second.txt"}, 0, "", ""},
        {"instructions unwritable",
         {"instructions", "{tmp}/no/such/guide.txt"},
         1,
         "",
         "error: could not write {tmp}/no/such/guide.txt\n"},
        {"unknown option", {"run", "x", "--bogus"}, 2, "", "error: unknown option --bogus\n\n" + help},
        {"lone dashes", {"train", "--", "x"}, 2, "", "error: unknown option --\n\n" + help},
        {"missing value", {"run", "x", "--iterations"}, 2, "", "error: --iterations needs a value\n\n" + help},
        {"missing path", {"train", "--json"}, 2, "", "error: train needs a path\n\n" + help},
        {"other word without path", {"scene.ply"}, 2, "", "error: unknown command 'scene.ply'\n\n" + help},
        {"mistyped command", {"tran", "{project}"}, 2, "", "error: unknown command 'tran'\n\n" + help},
        {"command in capitals", {"TRAIN", "{project}"}, 2, "", "error: unknown command 'TRAIN'\n\n" + help},
        {"help after a command", {"import", "--help"}, 0, help, ""},
        {"-h after the options", {"train", "{project}", "--iterations", "50", "-h"}, 0, help, ""},
        {"help before a bad option", {"run", "--help", "--bogus"}, 0, help, ""},
        {"help after devices", {"devices", "--help"}, 0, help, ""},
        {"-h after instructions", {"instructions", "-h"}, 0, help, ""},
    };
    for (const Row& row : rows) check(row);
    // Checks the file written by the "instructions to a file" row; it must hold the same bytes
    // that the command prints without a path.
    EXPECT_EQ(readFile(dir / "guide.txt"), guide);
    // Only the first path is used; the second word of that row must not become a file.
    EXPECT_FALSE(fs::exists(dir / "second.txt"));
    // "instructions -h" has to print help. Had -h been taken as the output path, a file of that
    // name would now lie in the working folder.
    EXPECT_FALSE(fs::exists(dir / "-h"));
}

// Each command here is wrong in its options or in what it names, and has to stop with its own
// message before any stage runs.
TEST_F(CliProgram, RefusesBeforeRunning) {
    const std::string help = usage();
    // Code 2 stands for an option or value that does not fit the command, code 1 for an input,
    // project or machine that cannot serve it. Some rows hold two mistakes on purpose to fix which
    // is reported: with a bad --kind and a bad --mapper, the message is about --mapper. In "-h as
    // a value" the word after --out is its value, so the missing path is reported and no help
    // appears. The {media} and {framed} rows differ in the stage they advise: frames for the
    // first, sparse for the second.
    const Row rows[] = {
        {"no such path",
         {"run", "{tmp}/missing"},
         1,
         "",
         "error: No such file or folder: {tmp}/missing\n",
         Match::EndsWith,
         {"GPU: "}},
        {"FIFO named like a video",
         {"run", "{tmp}/fifo.mp4"},
         1,
         "",
         "error: No images or videos in {tmp}/fifo.mp4\n",
         Match::EndsWith},
        {"quiet error", {"run", "{tmp}/missing", "--quiet"}, 1, "", "error: No such file or folder: {tmp}/missing\n"},
        {"-h as a value",
         {"run", "{tmp}/missing", "--out", "-h", "--quiet"},
         1,
         "",
         "error: No such file or folder: {tmp}/missing\n"},
        {"empty --out", {"run", "{tmp}/empty", "--out", ""}, 2, "", "error: --out takes a folder, not an empty word\n"},
        {"second path missing",
         {"run", "{tmp}/empty", "{tmp}/gone"},
         1,
         "",
         "error: No such file or folder: {tmp}/gone\n",
         Match::EndsWith,
         {"Input: {tmp}/empty (Image folder)"}},
        {"bad kind",
         {"run", "clip.mp4", "--kind", "bogus"},
         2,
         "",
         "error: --kind takes images, video, video360 or dualfisheye\n"},
        {"settings before kind",
         {"run", "clip.mp4", "--kind", "bogus", "--mapper", "x"},
         2,
         "",
         "error: --mapper takes incremental or global\n"},
        {"import a project",
         {"import", "{project}"},
         1,
         "",
         "error: {project} is already a VexaGrove project \xE2\x80\x94 use `train` to train it again.\n",
         Match::EndsWith},
        {"import sparse/0",
         {"import", "{dataset}/sparse/0"},
         1,
         "",
         "error: Found a model in {dataset}/sparse/0 but no images/ beside it. Pass the folder that holds both "
         "images/ and the sparse model, not the model folder itself.\n",
         Match::EndsWith},
        {"neither",
         {"train", "{tmp}/empty"},
         1,
         "",
         "error: {tmp}/empty is neither a VexaGrove project nor a COLMAP dataset (images/ + sparse/0).\n",
         Match::EndsWith},
        {"bad --from",
         {"train", "{media}", "--from", "later"},
         2,
         "",
         "error: --from takes frames, sparse or train.\n"},
        // The advice names the stage that comes next: no frames yet here.
        {"no frames yet",
         {"train", "{media}"},
         1,
         "",
         "error: {media} has no frames and no camera solve to train from yet. Add --from frames to make the frames "
         "and solve the cameras first.\n",
         Match::EndsWith},
        {"repeated value option",
         {"train", "{project}", "--iterations", "5", "--iterations", "40"},
         2,
         "",
         "error: --iterations is given more than once; give it once\n\n" + help},
        {"--from on run",
         {"run", "{tmp}/empty", "--from", "sparse"},
         2,
         "",
         "error: --from applies only to `train` on a VexaGrove project; `run` always runs every stage it needs. Leave "
         "out --from.\n"},
        {"--frames on photos",
         {"train", "{media}", "--frames", "3", "--from", "frames"},
         2,
         "",
         "error: --frames sets how many frames a video gives, and there is no video among the inputs here (photos "
         "are all taken)\n",
         Match::EndsWith},
        {"--frames on a dataset",
         {"train", "{project}", "--frames", "3"},
         2,
         "",
         "error: --frames sets how many frames a video gives, and there is no video among the inputs here (photos "
         "are all taken)\n",
         Match::EndsWith},
        {"--kind on an import",
         {"import", "{dataset}", "--kind", "images"},
         2,
         "",
         "error: --kind applies to making frames and solving cameras, and a COLMAP dataset brings its own. Leave out "
         "--kind.\n",
         Match::EndsWith},
        {"--max-dimension on an import",
         {"import", "{dataset}", "--max-dimension", "800"},
         2,
         "",
         "error: --max-dimension applies to making frames and solving cameras, and a COLMAP dataset brings its own. "
         "Leave out --max-dimension.\n",
         Match::EndsWith},
        {"--matcher on an imported dataset",
         {"train", "{project}", "--matcher", "sequential"},
         2,
         "",
         "error: --matcher applies to making frames and solving cameras, and a COLMAP dataset brings its own. Leave "
         "out --matcher.\n",
         Match::EndsWith},
        {"--camera-model on a dataset",
         {"train", "{dataset}", "--camera-model", "PINHOLE"},
         2,
         "",
         "error: --camera-model applies to making frames and solving cameras, and a COLMAP dataset brings its own. "
         "Leave out --camera-model.\n",
         Match::EndsWith},
        {"--fisheye-fov on photos",
         {"train", "{media}", "--fisheye-fov", "200", "--from", "frames"},
         2,
         "",
         "error: --fisheye-fov applies to the lenses of a dual-fisheye video, and there is none among the inputs "
         "here\n",
         Match::EndsWith},
        {"no camera solve yet",
         {"train", "{framed}"},
         1,
         "",
         "error: {framed} has no camera solve to train from yet. Add --from sparse to solve the cameras first.\n",
         Match::EndsWith},
        {"bad technique",
         {"train", "{project}", "--technique", "turbo"},
         2,
         "",
         "error: unknown technique 'turbo' (vanilla or mcmc)\n",
         Match::EndsWith},
        {"bad mapper",
         {"train", "{project}", "--mapper", "GLOBAL"},
         2,
         "",
         "error: --mapper takes incremental or global\n",
         Match::EndsWith},
        {"bad matcher",
         {"train", "{project}", "--mapper", "global", "--matcher", "bogus"},
         2,
         "",
         "error: unknown matcher 'bogus'\n",
         Match::EndsWith},
        {"SH degree",
         {"train", "{project}", "--sh", "4"},
         2,
         "",
         "error: --sh takes an SH degree from 0 to 3\n",
         Match::EndsWith},
        {"negative budget",
         {"train", "{project}", "--budget", "-1"},
         2,
         "",
         "error: --budget cannot be negative (0 = automatic for MCMC, unlimited for Vanilla)\n",
         Match::EndsWith},
        {"negative resolution",
         {"train", "{project}", "--resolution", "-5"},
         2,
         "",
         "error: --resolution takes 0 (native size) or a number of pixels\n",
         Match::EndsWith},
        {"downscales",
         {"train", "{project}", "--downscales", "99"},
         2,
         "",
         "error: --downscales takes 0 to 8 coarse-to-fine levels\n",
         Match::EndsWith},
        {"tiny frames",
         {"train", "{project}", "--max-dimension", "8"},
         2,
         "",
         "error: --max-dimension takes 0 (native size) or at least 16 pixels\n",
         Match::EndsWith},
        {"resume a new run",
         {"run", "{tmp}/empty", "--resume"},
         2,
         "",
         "error: --resume continues a project's checkpoint, but `run` makes a new project here, which has none. "
         "Leave out --resume.\n"},
        {"resume a new import",
         {"import", "{dataset}", "--resume", "--quiet"},
         2,
         "",
         "error: --resume continues a project's checkpoint, but `import` makes a new project here, which has none. "
         "Leave out --resume.\n"},
        {"resume a dataset",
         {"train", "{dataset}", "--resume"},
         2,
         "",
         "error: --resume continues a project's checkpoint, but `train` makes a new project here, which has none. "
         "Leave out --resume.\n"},
        {"resume and fresh",
         {"train", "{project}", "--resume", "--fresh"},
         2,
         "",
         "error: --resume continues the checkpoint and --fresh starts over: give one of them, not both\n"},
        {"iterations not a number",
         {"train", "{project}", "--iterations", "abc"},
         2,
         "",
         "error: --iterations takes a whole number, not 'abc'\n"},
        {"device not a number",
         {"train", "{project}", "--device", "abc"},
         2,
         "",
         "error: --device takes a device number from `devices`, not 'abc'\n"},
        {"device out of range",
         {"train", "{project}", "--device", "99"},
         2,
         "",
         "error: --device 99: there is no such Vulkan device (see `devices`)\n",
         Match::EndsWith},
        {"no COLMAP there",
         {"train", "{project}", "--colmap", "{tmp}/empty"},
         2,
         "",
         "error: --colmap names no COLMAP program: {tmp}/empty\n"},
        {"no Vulkan driver",
         {"train", "{project}"},
         1,
         "",
         "",
         Match::EndsWith,
         {"error: "},
         {"VK_ICD_FILENAMES={tmp}/no-such-driver.json", "-VK_DRIVER_FILES", "-VK_ADD_DRIVER_FILES"}},
    };
    for (const Row& row : rows) check(row);
}

// A project whose dataset lost its model (or names "/") says so, not which
// stage to run first.
TEST_F(CliProgram, ADatasetWithoutAModelIsNamed) {
    // Kept in a folder of its own, so the shared project that check() compares stays as SetUp made
    // it.
    Project rooted = Project::createForDataset(dataset, dir / "rooted");
    // The root folder stands in for a dataset whose model has gone. It has to be saved, because
    // the program reads the project from disk in another process.
    rooted.externalDataset = "/";
    rooted.save();
    // The path is joined in directly, since expand() has no placeholder for this project.
    check({"dataset /",
           {"train", rooted.path},
           1,
           "",
           "error: " + rooted.path + " trains the dataset /, which has no COLMAP model (images/ + sparse/0).\n",
           Match::EndsWith});
}

// A resume the checkpoint cannot serve is refused before project.json takes
// the run's settings (check() compares it).
TEST_F(CliProgram, RefusedResumeLeavesTheProjectFile) {
    // Puts a checkpoint at step 100, trained with Vanilla, where the program looks for it. The
    // rows below are refused by comparing their options with these values.
    test::writeCheckpoint(checkpointPath(project), 100, gs::Technique::Vanilla);
    // The first two rows ask for 500 iterations, more than the 100 already done, so the technique
    // or the SH degree is the only thing left to refuse. The last row matches the technique and
    // asks for exactly 100, which leaves no step to run.
    const Row rows[] = {
        {"another technique",
         {"train", "{project}", "--resume", "--iterations", "500", "--technique", "mcmc", "--no-eval"},
         1,
         "",
         "error: Cannot continue from output/checkpoint.vexa: it was trained with Vanilla. Continue it with that "
         "technique, or train from the start.\n",
         Match::EndsWith},
        {"another SH degree",
         {"train", "{project}", "--resume", "--iterations", "500", "--technique", "vanilla", "--sh", "1"},
         1,
         "",
         "error: Cannot continue from output/checkpoint.vexa: it was trained with SH degree 3. Continue it with that "
         "degree, or train from the start.\n",
         Match::EndsWith},
        {"no steps left",
         {"train", "{project}", "--resume", "--iterations", "100", "--technique", "vanilla"},
         1,
         "",
         "error: The checkpoint is already at step 100. Set more iterations than that to continue training it.\n",
         Match::EndsWith},
    };
    for (const Row& row : rows) check(row);
}

// Another run holds the project: refused by name before anything is written.
TEST_F(CliProgram, ProjectInUseRefusesASecondRun) {
    // A named local instead of a temporary, so the lock exists for the whole of check() while the
    // child process tries to use the same project.
    const ProjectLock held(project, "capture");
    check({"train while another run holds it",
           {"train", "{project}", "--iterations", "50"},
           1,
           "",
           "error: The project capture ({project}) is in use by another VexaGrove run; wait for it to finish and "
           "try again.\n",
           Match::EndsWith});
}

// A result that cannot be written is a failure: standard output on a full
// device, or closed before the program started.
TEST_F(CliProgram, UnwritableStandardOutputFails) {
    // A batch without items gives the batch command a result to print with no work to do, so the
    // failing output is all that is tested.
    writeFile(dir / "batch/batch.json", R"({"items": []})");
    // Each of these commands writes its result to standard output, so each has to notice the
    // failure and end with 1, even when nothing else went wrong.
    const std::vector<std::string> commands[] = {
        {"help"}, {"version"}, {"instructions"}, {"devices"}, {"batch", "{tmp}/batch", "--json"}};
    for (const bool closed : {false, true}) {
        for (const auto& words : commands) {
            SCOPED_TRACE(words[0] + (closed ? " to a closed output" : " to /dev/full"));
            // The words are all expanded before any pointer is taken. Adding to the vector later
            // could move the strings and leave the pointers dangling.
            std::vector<std::string> argv = {kProgram};
            for (const std::string& word : words) argv.push_back(expand(word));
            std::vector<char*> pointers;
            for (std::string& word : argv) pointers.push_back(word.data());
            pointers.push_back(nullptr);
            const fs::path err = dir / "err.txt";
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // Opened before descriptor 1 is closed: open() returns the lowest free number, so
                // in the other order the error file itself would become standard output. O_TRUNC
                // clears what the previous command wrote, since the loops use one file.
                const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                dup2(errFd, 2);
                if (closed) {
                    close(1);
                } else {
                    // Every write to /dev/full fails as if the disk were full, while opening it
                    // succeeds.
                    const int full = open("/dev/full", O_WRONLY);
                    dup2(full, 1);
                }
                // This test does not go through run(), so it has to redirect the settings folder
                // itself.
                setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
                execv(kProgram.c_str(), pointers.data());
                _exit(127);
            }
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            // Both halves are needed: the exit status has a meaning only when the program ended by
            // itself and not by a signal.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
            const std::string written = readFile(err);
            EXPECT_NE(written.find("error: could not write the result to standard output\n"), std::string::npos)
                << written;
        }
    }
}

// "--json" after "--out" is the output folder, not the switch; "-" is a
// folder too. Either is taken from the working folder, and the project's
// path is shown whole.
TEST_F(CliProgram, OutTakesTheNextWordWhateverItIs) {
    for (const std::string out : {"--json", "-"}) {
        SCOPED_TRACE(out);
        // The folder is given as a bare word, so it lands in the working folder, which run() sets
        // to the temporary one. The exit code is left out of the checks: what counts is where the
        // project was made and how it is named.
        const ProgramResult r = run({"run", "{tmp}/empty", "--out", out, "--kind", "images"});
        EXPECT_EQ(r.out, "");
        // The project folder takes its name from the input folder, "empty", with "_vexagrove"
        // added.
        const fs::path project = dir.path() / out / "empty_vexagrove";
        EXPECT_TRUE(fs::is_regular_file(project / "project.json")) << r.err;
        // The path has to be printed from the root although --out was relative. The line break in
        // the expected text makes sure that nothing follows the path.
        EXPECT_NE(r.err.find("Project: " + project.string() + "\n"), std::string::npos) << r.err;
    }
}

// A refused command leaves no project folder behind.
TEST_F(CliProgram, RefusalMakesNoProjectFolder) {
    // The rows name the same output folder, which does not exist at the start. They mix bad
    // values, options that do not fit the input, and inputs that belong to a project; whatever the
    // reason, the refusal must come before the folder is created.
    const std::vector<std::vector<std::string>> rows = {
        {"run", "{tmp}/empty", "--out", "{tmp}/made", "--sh", "9"},
        {"run", "{tmp}/empty", "--out", "{tmp}/made", "--max-dimension", "5"},
        {"run", "{tmp}/empty", "--out", "{tmp}/made", "--technique", "bogus"},
        {"import", "{dataset}", "--out", "{tmp}/made", "--frames", "-5"},
        {"train", "{dataset}", "--out", "{tmp}/made", "--from", "sparse"},
        {"train", "{dataset}", "--out", "{tmp}/made", "--device", "99"},
        {"import", "{dataset}", "--out", "{tmp}/made", "--resume"},
        {"train", "{dataset}", "--out", "{tmp}/made", "--resume"},
        {"run", "{tmp}/empty", "--out", "{tmp}/made", "--kind", "video"},
        {"run", "{tmp}/empty", "--out", "{tmp}/made", "--frames", "3"},
        {"run", "{tmp}/empty", "--out", "{tmp}/made", "--from", "sparse"},
        {"run", "{media}", "--out", "{tmp}/made"},
        {"run", "{media}/frames", "--out", "{tmp}/made"},
    };
    for (const std::vector<std::string>& args : rows) {
        SCOPED_TRACE(args.back());
        const ProgramResult r = run(args);
        EXPECT_NE(r.exitCode, 0);
        // Checked after each row, so the first failure points at the command that made the folder.
        // Later rows would then fail as well, because nothing removes it in between.
        EXPECT_FALSE(fs::exists(dir.path() / "made")) << r.err;
    }
    // The loop only asks for some failure. The runs from here on repeat a few of its cases to fix
    // the exit code and the message too.
    const ProgramResult r = run({"train", "{dataset}", "--from", "sparse", "--out", "{tmp}/made"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("error: --from needs a VexaGrove project, not a dataset.\n"), std::string::npos) << r.err;
    const ProgramResult kind = run({"run", "{tmp}/empty", "--out", "{tmp}/made", "--kind", "video"});
    EXPECT_EQ(kind.exitCode, 2);
    // The folder is named in the message, so the text is put together with expand() to get the
    // same path.
    EXPECT_NE(kind.err.find("error: --kind video takes a video file, and " + expand("{tmp}/empty") + " is a folder\n"),
              std::string::npos)
        << kind.err;
    const ProgramResult own = run({"run", "{media}", "--out", "{tmp}/made"});
    EXPECT_EQ(own.exitCode, 1);
    // Here the input is the project folder itself, so the same path appears twice. The expected
    // text stops in the middle of the message; find() accepts whatever follows.
    EXPECT_NE(own.err.find("error: The input " + mediaProject + " is, or lies inside, the VexaGrove project " +
                           mediaProject + ". Name photos or videos outside any project"),
              std::string::npos)
        << own.err;
    // A link into a project is resolved before the check.
    fs::create_directory_symlink(fs::path(mediaProject) / "frames", dir.path() / "into-media");
    const ProgramResult linked = run({"run", "{tmp}/into-media", "--out", "{tmp}/made"});
    EXPECT_EQ(linked.exitCode, 1);
    // Starts after the input's name, which leaves open how the program spells the linked path. The
    // project must still be named by its real folder.
    EXPECT_NE(linked.err.find(" is, or lies inside, the VexaGrove project " + mediaProject + ". Name photos"),
              std::string::npos)
        << linked.err;
    // Covers the four runs after the loop, whose checks look only at the code and the message.
    EXPECT_FALSE(fs::exists(dir.path() / "made"));
}

// A reader that went away makes writes fail; it does not kill the program.
TEST_F(CliProgram, ClosedStandardOutputIsNoSignal) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Closed before the fork, so neither process holds a read end. A write to such a pipe raises
    // SIGPIPE, which kills a program that leaves the signal at its default.
    close(fds[0]);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(fds[1], 1);
        // execl takes a variable argument list and finds its end by a null pointer, which is why
        // the last argument is cast to a pointer type.
        execl(kProgram.c_str(), kProgram.c_str(), "instructions", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A program killed by SIGPIPE fails here. The exit code itself is left open; only the way the
    // program ended is tested.
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
}

// The MCP server started with standard descriptors closed reads the end of
// its input at once and exits.
TEST_F(CliProgram, McpWithClosedStandardDescriptorsExits) {
    // Descriptor 0 is in every row, since the server can only see the end of its input at once
    // when its input is closed. The other numbers vary because the system gives the lowest free
    // number to the next file opened, so a file or socket could end up in the place of an output.
    const std::vector<std::vector<int>> rows = {{0}, {0, 1}, {0, 2}, {0, 1, 2}};
    for (const std::vector<int>& closed : rows) {
        SCOPED_TRACE("closed: " + std::to_string(closed.size()) + " from 0");
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
            // Closed last, just before the program is replaced, so it starts with the numbers
            // really free and not pointing at /dev/null.
            for (const int fd : closed) close(fd);
            execl(kProgram.c_str(), kProgram.c_str(), "mcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        pid_t ended = 0;
        // waitpid with WNOHANG returns 0 while the child runs, so the loop goes on only for that
        // value. 200 rounds of 50 ms make the 10 s named in the failure.
        for (int k = 0; k < 200 && (ended = waitpid(pid, &status, WNOHANG)) == 0; ++k) usleep(50000);
        if (ended == 0) {
            // A server that hangs is killed and reaped, so it neither outlives the test nor stays
            // as a zombie, and the next row still gets its turn.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "still running after 10 s";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
}

// A file-size limit makes the write fail with a message, not kill the program.
TEST_F(CliProgram, FileSizeLimitIsAnError) {
    const std::string target = (dir.path() / "guide.txt").string();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // 512 bytes as both the soft and the hard limit. The guidance has to be longer than that
        // for the write to fail.
        const rlimit limit{512, 512};
        // Set in the child after the fork, so the test process keeps its own limit; execl carries
        // this one over to the program. Going past it raises SIGXFSZ, which ends a process that
        // leaves the signal at its default.
        setrlimit(RLIMIT_FSIZE, &limit);
        const int quiet = open("/dev/null", O_WRONLY);
        // Hides the message from the test's own output; this test looks at the exit code alone.
        dup2(quiet, 2);
        execl(kProgram.c_str(), kProgram.c_str(), "instructions", target.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Fatal on purpose: the exit status read in the next check means nothing if a signal ended the
    // program.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

// Needs at least one Vulkan device on the machine, since the list must not be empty. The extra
// option is ignored, as it is after `help`.
TEST_F(CliProgram, ListsDevices) {
    const ProgramResult r = run({"devices", "--bogus"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Stops here on empty output, because back() further down must not be called on an empty
    // string.
    ASSERT_FALSE(r.out.empty());
    // Searching backwards from position 0 can match only at the start, so this tests that the list
    // begins with device 0 without scanning the rest.
    EXPECT_EQ(r.out.rfind("[0] ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" \xE2\x80\x94 Vulkan "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
}

// The programs' folder holds the files the desktop's About and AI-assistant
// windows point to: the guidance as `instructions` prints it, and the notices
// of the system packages the programs use.
TEST_F(CliProgram, FilesBesideThePrograms) {
    // Taken from the program's path, so the test reads the files that were put beside this very
    // build.
    const fs::path folder = fs::path(kProgram).parent_path();
    EXPECT_EQ(readFile((folder / "AI-INSTRUCTIONS.txt").string()), mcpInstructions());
    const std::string notices = readFile((folder / "Licenses.txt").string());
    // These are the full package names as the notices spell them, some with a version inside, such
    // as libavcodec59. Moving to a system with other package versions means changing this list
    // along with the notices.
    for (const std::string package :
         {"libglfw3", "libvulkan1", "libavcodec59", "libc6", "nlohmann-json3-dev", "libimgui-dev", "colmap"}) {
        // The space after the name ends the match, so "libc6" is not satisfied by a heading for a
        // longer name that starts the same way.
        const size_t at = notices.find("==================== " + package + " ");
        // Fatal because the next search starts from this position, which has to be a real one.
        ASSERT_NE(at, std::string::npos) << package;
        EXPECT_NE(notices.find("Copyright", at), std::string::npos) << package;
    }
    // Dear ImGui is compiled in from its static library and example sources.
    const size_t imgui = notices.find("==================== libimgui-dev ");
    ASSERT_NE(imgui, std::string::npos);
    EXPECT_NE(notices.find("Omar Cornut", imgui), std::string::npos);
    EXPECT_NE(notices.find("License: Expat", imgui), std::string::npos);
}

}  // namespace
}  // namespace vexa
