// Option parsing and the mapping of options onto project settings.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "cli/cli_arguments.h"
#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "cli_process.h"
#include "project/project.h"

namespace vexa {
namespace {

// Checks the command line in three stages without starting the program: words to Arguments,
// Arguments to Project settings, and the check that comes before a project is made. Most tests are
// tables whose rows give the words, the verdict and the exact message, so a changed wording fails
// here too. parse() serves the later stages: it puts a program name and a command in front of the
// words, starts parsing at index 2 behind them, and expects success, so a row for those stages
// must be well formed. The last test covers the progress text.
Arguments parse(const std::vector<std::string>& words) {
    std::vector<std::string> all = {"VexaGroveCLI", "train"};
    all.insert(all.end(), words.begin(), words.end());
    Arguments args;
    std::string error;
    EXPECT_TRUE(parseArguments(all, 2, args, error)) << error;
    return args;
}

// Covers the shape of the command line alone: which words are options, which take a value, and
// what may be repeated. Whether a value makes sense is left to the later stages.
TEST(CliArguments, Grammar) {
    struct Row {
        std::vector<std::string> words;
        bool ok;
        std::string error;
        std::vector<std::string> positional;
        std::map<std::string, std::string> values;
        std::vector<std::string> flags;
    };
    // Words with a single dash, such as "-h", are positional; a leading "--" makes an option. An
    // option with a value takes the next word whatever it looks like, so "--out --json x" stores
    // "--json" as the value and leaves x positional. Repeating such an option is refused even with
    // an equal value, while a repeated flag counts once.
    const Row rows[] = {
        {{"a", "-", "-h", "b"}, true, "", {"a", "-", "-h", "b"}, {}, {}},
        {{"--out", "--json", "x"}, true, "", {"x"}, {{"--out", "--json"}}, {}},
        {{"--technique", "mcmc", "--technique", "vanilla", "p"},
         false,
         "--technique is given more than once; give it once",
         {},
         {},
         {}},
        {{"--out", "a", "p", "--out", "b"}, false, "--out is given more than once; give it once", {}, {}, {}},
        {{"--iterations", "5", "--iterations", "5"},
         false,
         "--iterations is given more than once; give it once",
         {},
         {},
         {}},
        {{"a", "b", "--json", "a"}, true, "", {"a", "b", "a"}, {}, {"--json"}},
        {{"p", "--json", "--quiet", "--json"}, true, "", {"p"}, {}, {"--json", "--quiet"}},
        {{"p", "--iterations"}, false, "--iterations needs a value", {}, {}, {}},
        {{"p", "--bogus", "x"}, false, "unknown option --bogus", {}, {}, {}},
        {{"--"}, false, "unknown option --", {}, {}, {}},
        {{"--JSON"}, false, "unknown option --JSON", {}, {}, {}},
    };
    for (const Row& row : rows) {
        std::vector<std::string> all = {"prog", "run"};
        all.insert(all.end(), row.words.begin(), row.words.end());
        Arguments args;
        std::string error;
        // Takes the first word as the label, so a row in this table needs at least one word.
        SCOPED_TRACE(row.words.front());
        ASSERT_EQ(parseArguments(all, 2, args, error), row.ok);
        // For a refused row just the message is compared; what the parser had stored up to then is
        // not part of the contract tested here.
        if (!row.ok) {
            EXPECT_EQ(error, row.error);
            continue;
        }
        EXPECT_EQ(args.positional, row.positional);
        EXPECT_EQ(args.values, row.values);
        std::vector<std::string> flags;
        // The names are gathered in the container's own order, and a row has to list its flags in
        // that order.
        for (const auto& [name, on] : args.flags) flags.push_back(name);
        EXPECT_EQ(flags, row.flags);
    }
}

// One row per option behaviour: the words, whether they are accepted, the
// message when not, and a check of the resulting project.
struct OptionRow {
    std::vector<std::string> words;
    bool ok;
    std::string error;
    // Called for accepted rows alone, which is why refused rows can leave it null.
    std::function<bool(const Project&)> check;
};

TEST(CliOptions, ApplyRows) {
    // Captured by reference in the rows which expect that nothing changed, so they follow the
    // defaults instead of repeating their numbers.
    const Project defaults;
    // The end of the message shared by the refused camera models; the rows put the option name in
    // front.
    const std::string kModels =
        "takes a COLMAP camera model: SIMPLE_PINHOLE, PINHOLE, SIMPLE_RADIAL, RADIAL, OPENCV, OPENCV_FISHEYE, "
        "FULL_OPENCV, FOV, SIMPLE_RADIAL_FISHEYE, RADIAL_FISHEYE, THIN_PRISM_FISHEYE";
    // Number rows sit on the edges. 2147483647 is the largest 32-bit signed value and passes, one
    // more is refused. 4294967396 is 2^32 + 100 and would become 100 if cut to 32 bits, so the
    // range must be checked before narrowing. Twenty nines do not fit 64 bits either, and are
    // reported as no whole number rather than as too many steps. Trailing text, leading spaces and
    // empty values are refused too.
    const OptionRow rows[] = {
        {{}, true, "", [&](const Project& p) { return p.training.technique == gs::Technique::Vanilla; }},
        {{"--technique", "MCMC"},
         true,
         "",
         [](const Project& p) { return p.training.technique == gs::Technique::MCMC; }},
        {{"--technique", "fast"}, false, "unknown technique 'fast' (vanilla or mcmc)", nullptr},
        {{"--iterations", "1200"}, true, "", [](const Project& p) { return p.training.iterations == 1200; }},
        {{"--iterations", "abc"}, false, "--iterations takes a whole number, not 'abc'", nullptr},
        {{"--iterations", " 300steps"}, false, "--iterations takes a whole number, not ' 300steps'", nullptr},
        {{"--iterations", "300steps"}, false, "--iterations takes a whole number, not '300steps'", nullptr},
        {{"--iterations", ""}, false, "--iterations takes a whole number, not ''", nullptr},
        {{"--iterations", "4294967396"}, false, "--iterations takes at most 2147483647 steps", nullptr},
        {{"--iterations", "2147483648"}, false, "--iterations takes at most 2147483647 steps", nullptr},
        {{"--iterations", "2147483647"}, true, "", [](const Project& p) { return p.training.iterations == INT32_MAX; }},
        {{"--iterations", "99999999999999999999"},
         false,
         "--iterations takes a whole number, not '99999999999999999999'",
         nullptr},
        {{"--iterations", "-5"}, false, "--iterations takes a number of steps of at least 1", nullptr},
        {{"--iterations", "0"}, false, "--iterations takes a number of steps of at least 1", nullptr},
        {{"--budget", "250000"}, true, "", [](const Project& p) { return p.training.splatBudget == 250000u; }},
        {{"--budget", "-1"},
         false,
         "--budget cannot be negative (0 = automatic for MCMC, unlimited for Vanilla)",
         nullptr},
        {{"--budget", "abc"}, false, "--budget takes a whole number, not 'abc'", nullptr},
        {{"--resolution", "800"}, true, "", [](const Project& p) { return p.training.trainingResolution == 800; }},
        {{"--resolution", "-5"}, false, "--resolution takes 0 (native size) or a number of pixels", nullptr},
        {{"--sh", "0"}, true, "", [](const Project& p) { return p.training.shDegree == 0; }},
        {{"--sh", "4"}, false, "--sh takes an SH degree from 0 to 3", nullptr},
        {{"--sh", "-1"}, false, "--sh takes an SH degree from 0 to 3", nullptr},
        {{"--downscales", "0"}, true, "", [](const Project& p) { return p.training.numDownscales == 0; }},
        {{"--downscales", "40"}, false, "--downscales takes 0 to 8 coarse-to-fine levels", nullptr},
        {{"--frames", "90"}, true, "", [](const Project& p) { return p.ingest.targetFrameCount == 90; }},
        {{"--frames", "-5"}, false, "--frames takes a frame count of at least 1", nullptr},
        {{"--frames", "0"}, false, "--frames takes a frame count of at least 1", nullptr},
        {{"--max-dimension", "0"}, true, "", [](const Project& p) { return p.ingest.maxDimension == 0; }},
        {{"--max-dimension", "640"}, true, "", [](const Project& p) { return p.ingest.maxDimension == 640; }},
        {{"--max-dimension", "4"}, false, "--max-dimension takes 0 (native size) or at least 16 pixels", nullptr},
        {{"--max-dimension", "-1"}, false, "--max-dimension takes 0 (native size) or at least 16 pixels", nullptr},
        {{"--splat", "--no-eval", "--gpu-sift", "--cpu-matching"},
         true,
         "",
         [](const Project& p) {
             // Four flags in one row, each setting a different field: two switch something on, and
             // --no-eval and --cpu-matching switch something off.
             return p.training.exportSplat && !p.training.evalMode && p.sparse.useGPU && !p.sparse.gpuMatching;
         }},
        {{"--mapper", "global"}, true, "", [](const Project& p) { return p.sparse.mapper == MapperKind::Global; }},
        {{"--mapper", "Global"}, false, "--mapper takes incremental or global", nullptr},
        {{"--resume"}, true, "", [](const Project& p) { return p.training.continueFromCheckpoint; }},
        {{"--fresh", "--resume"},
         false,
         "--resume continues the checkpoint and --fresh starts over: give one of them, not both",
         nullptr},
        {{"--matcher", "vocab"}, true, "", [](const Project& p) { return p.sparse.matcher == Matcher::VocabTree; }},
        {{"--matcher", "Exhaustive"}, false, "unknown matcher 'Exhaustive'", nullptr},
        {{"--camera-model", "OPENCV_FISHEYE"},
         true,
         "",
         [](const Project& p) { return p.sparse.cameraModel == "OPENCV_FISHEYE"; }},
        // Any letter case names COLMAP's model; anything else is no model.
        {{"--camera-model", "pinhole"}, true, "", [](const Project& p) { return p.sparse.cameraModel == "PINHOLE"; }},
        {{"--camera-model", "anything"}, false, "--camera-model " + kModels, nullptr},
        {{"--camera-model", ""}, false, "--camera-model " + kModels, nullptr},
        {{"--camera-model", "PINHOLE "}, false, "--camera-model " + kModels, nullptr},
        {{"--fisheye-fov", "200.5", "--hide-below", "10", "--crop-bottom", "0.2", "--trim-edges", "0", "--crop-edges",
          "0.05"},
         true,
         "",
         [](const Project& p) {
             // The values all differ, so an option written to its neighbour's field is noticed.
             // They are compared exactly: 0.2 must arrive as the same double as the literal, and a
             // detour through float would fail.
             return p.ingest.fisheyeFieldOfView == 200.5 && p.ingest.fisheyeMaskBelow == 10 &&
                    p.ingest.fisheyeCropBottom == 0.2 && p.ingest.fisheyeEdgeMargin == 0 &&
                    p.ingest.fisheyeCropEdges == 0.05;
         }},
        {{"--trim-edges", "x"}, false, "--trim-edges takes a number, not 'x'", nullptr},
        {{"--fisheye-fov", "nan"}, false, "--fisheye-fov takes a number, not 'nan'", nullptr},
        {{"--crop-edges", "inf"}, false, "--crop-edges takes a number, not 'inf'", nullptr},
        {{"--hide-below", "10deg"}, false, "--hide-below takes a number, not '10deg'", nullptr},
        {{"--hide-below", "-5"}, false, "--hide-below takes 0 (off) to 90 degrees", nullptr},
        {{"--crop-edges", "0.4"}, false, "--crop-edges takes a fraction from 0 (off) to 0.35", nullptr},
        {{"--fisheye-fov", "1e30"}, false, "--fisheye-fov takes a lens angle from 1 to 360 degrees", nullptr},
        {{"--frames", "3000000000"}, false, "--frames takes at most 2147483647 frames", nullptr},
        // Options the mapping does not read leave the settings alone.
        {{"--kind", "video", "--from", "sparse", "--out", "x", "--device", "1", "--json", "--quiet"},
         true,
         "",
         [&](const Project& p) {
             // Compares two settings as samples, the step count and the frame count; the other
             // fields are not looked at.
             return p.training.iterations == defaults.training.iterations &&
                    p.ingest.targetFrameCount == defaults.ingest.targetFrameCount;
         }},
    };
    for (const OptionRow& row : rows) {
        std::vector<std::string> words = row.words;
        // Adds a positional word as a real command has, and gives the row without options a first
        // word for the label below.
        words.push_back("path");
        SCOPED_TRACE(words.front());
        // A new project for each row, so a setting from one row cannot make a later one pass.
        Project project;
        // Starts with old text to show that a refusal replaces the message instead of adding to
        // it. After success the text is not checked.
        std::string error = "stale";
        EXPECT_EQ(applyOptions(parse(words), project, error), row.ok);
        if (row.ok) {
            EXPECT_TRUE(row.check(project));
        } else {
            EXPECT_EQ(error, row.error);
        }
    }
}

// A refusal does not undo or stop the other options. The bad matcher stands first among the words,
// yet the mapper and the 50 steps are still set, so a caller must not take false to mean that the
// project is unchanged.
TEST(CliOptions, RefusalKeepsEarlierRowsAppliedInMemory) {
    Project project;
    std::string error;
    EXPECT_FALSE(
        applyOptions(parse({"p", "--matcher", "bogus", "--mapper", "global", "--iterations", "50"}), project, error));
    EXPECT_EQ(error, "unknown matcher 'bogus'");
    EXPECT_EQ(project.sparse.mapper, MapperKind::Global);
    EXPECT_EQ(project.training.iterations, 50);
}

// Every value of a project command is checked before anything is made.
TEST(CliOptions, CheckRows) {
    test::TempDir dir;
    // An existing folder is used as the first wrong program, so existence alone must not be
    // enough. A missing path inside it is the second.
    const std::string noColmap = dir.path().string();
    // An empty message means that the row is accepted. The last row has two bad values and expects
    // the one about --sh, which fixes which complaint comes first although --kind is written
    // first.
    const std::pair<std::vector<std::string>, std::string> rows[] = {
        {{"--kind", "video", "--from", "sparse", "--device", "0"}, ""},
        {{"--kind", "360"}, ""},
        {{"--kind", "bogus"}, "--kind takes images, video, video360 or dualfisheye"},
        {{"--from", "later"}, "--from takes frames, sparse or train."},
        {{"--device", "abc"}, "--device takes a device number from `devices`, not 'abc'"},
        {{"--device", "-1"}, "--device takes a device number from `devices`, not '-1'"},
        {{"--colmap", noColmap}, "--colmap names no COLMAP program: " + noColmap},
        {{"--colmap", noColmap + "/missing"}, "--colmap names no COLMAP program: " + noColmap + "/missing"},
        {{"--kind", "bogus", "--sh", "9"}, "--sh takes an SH degree from 0 to 3"},
    };
    for (const auto& [words, message] : rows) {
        std::vector<std::string> all = words;
        all.push_back("path");
        // Uses the first two words as the label, so a row needs an option and its value.
        SCOPED_TRACE(words.front() + " " + words[1]);
        std::string error;
        EXPECT_EQ(checkOptions(parse(all), error), message.empty());
        // Compared for accepted rows too: the text starts empty, and success must leave it empty.
        EXPECT_EQ(error, message);
    }
}

// The fraction is cut down, not rounded: 0.999 is 99.9 percent and shows as 99, so 100 does not
// appear before the work is done. Values above 1 are not capped. A negative, NaN or infinite
// fraction gives empty text, so a caller can append the result without testing it first.
TEST(CliOutput, PercentText) {
    EXPECT_EQ(percentText(0.0f), " (0%)");
    EXPECT_EQ(percentText(0.999f), " (99%)");
    EXPECT_EQ(percentText(1.5f), " (150%)");
    EXPECT_EQ(percentText(-1.0f), "");
    EXPECT_EQ(percentText(std::nanf("")), "");
    EXPECT_EQ(percentText(std::numeric_limits<float>::infinity()), "");
}

}  // namespace
}  // namespace vexa
