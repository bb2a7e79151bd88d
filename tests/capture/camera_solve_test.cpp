// The camera-solve sequence against the scripted fake colmap (no GPU): the
// command lines, the choice of model, the tidying of the dataset and the
// failures and warnings of the run.
#include <gtest/gtest.h>

#include <filesystem>

#include "capture/colmap_runner.h"
#include "fake_colmap.h"
#include "project/project.h"
#include "project/project_layout.h"
#include "scene/colmap_model.h"
#include "scene/image_files.h"

using namespace vexa;
using namespace vexa::test;
namespace fs = std::filesystem;

namespace {

// Each test sets up a project, runs the camera solve on it, and then compares the recorded command
// lines, the log and the folders left behind with fixed expectations. The fixture prepares
// finished models in its own temp folder, and the fake copies them to wherever the command's
// output argument points, so a test changes the outcome of a solve by editing those source
// folders. Changes to the fake's rules are saved before the next run. Recorded steps and log
// entries pile up across the runs of one test, so tests that run more than once look at the latest
// step, compare step counts or clear the log.
const std::string kDash = "\xE2\x80\x94";

// A model with `images` registered images named f00000.jpg, ...
void writeModel(const std::string& folder, int images) {
    // The images share camera 1 and no points are added, so two models written here differ just in
    // how many images they register. That count is what the tests on model choice and registration
    // depend on.
    gs::colmap::Model model;
    gs::colmap::Camera camera;
    camera.id = 1;
    camera.width = 64;
    camera.height = 48;
    camera.params = {50, 50, 32, 24};
    model.cameras[1] = camera;
    for (int i = 0; i < images; ++i) {
        gs::colmap::Image image;
        // Image ids start at 1 while the file numbers start at 0.
        image.id = uint32_t(i + 1);
        image.cameraId = 1;
        // Adding 10000 and dropping the first digit pads to four places: i = 3 gives "10003", then
        // "f0003.jpg". From i = 10000 on the names would repeat, as 20000 also ends in 0000.
        // addFrames numbers its files in the same way, so model and frame names agree.
        image.name = "f" + std::to_string(10000 + i).substr(1) + ".jpg";
        model.images.push_back(image);
    }
    gs::colmap::writeModelBinary(folder, model);
}

// Fixture with a project, a scripted colmap and a runner wired to both. GoogleTest builds a new
// one for each test, so rules, folders and settings changed by one test do not reach the next.
class SolveTest : public ::testing::Test {
protected:
    SolveTest() {
        // This changes the environment of the whole test process and is not undone afterwards.
        unsetenv("QT_QPA_PLATFORM");
        runner.tool.path = FakeColmap::program();
        runner.log = &log;
        project.path = (root.path() / "project").string();
        createProjectFolders(project.path);
        project.sparse.gpuMatching = true;  // no GPU in the runner: COLMAP matches
        // The expected command lines in the tests use the option names scripted here, so a name
        // changed in these help texts has to be considered together with those expectations.
        fake.help("feature_extractor", {"--SiftExtraction.use_gpu --SiftExtraction.max_image_size "
                                        "--SiftExtraction.max_num_features --database_path"});
        fake.help("mapper", {"--database_path --Mapper.ba_refine_focal_length"});
        for (const char* m : {"exhaustive_matcher", "sequential_matcher", "vocab_tree_matcher"})
            fake.help(m, {"--database_path --SiftMatching.use_gpu"});
        // The mapper writes models 0 and 1; the undistorter writes its model
        // straight into sparse/ with the dense-reconstruction extras.
        writeModel(root / "models/0", 2);
        // Model 1 is the larger with 4 images against 2, so a solve that simply took the first
        // folder would register 2 and fail the expectations.
        writeModel(root / "models/1", 4);
        writeModel(root / "undistorted/sparse", 4);
        writeFile(root.path() / "undistorted/images/f0000.jpg", "x");
        writeFile(root.path() / "undistorted/stereo/patch-match.cfg", "x");
        writeFile(root.path() / "undistorted/run-colmap-geometric.sh", "x");
        writeFile(root.path() / "undistorted/run-colmap-photometric.sh", "x");
        // The source is copied into the folder that follows --output_path on the command line, so
        // models/0 becomes 0 inside the project's sparse folder. The copy happens when the command
        // runs, which lets tests swap the source folders without saving the script again.
        fake.rule("mapper")["copy"] = {{{"from", root / "models"}, {"toArg", "--output_path"}}};
        fake.rule("image_undistorter")["copy"] = {{{"from", root / "undistorted"}, {"toArg", "--output_path"}}};
        fake.save();
    }

    // Numbering restarts at 0 on each call, so a second call for the same folder overwrites files
    // before it adds new ones. An empty sub puts the frames straight into the frames folder. The
    // content is one letter and not a picture, so these frames have no readable size and do not
    // trigger the split by size.
    void addFrames(int count, const std::string& sub = "") {
        for (int i = 0; i < count; ++i)
            writeFile(fs::path(framesDir(project.path)) / sub / ("f" + std::to_string(10000 + i).substr(1) + ".jpg"),
                      "x");
    }
    // The command's latest call.
    std::vector<std::string> stepOf(const std::string& command) {
        // Stays empty when the command was never called, which tests use to see whether a step
        // ran. Index into the result only where the step is known to have run.
        std::vector<std::string> last;
        for (const auto& s : fake.steps())
            if (s[0] == command) last = s;
        return last;
    }
    // Gives the message of the failure, or an empty string when the solve succeeded. Exceptions
    // not derived from std::runtime_error pass through and fail the test.
    std::string runError() {
        try {
            runner.run(project, [](const std::string&, std::optional<double>) {});
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    }

    // Members are destroyed in reverse order, so the temp folder, declared first, outlives the
    // fake, the log and the runner.
    TempFolder root;
    FakeColmap fake;
    // The runner holds a pointer to this log, so it must stay declared before the runner to be
    // destroyed after it.
    LogStore log{1000};
    ColmapRunner runner;
    Project project;
};

}  // namespace

// A refused solve must leave the results of an earlier one alone, so an old database and an old
// dataset file are planted first and checked after three different refusals.
TEST_F(SolveTest, RefusesBeforeTouchingAnything) {
    const std::string db = databasePath(project.path);
    writeFile(db, "old database");
    writeFile(fs::path(datasetDir(project.path)) / "keep.txt", "old");

    EXPECT_EQ(runError(), "There are no frames to solve. Run the Frames stage first.");
    addFrames(2);
    // With this file the folder holds three files, which would reach the minimum if the runner
    // counted files of every type. The refusal shows that the text file is not counted.
    writeFile(fs::path(framesDir(project.path)) / "notes.txt", "not an image");
    EXPECT_EQ(runError(), "COLMAP needs at least 3 images.");
    // Two frames are still too few at this point, yet the missing program is what gets reported,
    // so the search for COLMAP comes before the check on the number of images.
    runner.tool.path.clear();
    // rfind with position 0 can match just at the start, which makes this a test for a prefix. The
    // rest of the message is left unchecked.
    EXPECT_EQ(runError().rfind("COLMAP was not found. Download it from ", 0), 0u);
    EXPECT_EQ(readFile(db), "old database");
    EXPECT_TRUE(fs::exists(fs::path(datasetDir(project.path)) / "keep.txt"));
    EXPECT_TRUE(fake.calls().empty());
}

TEST_F(SolveTest, FullRunWithFramesInSubfolders) {
    // Both folders hold f0000.jpg to f0002.jpg, so the frames differ by folder alone and must
    // count as 6, not 3.
    addFrames(3, "cam_a");
    addFrames(3, "cam_b");
    writeFile(databasePath(project.path), "old database");
    // It registers 6 images, more than the 4 of the best new model, so if it survived the start it
    // would be chosen and the counts below would be wrong.
    writeModel(sparseDir(project.path) + "/7", 6);  // an old model: deleted at the start
    std::vector<std::string> messages;
    const SparseResult result = runner.run(project, [&](const std::string& m, std::optional<double>) {
        // Progress may be reported many times within one stage, so a message equal to the previous
        // one is dropped and the list keeps the order of the stages.
        if (messages.empty() || messages.back() != m) messages.push_back(m);
    });

    // The 6 comes from the frames on disk, the 4 from the larger model and the 2 from the number
    // of models the mapper left.
    EXPECT_EQ(result.imageCount, 6);
    EXPECT_EQ(result.registeredImages, 4);
    EXPECT_EQ(result.modelCount, 2);
    EXPECT_EQ(result.summary, "4/6 images registered");
    EXPECT_EQ(messages, (std::vector<std::string>{"Extracting features", "Matching features", "Solving cameras",
                                                  "Undistorting images"}));

    const auto steps = fake.steps();
    ASSERT_EQ(steps.size(), 4u);
    const std::string db = databasePath(project.path), frames = framesDir(project.path);
    // The whole vector is compared, so an added, missing or reordered option fails. Frames in
    // subfolders get one camera per folder here, where flat frames are given the single_camera
    // option instead.
    EXPECT_EQ(steps[0],
              (std::vector<std::string>{
                  "feature_extractor", "--database_path", db, "--image_path", frames, "--ImageReader.camera_model",
                  "OPENCV", "--ImageReader.single_camera_per_folder", "1", "--SiftExtraction.use_gpu", "0",
                  "--SiftExtraction.max_image_size", "2400", "--SiftExtraction.max_num_features", "8192"}));
    EXPECT_EQ(steps[1], (std::vector<std::string>{"sequential_matcher", "--SequentialMatching.overlap", "15",
                                                  "--database_path", db, "--SiftMatching.use_gpu", "0"}));
    EXPECT_EQ(steps[2], (std::vector<std::string>{"mapper", "--database_path", db, "--image_path", frames,
                                                  "--output_path", sparseDir(project.path)}));
    // The input ends in /1, the larger model, and not in /0. The output is the dataset folder
    // itself, which is why the undistorter's extras land there and need removing.
    EXPECT_EQ(steps[3], (std::vector<std::string>{"image_undistorter", "--image_path", frames, "--input_path",
                                                  sparseDir(project.path) + "/1", "--output_path",
                                                  datasetDir(project.path), "--output_type", "COLMAP"}));
    EXPECT_FALSE(fs::exists(databasePath(project.path)));  // the fake makes none; the old one is gone
    EXPECT_FALSE(fs::exists(sparseDir(project.path) + "/7"));

    // The undistorted model moved into sparse/0; the dense extras removed.
    const fs::path dataset = datasetDir(project.path);
    // Each file is checked in both places, because a copy instead of a move would leave the model
    // in sparse/ as well.
    for (const char* f : {"cameras.bin", "images.bin", "points3D.bin"}) {
        EXPECT_TRUE(fs::is_regular_file(dataset / "sparse/0" / f)) << f;
        EXPECT_FALSE(fs::exists(dataset / "sparse" / f)) << f;
    }
    EXPECT_TRUE(fs::exists(dataset / "images/f0000.jpg"));
    EXPECT_FALSE(fs::exists(dataset / "stereo"));
    EXPECT_FALSE(fs::exists(dataset / "run-colmap-geometric.sh"));
    EXPECT_FALSE(fs::exists(dataset / "run-colmap-photometric.sh"));

    const auto info = logLines(log, LogLevel::Info);
    EXPECT_NE(std::find(info.begin(), info.end(), "Registered 4 of 6 images (largest of 2 models)"), info.end());
    // 4 of 6 is more than half, so the warning about few registered images must not appear.
    EXPECT_TRUE(logLines(log, LogLevel::Warning).empty());
}

TEST_F(SolveTest, CameraGroupsExtractOneGroupAtATime) {
    addFrames(4);
    // The first group carries known camera parameters and the second an empty string, so one run
    // covers both the given and the solved intrinsics.
    project.groups = {{"Front lens", {"f0000.jpg", "f0001.jpg"}, "OPENCV_FISHEYE", "400,400,320,320,0,0,0,0", true},
                      {"Back lens", {"f0002.jpg", "f0003.jpg"}, "OPENCV_FISHEYE", "", true}};
    // The fake does not need a real picture. The existence of the file at this path is enough for
    // the mask option to be passed for both groups.
    writeFile(cameraMaskPath(project.path), "png");
    project.sparse.useGPU = true;
    fake.rule("feature_extractor", {"--SiftExtraction.use_gpu", "1"})["exit"] = 1;  // no GPU: once, then CPU
    fake.save();
    std::vector<std::string> labels;
    runner.run(project, [&](const std::string& m, std::optional<double> f) {
        // Calls without a fraction are kept and those with one skipped, so a label is counted once
        // for each attempt at a group and not once per progress update.
        if (!f) labels.push_back(m);
    });

    const fs::path lists = fs::path(colmapDir(project.path)) / "lists";
    // List files are numbered from 00 while the labels and log lines count groups from 1. Every
    // name, the last included, ends with a newline.
    EXPECT_EQ(readFile(lists / "group00.txt"), "f0000.jpg\nf0001.jpg\n");
    EXPECT_EQ(readFile(lists / "group01.txt"), "f0002.jpg\nf0003.jpg\n");
    std::vector<std::vector<std::string>> extractions;
    for (const auto& s : fake.steps())
        if (s[0] == "feature_extractor") extractions.push_back(s);
    ASSERT_EQ(extractions.size(), 3u);  // group 1 on the GPU, again on the CPU, group 2 on the CPU
    EXPECT_TRUE(hasSequence(
        extractions[1],
        {"--image_list_path", (lists / "group00.txt").string(), "--ImageReader.single_camera", "1",
         "--ImageReader.camera_model", "OPENCV_FISHEYE", "--ImageReader.camera_params", "400,400,320,320,0,0,0,0",
         "--ImageReader.camera_mask_path", cameraMaskPath(project.path), "--SiftExtraction.use_gpu", "0"}));
    // This call's use_gpu value is not checked here, but the total of three proves it ran on the
    // CPU: another try on the GPU would have failed by the rule above and added a fourth call.
    EXPECT_TRUE(hasSequence(extractions[2],
                            {"--image_list_path", (lists / "group01.txt").string(), "--ImageReader.single_camera", "1",
                             "--ImageReader.camera_model", "OPENCV_FISHEYE", "--ImageReader.camera_mask_path"}));
    // Empty parameters leave the option out altogether instead of passing an empty value.
    EXPECT_FALSE(hasArg(extractions[2], "--ImageReader.camera_params"));
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "Extracting features (group 1/2)"), 2);
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "Extracting features (group 2/2)"), 1);

    const auto info = logLines(log, LogLevel::Info);
    for (const std::string& line : std::vector<std::string>{
             "Extracting features from 4 images in 2 camera groups", "Group 1/2 " + kDash + " Front lens (2 images)",
             "  OPENCV_FISHEYE intrinsics: 400,400,320,320,0,0,0,0", "  OPENCV_FISHEYE, intrinsics solved by COLMAP",
             "  masking features with " + cameraMaskPath(project.path)})
        EXPECT_NE(std::find(info.begin(), info.end(), line), info.end()) << line;
    // The GPU attempt fails once and the second group does not try it again, so one warning is
    // expected for the run and not one per group.
    EXPECT_EQ(logLines(log, LogLevel::Warning).size(), 1u);
}

TEST_F(SolveTest, OneOpenCvGroupIsNoGroupMode) {
    addFrames(3);
    project.groups = {{"Video", {"f0000.jpg", "f0001.jpg", "f0002.jpg"}, "OPENCV", "", false}};
    // Group extraction passes single_camera 1, so the 0 expected below shows that this lone group
    // is ignored and the project's own setting is used.
    project.sparse.singleCamera = false;
    runner.run(project, [](const std::string&, std::optional<double>) {});
    const auto extract = stepOf("feature_extractor");
    EXPECT_FALSE(hasArg(extract, "--image_list_path"));
    EXPECT_TRUE(hasSequence(extract, {"--ImageReader.camera_model", "OPENCV", "--ImageReader.single_camera", "0"}));
}

TEST_F(SolveTest, KnownIntrinsicsAndMatcherChoices) {
    addFrames(3);
    project.knownIntrinsics = KnownIntrinsics{500, 500, 320, 240, "PINHOLE"};
    project.sparse.matcher = Matcher::VocabTree;  // without a tree file
    project.sparse.mapper = MapperKind::Global;   // COLMAP 3.8 has none
    runner.run(project, [](const std::string&, std::optional<double>) {});

    // The values are written with six decimals in the order of the initializer, so 500 becomes
    // 500.000000. The camera model comes from the intrinsics, in place of the project's usual one.
    EXPECT_TRUE(hasSequence(stepOf("feature_extractor"),
                            {"--ImageReader.camera_model", "PINHOLE", "--ImageReader.camera_params",
                             "500.000000,500.000000,320.000000,240.000000", "--ImageReader.single_camera", "1",
                             "--SiftExtraction.use_gpu"}));
    EXPECT_FALSE(stepOf("exhaustive_matcher").empty());
    // Known intrinsics must survive the solve, so the mapper is told not to refine focal length,
    // principal point or extra parameters. Without these options bundle adjustment could change
    // them.
    EXPECT_EQ(stepOf("mapper"),
              (std::vector<std::string>{"mapper", "--database_path", databasePath(project.path), "--image_path",
                                        framesDir(project.path), "--output_path", sparseDir(project.path),
                                        "--Mapper.ba_refine_focal_length", "0", "--Mapper.ba_refine_principal_point",
                                        "0", "--Mapper.ba_refine_extra_params", "0"}));
    // The order matters in this comparison: the matcher is settled before the mapper. Both wishes
    // fall back with a warning and the run still completes.
    EXPECT_EQ(logLines(log, LogLevel::Warning),
              (std::vector<std::string>{
                  "The vocab-tree matcher needs a vocabulary tree file (Settings); using exhaustive.",
                  "This COLMAP has no global mapper (it arrived in COLMAP 4); using the incremental one."}));
}

TEST_F(SolveTest, SequentialWithATreeAndVocabTreeMatching) {
    addFrames(3);
    const std::string tree = root / "tree.bin";
    writeFile(tree, "tree");
    // A tree set while the sequential matcher is in use turns on loop detection. Without one, as
    // in the full run, neither the loop detection nor the tree option is passed.
    project.sparse.vocabTreePath = tree;
    project.sparse.sequentialOverlap = 7;
    runner.run(project, [](const std::string&, std::optional<double>) {});
    EXPECT_TRUE(hasSequence(stepOf("sequential_matcher"),
                            {"--SequentialMatching.overlap", "7", "--SequentialMatching.loop_detection", "1",
                             "--SequentialMatching.vocab_tree_path", tree, "--database_path"}));

    // The same project is solved again with just the matcher changed, so the tree path now goes to
    // the other command under that command's own option name.
    project.sparse.matcher = Matcher::VocabTree;
    runner.run(project, [](const std::string&, std::optional<double>) {});
    EXPECT_TRUE(hasSequence(stepOf("vocab_tree_matcher"),
                            {"vocab_tree_matcher", "--VocabTreeMatching.vocab_tree_path", tree, "--database_path"}));

    // A tree COLMAP cannot use is named in the failure.
    fake.rule("vocab_tree_matcher")["exit"] = 134;
    fake.save();
    std::string error;
    try {
        runner.run(project, [](const std::string&, std::optional<double>) {});
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    // The advice comes first and the plain step failure follows it. The comparison is again on the
    // start, so text after the exit code does not matter.
    EXPECT_EQ(error.rfind("COLMAP could not match with the vocabulary tree " + tree +
                              " (vocabTreePath): choose a vocabulary tree file made for COLMAP, or another matcher. "
                              "Matching features failed (COLMAP exit code 134)",
                          0),
              0u)
        << error;
}

TEST_F(SolveTest, CropsAndTheirWarnings) {
    addFrames(3);
    project.ingest.fisheyeCropBottom = 0.45;
    project.ingest.fisheyeCropEdges = 0.35;
    runner.run(project, [](const std::string&, std::optional<double>) {});
    // Edges cut to 0.15 give x from 0.15 to 0.85 and y from 0.15. The bottom crop is measured on
    // the full height, so y ends at 1 - 0.45 = 0.55, not at 0.85. With the requested 0.35 the
    // region would be 0.30 wide and 0.20 high, 6% of the frame; now it is 0.70 by 0.40, or 28%.
    EXPECT_TRUE(
        hasSequence(stepOf("image_undistorter"), {"--output_type", "COLMAP", "--roi_min_x", "0.1500", "--roi_max_x",
                                                  "0.8500", "--roi_min_y", "0.1500", "--roi_max_y", "0.5500"}));
    EXPECT_EQ(
        logLines(log, LogLevel::Warning),
        (std::vector<std::string>{"Edge crop reduced from 35% to 15% " + kDash +
                                  " with the bottom crop it would have left too little of the frame to train on."}));
    const auto info = logLines(log, LogLevel::Info);
    EXPECT_NE(std::find(info.begin(), info.end(), "Cropping 15% off every side of each undistorted frame"), info.end());
    EXPECT_NE(std::find(info.begin(), info.end(), "Cropping the lower 45% of each undistorted frame"), info.end());
}

TEST_F(SolveTest, RegistrationOutcomes) {
    addFrames(10);
    // 4 of 10 registered: fewer than half.
    runner.run(project, [](const std::string&, std::optional<double>) {});
    EXPECT_EQ(logLines(log, LogLevel::Warning),
              (std::vector<std::string>{"Fewer than half the images registered; the capture may lack overlap."}));

    // A model written straight into sparse/ counts as one model.
    fs::remove_all(root / "models");
    // Here the source folder is itself a model, so its files land directly in sparse/ with no
    // numbered folder. 5 of 10 is exactly half, which must not warn.
    writeModel(root / "models", 5);
    log.clear();
    EXPECT_EQ(runner.run(project, [](const std::string&, std::optional<double>) {}).modelCount, 1);
    // Element 4 is the value after --input_path, following the command, --image_path, the frames
    // folder and the option name. It has no number at the end.
    EXPECT_EQ(stepOf("image_undistorter")[4], sparseDir(project.path));
    EXPECT_TRUE(logLines(log, LogLevel::Warning).empty());

    // No model at all.
    fs::remove_all(root / "models");
    // The mapper still leaves a folder 0, but an empty one, which must not count as a model.
    fs::create_directories(root / "models/0");
    EXPECT_EQ(runError(),
              "COLMAP could not reconstruct the scene: no images registered. Captures need 60-80% overlap between "
              "neighbouring views and enough texture.");

    // A model that cannot be read is not blamed on the capture.
    writeModel(root / "models/0", 3);
    // The text is 7 bytes long, shorter than the 8-byte image count that opens a COLMAP images
    // file, so reading fails at once.
    writeFile(root.path() / "models/0/images.bin", "garbage");
    EXPECT_EQ(runError(), "The model COLMAP's mapper wrote could not be read: Truncated COLMAP file: " +
                              sparseDir(project.path) + "/0/images.bin");
    // Beside a readable one, it is passed over.
    writeModel(root / "models/1", 3);
    // No expectation is needed: an exception from the run would fail the test.
    runner.run(project, [](const std::string&, std::optional<double>) {});
    fs::remove_all(root / "models/1");

    // The undistorter leaves no model.
    writeModel(root / "models/0", 3);
    // Earlier runs in this test finished and left a model in the dataset. The expected failure
    // shows that such a leftover is not accepted as this run's result.
    fs::remove_all(root / "undistorted/sparse");
    EXPECT_EQ(runError(), "image_undistorter produced no model in " + datasetDir(project.path));

    // A failing step ends the run with its message.
    fake.script["rules"].erase(fake.script["rules"].begin());  // drop the copying mapper rule
    auto& failing = fake.rule("mapper", {});
    failing["exit"] = 1;
    fake.save();
    EXPECT_EQ(runError(), "Solving cameras failed (COLMAP exit code 1)");

    // COLMAP 3.8's mapper fails, leaving no model, when nothing registers: the
    // scene did not reconstruct; the mapper's own error is logged.
    fake.script["rules"].back()["output"] = {"WARNING: No images with matches found in the database.",
                                             "ERROR: failed to create sparse model"};
    fake.save();
    log.clear();
    // The exit code is still 1, as in the check before. The printed lines alone turn the general
    // step failure into the message about the scene.
    EXPECT_EQ(runError(),
              "COLMAP could not reconstruct the scene: no images registered. Captures need 60-80% overlap between "
              "neighbouring views and enough texture.");
    EXPECT_EQ(logLines(log, LogLevel::Warning),
              (std::vector<std::string>{"Solving cameras failed (COLMAP exit code 1)\nWARNING: No images with matches "
                                        "found in the database.\nERROR: failed to create sparse model"}));
}

// Images of several sizes under one shared camera are solved with one camera
// per size (per folder too); a folder of one size keeps the shared camera.
TEST_F(SolveTest, MixedSizesGetOneCameraPerSize) {
    const fs::path frames = framesDir(project.path);
    // Writes a real grey picture, since the sizes are read from the files. ASSERT_TRUE returns
    // from this lambda alone, so a failed save records a failure but the test goes on.
    auto image = [&](const std::string& name, int width, int height) {
        fs::create_directories((frames / name).parent_path());
        ASSERT_TRUE(gs::savePng((frames / name).string(),
                                gs::ImageRGB{width, height, std::vector<uint8_t>(size_t(width) * height * 3, 80)}));
    };
    image("a.png", 96, 64);
    image("b.png", 64, 96);
    image("c.png", 96, 64);
    writeFile(frames / "d.jpg", "unreadable");  // joins the largest part
    runner.run(project, [](const std::string&, std::optional<double>) {});

    const fs::path lists = fs::path(colmapDir(project.path)) / "lists";
    // The larger part comes first and names are sorted inside it. The unreadable file is counted
    // too, hence 3 for 96x64 in the log line although two pictures have that size.
    EXPECT_EQ(readFile(lists / "group00.txt"), "a.png\nc.png\nd.jpg\n");
    EXPECT_EQ(readFile(lists / "group01.txt"), "b.png\n");
    std::vector<std::vector<std::string>> extractions;
    for (const auto& s : fake.steps())
        if (s[0] == "feature_extractor") extractions.push_back(s);
    ASSERT_EQ(extractions.size(), 2u);
    for (size_t k = 0; k < 2; ++k)
        EXPECT_TRUE(hasSequence(
            extractions[k],
            {"--image_list_path", (lists / ("group0" + std::to_string(k) + ".txt")).string(),
             "--ImageReader.single_camera", "1", "--ImageReader.camera_model", project.sparse.cameraModel}));
    auto info = logLines(log, LogLevel::Info);
    for (const std::string& line : {std::string("The images of Images differ in size (96x64: 3, 64x96: 1); solving "
                                                "them with one camera per size"),
                                    "Group 2/2 " + kDash + " Images (64x96) (1 images)"})
        EXPECT_NE(std::find(info.begin(), info.end(), line), info.end()) << line;

    // One camera per image already: nothing to split.
    project.sparse.singleCamera = false;
    runner.run(project, [](const std::string&, std::optional<double>) {});
    EXPECT_TRUE(hasSequence(stepOf("feature_extractor"), {"--ImageReader.single_camera", "0"}));

    // A camera per folder: only the mixed folder is split.
    fs::remove_all(frames);
    image("cam_a/a.png", 96, 64);
    image("cam_a/b.png", 96, 64);
    image("cam_b/c.png", 96, 64);
    image("cam_b/d.png", 64, 96);
    image("cam_b/e.png", 64, 96);
    log.clear();
    runner.run(project, [](const std::string&, std::optional<double>) {});
    EXPECT_EQ(readFile(lists / "group00.txt"), "cam_a/a.png\ncam_a/b.png\n");
    EXPECT_EQ(readFile(lists / "group01.txt"), "cam_b/d.png\ncam_b/e.png\n");
    // This picture has the same size as those of cam_a but stays in a group of its own, because
    // parts are formed inside one folder. Folders come in order, and within cam_b the part with
    // two pictures precedes the part with one.
    EXPECT_EQ(readFile(lists / "group02.txt"), "cam_b/c.png\n");
    info = logLines(log, LogLevel::Info);
    EXPECT_NE(
        std::find(info.begin(), info.end(),
                  "The images of cam_b differ in size (64x96: 2, 96x64: 1); solving them with one camera per size"),
        info.end());
}

// What COLMAP reports and then exits 0 on: images skipped for their size and
// a full disk. Neither is blamed on overlap.
TEST_F(SolveTest, SkippedSizesAndAFullDiskAreNotBlamedOnOverlap) {
    addFrames(10);
    auto& extract = fake.rule("feature_extractor");
    // No exit code is set, so the step succeeds and the runner has to learn of the problem from
    // the printed lines. Two such lines make the count of 2 in the warning.
    extract["output"] = {"  ERROR: Single camera specified, but images have different dimensions.",
                         "  ERROR: Single camera specified, but images have different dimensions."};
    fake.save();
    runner.run(project, [](const std::string&, std::optional<double>) {});  // 4 of 10 registered
    // 4 of 10 would normally bring the warning about missing overlap. The exact list shows that
    // the skipped images are reported in its place.
    EXPECT_EQ(
        logLines(log, LogLevel::Warning),
        (std::vector<std::string>{"COLMAP skipped 2 images whose size differs from the others sharing their camera."}));
    fs::remove_all(root / "models");
    fs::create_directories(root / "models/0");
    EXPECT_EQ(runError(),
              "COLMAP could not reconstruct the scene: COLMAP skipped 2 images whose size differs "
              "from the others sharing their camera.");

    const std::string full = "COLMAP could not write its database: the disk holding " + colmapDir(project.path) +
                             " is full. Free some space and run the camera solve again.";
    // The last rule is still the extraction one added above, so its output is replaced and the
    // step again exits with 0.
    fake.script["rules"].back()["output"] = {"SQLite error [/p/colmap/database.db, line 1]: database or disk is full"};
    fake.save();
    // Steps from the earlier runs are still counted, so the checks compare with this number
    // instead of an absolute one.
    const size_t before = fake.steps().size();
    EXPECT_EQ(runError(), full);
    EXPECT_EQ(fake.steps().size(), before + 1);  // nothing runs after the extraction

    // Too little room: refused before COLMAP starts.
    runner.minFreeBytes = UINTMAX_MAX;
    EXPECT_EQ(runError(), full);
    EXPECT_EQ(fake.steps().size(), before + 1);
}
