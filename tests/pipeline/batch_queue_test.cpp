// The batch queue without building anything: captures and their settings,
// names and counts, and batch.json written and read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "clip_maker.h"
#include "pipeline/batch_queue.h"
#include "scene/colmap_model.h"
#include "scene/image_files.h"
#include "support/planted_files.h"
#include "support/temp_folder.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempFolder;
using test::writeFile;

// The ASSERT returns from this helper only. A failed write is reported, but the caller carries on
// with its next line.
void writePhoto(const fs::path& file) {
    fs::create_directories(file.parent_path());
    gs::ImageRGB image;
    image.width = 64;
    image.height = 48;
    image.pixels.assign(64 * 48 * 3, 120);
    ASSERT_TRUE(gs::saveJpeg(file.string(), image, 90));
}

// Writes a minimal model: one 64 x 48 camera centred at (32, 24) and one image that refers to it
// by id 1. The image's file is not created, so the import test works from the model files alone.
void writeModel(const fs::path& folder) {
    gs::colmap::Model model;
    gs::colmap::Camera camera;
    camera.id = 1;
    camera.width = 64;
    camera.height = 48;
    camera.params = {50, 50, 32, 24};
    model.cameras[1] = camera;
    gs::colmap::Image image;
    image.id = 1;
    image.cameraId = 1;
    image.name = "a.jpg";
    model.images.push_back(image);
    fs::create_directories(folder);
    gs::colmap::writeModelBinary(folder.string(), model);
}

// Sets just the two members the summary and state tests look at; everything else keeps the
// defaults of BatchItem.
BatchItem itemWith(BatchItemState state, const std::string& note) {
    BatchItem item;
    item.state = state;
    item.note = note;
    return item;
}

// Captures of every kind, made once for the whole program.
class Captures : public ::testing::Test {
protected:
    // Shared by the tests of this suite and valid only between SetUpTestSuite and
    // TearDownTestSuite. The tests should leave its files as they are, since a later test reads
    // the same folders.
    static TempFolder* root;

    // The folder contents decide what the tests see: `two360` holds only 2:1 clips, `mixed` one
    // 2:1 and one 4:3 clip, and `solved` both a model and a video. Changing a clip's shape here
    // changes the source kind, matcher and camera model expected below.
    static void SetUpTestSuite() {
        root = new TempFolder;
        const fs::path r = root->path();
        writePhoto(r / "photos/a.jpg");
        writePhoto(r / "photos/b.jpg");
        fs::create_directories(r / "two360");
        ASSERT_TRUE(test::makeClip((r / "two360/one.mp4").string(), "2048x1024", 0.2, 5));
        // A copy is enough for a second source: the tests count files and look at their kinds, not
        // at differing content.
        fs::copy_file(r / "two360/one.mp4", r / "two360/two.mp4");
        fs::create_directories(r / "mixed");
        fs::copy_file(r / "two360/one.mp4", r / "mixed/sphere.mp4");
        ASSERT_TRUE(test::makeClip((r / "mixed/flat.mp4").string(), "64x48", 0.2, 5));
        ASSERT_TRUE(test::makeLensPairClip((r / "trail.mp4").string(), 64));
        writeModel(r / "solved/sparse/0");
        // The video beside the model makes the folder ambiguous on purpose; the import test checks
        // that the model wins.
        fs::copy_file(r / "mixed/flat.mp4", r / "solved/clip.mp4");
    }
    static void TearDownTestSuite() { delete root; }

    static std::string at(const std::string& rel) { return (root->path() / rel).string(); }
};

TempFolder* Captures::root = nullptr;

// Pins the settings derived from the sources. Image folders are matched exhaustively and videos
// sequentially. PINHOLE is expected only where both clips are 360 videos; one flat clip among them
// brings the camera model back to OPENCV.
TEST_F(Captures, SourceKindsChooseMatcherAndCameraModel) {
    struct Case {
        std::string path;
        size_t sources;
        Matcher matcher;
        std::string cameraModel;
        std::string described;
    };
    // In `mixed` the flat clip is described first although sphere.mp4 was created before it, so
    // the description does not follow creation order. The bytes C2 B0 are the degree sign in
    // UTF-8.
    const std::vector<Case> cases = {
        {"photos", 1, Matcher::Exhaustive, "OPENCV", "Image folder"},
        {"two360", 2, Matcher::Sequential, "PINHOLE", "360 video, 360 video"},
        {"mixed", 2, Matcher::Sequential, "OPENCV", "Video, 360 video"},
        {"trail.mp4", 1, Matcher::Sequential, "OPENCV_FISHEYE", "Dual-fisheye 360\xC2\xB0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        BatchQueue queue;
        // One path gives one item, however many videos the folder holds: `two360` becomes a single
        // item with two sources.
        queue.addCaptures({at(c.path)}, "");
        ASSERT_EQ(queue.items.size(), 1u);
        const BatchItem& item = queue.items[0];
        EXPECT_EQ(item.sources.size(), c.sources);
        EXPECT_EQ(item.sparse.matcher, c.matcher);
        EXPECT_EQ(item.sparse.cameraModel, c.cameraModel);
        EXPECT_EQ(item.selection, at(c.path));
        EXPECT_TRUE(item.colmapImport.empty());
        // A default item has the visualizer on, as the tolerant reading test shows, so adding a
        // capture must switch it off explicitly.
        EXPECT_FALSE(item.training.visualizerEnabled);
        EXPECT_EQ(BatchQueue::describeSources(item), c.described);
        EXPECT_EQ(queue.selected, 0);
    }
}

TEST_F(Captures, ImportsMissingPathsPhotosAndRepeats) {
    BatchQueue queue;
    // Starts with nothing selected, so that the check for 0 further down proves that adding items
    // selects the first one.
    queue.selected = -1;
    // Five paths give four items: the missing one is skipped without an error, and the repeated
    // folder is queued twice.
    queue.addCaptures({at("solved"), at("missing"), at("photos/a.jpg"), at("photos"), at("photos")}, "");
    ASSERT_EQ(queue.items.size(), 4u);

    // A folder with a model is an import item even when it also holds a video.
    const BatchItem& imported = queue.items[0];
    // The import path is the capture folder that was passed in, not the `sparse/0` folder inside
    // it where the model lies.
    EXPECT_EQ(imported.colmapImport, at("solved"));
    EXPECT_TRUE(imported.sources.empty());
    EXPECT_TRUE(imported.selection.empty());
    EXPECT_FALSE(imported.training.visualizerEnabled);
    EXPECT_EQ(imported.sparse.cameraModel, "OPENCV");
    EXPECT_EQ(BatchQueue::describeSources(imported), "Existing reconstruction - training only");
    EXPECT_EQ(BatchQueue::itemName(imported), "solved");

    // A single photo queues its folder, but the item is named after the photo.
    const BatchItem& photo = queue.items[1];
    ASSERT_EQ(photo.sources.size(), 1u);
    EXPECT_EQ(photo.sources[0].path, at("photos"));
    EXPECT_EQ(photo.sources[0].kind, InputKind::Images);
    EXPECT_EQ(BatchQueue::itemName(photo), "a.jpg");

    // Both items come from the same path. Repeats are kept as separate items, not merged.
    EXPECT_EQ(queue.items[2].selection, queue.items[3].selection);
    EXPECT_EQ(queue.selected, 0);

    // A relative path is made absolute against the working folder.
    const fs::path before = fs::current_path();
    // The working folder belongs to the whole process. It is put back before the ASSERT below,
    // because a failing ASSERT leaves the test at once and later tests would then run from the
    // wrong folder.
    fs::current_path(root->path());
    BatchQueue relative;
    relative.addCaptures({"photos"}, "");
    fs::current_path(before);
    ASSERT_EQ(relative.items.size(), 1u);
    EXPECT_EQ(relative.items[0].selection, (root->path() / "photos").string());
}

TEST(BatchItems, NamesCountsAndEdits) {
    BatchItem empty;
    EXPECT_EQ(BatchQueue::itemName(empty), "(empty)");
    EXPECT_EQ(BatchQueue::describeSources(empty), "");
    BatchItem three;
    three.sources = {{"/v/clip.mp4", InputKind::Video}, {"/v/b.mp4", InputKind::Video}, {"/v/c", InputKind::Images}};
    // The name is the first source's file name plus the number of the others, so three sources
    // give "+ 2".
    EXPECT_EQ(BatchQueue::itemName(three), "clip.mp4 + 2");
    BatchItem folder;
    folder.selection = "/captures/garden/";
    // The trailing slash of the selection must not produce an empty name.
    EXPECT_EQ(BatchQueue::itemName(folder), "garden");
    BatchItem import;
    import.colmapImport = "/data/solved/";
    EXPECT_EQ(BatchQueue::itemName(import), "");

    BatchQueue queue;
    EXPECT_EQ(queue.summary(), "0 projects");
    queue.items = {itemWith(BatchItemState::Finished, "")};
    EXPECT_EQ(queue.summary(), "1 project - 1 built");
    queue.items = {itemWith(BatchItemState::Finished, ""), itemWith(BatchItemState::Finished, ""),
                   itemWith(BatchItemState::Failed, "x"), itemWith(BatchItemState::Running, "")};
    // Counts of zero are left out of the summary, and items in other states appear only in the
    // total: here the running item is one of the 4 but has no part of its own.
    EXPECT_EQ(queue.summary(), "4 projects - 2 built - 1 failed");
    EXPECT_EQ(queue.finishedCount(), 2);
    EXPECT_TRUE(queue.anyFinished());
    EXPECT_FALSE(queue.hasPending());  // no destination
    queue.destination = "/tmp/out";
    // The items are the same as two lines earlier; setting the destination alone turns the answer
    // to true.
    EXPECT_TRUE(queue.hasPending());

    queue.selected = 3;
    queue.remove(10);  // past the end: nothing erased, the selection still clamped
    EXPECT_EQ(queue.items.size(), 4u);
    EXPECT_EQ(queue.selected, 3);
    queue.remove(0);
    EXPECT_EQ(queue.items.size(), 3u);
    // Three items remain, so 2 is the highest valid index and the old selection of 3 has to come
    // down with it.
    EXPECT_EQ(queue.selected, 2);

    queue.items[0].projectRoot = "/tmp/out/p";
    queue.resetStates();
    for (const BatchItem& item : queue.items) {
        EXPECT_EQ(item.state, BatchItemState::Waiting);
        EXPECT_EQ(item.note, "");
    }
    // Resetting clears state and note but keeps the project folder, so an item still knows where
    // its earlier output went.
    EXPECT_EQ(queue.items[0].projectRoot, "/tmp/out/p");
    EXPECT_FALSE(queue.anyFinished());

    queue.clear();
    EXPECT_TRUE(queue.items.empty());
    EXPECT_EQ(queue.destination, "");
    // -1 stands for no selection. Clearing also empties the destination, and removing from an
    // empty queue must leave the -1 alone.
    EXPECT_EQ(queue.selected, -1);
    queue.remove(0);
    EXPECT_EQ(queue.selected, -1);
}

TEST(BatchFile, RoundTripKeepsItemsAndStates) {
    TempFolder dir;
    BatchQueue queue;
    queue.destination = (dir.path() / "out").string();
    BatchItem a;
    a.sources = {{"/c/garden", InputKind::Images},
                 {"/c/spin.mp4", InputKind::Video360},
                 {"/c/trail.insv", InputKind::DualFisheye}};
    a.selection = "/c";
    a.ingest.targetFrameCount = 123;
    a.sparse.matcher = Matcher::Exhaustive;
    a.sparse.cameraModel = "PINHOLE";
    a.training.iterations = 4321;
    a.training.visualizerEnabled = false;
    // Set to Running so that the save has a state it must not store as it is: the file says
    // "waiting", and the loaded item is therefore Waiting too.
    a.state = BatchItemState::Running;
    BatchItem b;
    b.colmapImport = "/data/caf\xC3\xA9";
    b.state = BatchItemState::Finished;
    b.note = "1500 splats - PSNR 24.10 dB";
    b.projectRoot = "/out/caf\xC3\xA9";
    BatchItem c = itemWith(BatchItemState::Failed, "Cancelled");
    queue.items = {a, b, c};
    queue.selected = 2;
    // The `out` folder does not exist yet; saving has to create it.
    queue.save();

    const std::string file = (dir.path() / "out/batch.json").string();
    const std::string text = readFile(file);
    // The text goes through a temporary file next to the target, and a finished save must leave
    // none behind.
    EXPECT_FALSE(fs::exists(file + ".tmp"));
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.find("caf\xC3\xA9"), std::string::npos);  // raw UTF-8, not escaped
    const nlohmann::json doc = nlohmann::json::parse(text);
    // Dumping the parsed document again must give the same bytes, which fixes the layout:
    // two-space indentation, the library's sorted member order and nothing after the closing
    // brace.
    EXPECT_EQ(text, doc.dump(2));
    EXPECT_EQ(doc["items"][0]["state"], "waiting");
    EXPECT_EQ(doc["items"][1]["state"], "finished");
    EXPECT_EQ(doc["items"][2]["state"], "failed");
    EXPECT_EQ(doc["items"][0]["sources"][1], (nlohmann::json{{"kind", "video360"}, {"path", "/c/spin.mp4"}}));
    EXPECT_TRUE(doc["items"][0].contains("ingest"));
    // An item without sources gets an empty list, not a missing member.
    EXPECT_EQ(doc["items"][2]["sources"], nlohmann::json::array());

    BatchQueue loaded;
    loaded.load((dir.path() / "out").string());  // a folder reads the batch.json inside
    EXPECT_EQ(loaded.destination, queue.destination);
    // The selection is not part of the file: 2 was selected when saving, yet loading starts at the
    // first item.
    EXPECT_EQ(loaded.selected, 0);
    ASSERT_EQ(loaded.items.size(), 3u);
    const BatchItem& la = loaded.items[0];
    EXPECT_EQ(la.state, BatchItemState::Waiting);
    ASSERT_EQ(la.sources.size(), 3u);
    EXPECT_EQ(la.sources[1].path, "/c/spin.mp4");
    EXPECT_EQ(la.sources[1].kind, InputKind::Video360);
    EXPECT_EQ(la.sources[2].kind, InputKind::DualFisheye);
    EXPECT_EQ(la.selection, "/c");
    EXPECT_EQ(la.ingest.targetFrameCount, 123);
    EXPECT_EQ(la.sparse.matcher, Matcher::Exhaustive);
    EXPECT_EQ(la.sparse.cameraModel, "PINHOLE");
    EXPECT_EQ(la.training.iterations, 4321);
    EXPECT_FALSE(la.training.visualizerEnabled);
    EXPECT_EQ(loaded.items[1].colmapImport, b.colmapImport);
    EXPECT_EQ(loaded.items[1].state, BatchItemState::Finished);
    EXPECT_EQ(loaded.items[1].note, b.note);
    EXPECT_EQ(loaded.items[1].projectRoot, b.projectRoot);
    EXPECT_EQ(loaded.items[2].state, BatchItemState::Failed);
    EXPECT_EQ(loaded.items[2].note, "Cancelled");

    // Saved again, the file is the same.
    loaded.save();
    // Holds although the first item was Running in the original queue, because the file already
    // had it as waiting and loading kept that.
    EXPECT_EQ(readFile(file), text);
}

TEST(BatchFile, TolerantReadingOfMembers) {
    TempFolder dir;
    const fs::path file = dir.path() / "q" / "my-batch.json";
    // Covers what loading forgives: an unknown source kind, a source without a path, a state of
    // "running", an item with no members and an unknown top-level member. Wrong types are not
    // forgiven; the error test below lists those.
    writeFile(file, R"({"items": [
        {"sources": [{"kind": "hologram", "path": "/x"}, {"kind": "video"}], "state": "running",
         "training": {"iterations": 99}},
        {}
    ], "extra": 1})");
    BatchQueue queue;
    // A path to a file is read under whatever name it has; only a folder implies batch.json.
    queue.load(file.string());
    EXPECT_EQ(queue.destination, (dir.path() / "q").string());  // no "destination": the file's folder
    ASSERT_EQ(queue.items.size(), 2u);
    const BatchItem& first = queue.items[0];
    ASSERT_EQ(first.sources.size(), 2u);
    EXPECT_EQ(first.sources[0].kind, InputKind::Images);  // unknown kind
    EXPECT_EQ(first.sources[1].path, "");
    EXPECT_EQ(first.sources[1].kind, InputKind::Video);
    EXPECT_EQ(first.state, BatchItemState::Waiting);
    EXPECT_EQ(first.training.iterations, 99);
    const BatchItem& second = queue.items[1];
    EXPECT_TRUE(second.sources.empty());
    EXPECT_EQ(second.state, BatchItemState::Waiting);
    EXPECT_EQ(second.sparse.cameraModel, "OPENCV");
    // Default for an item read without training settings, unlike items made by addCaptures, which
    // have it off.
    EXPECT_TRUE(second.training.visualizerEnabled);
}

// The destination a batch.json names, read from a working folder elsewhere.
TEST(BatchFile, DestinationIsReadFromTheFilesOwnFolder) {
    TempFolder dir;
    const fs::path folder = dir.path() / "q";
    // A missing destination means the file's folder, a relative one is joined to that folder and
    // normalised, and an absolute one is taken as it is. For example, "../elsewhere/./x" read from
    // `q` gives `elsewhere/x` beside `q`.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {R"({})", folder.string()},
        {R"({"destination": "out"})", (folder / "out").string()},
        {R"({"destination": "../elsewhere/./x"})", (dir.path() / "elsewhere/x").string()},
        {R"({"destination": "/abs/out"})", "/abs/out"},
    };
    const fs::path before = fs::current_path();
    fs::create_directories(dir.path() / "cwd");
    // Moves to a sibling of `q`, so a destination wrongly resolved against the working folder
    // would end up under `cwd` and fail the comparison.
    fs::current_path(dir.path() / "cwd");
    for (const auto& [text, expected] : rows) {
        writeFile(folder / "batch.json", text);
        BatchQueue queue;
        queue.load("../q/batch.json");
        // EXPECT rather than ASSERT lets the loop finish and reach the line that restores the
        // working folder.
        EXPECT_EQ(queue.destination, expected) << text;
    }
    fs::current_path(before);
}

TEST(BatchFile, LoadErrorsLeaveTheQueueAlone) {
    TempFolder dir;
    const std::string folder = dir.path().string();
    struct Case {
        const char* name;
        std::string text;   // empty: no file
        std::string error;  // the exact message, {} standing for the file's path
    };
    const std::vector<Case> cases = {
        {"missing", "", "No batch.json in {}"},
        {"syntax", "{\"items\": [",
         "{} is damaged: parse error at line 1, column 12: syntax error while parsing value "
         "- unexpected end of input; expected '[', '{', or a literal"},
        {"top level array", "[1, 2]", "{}: the document must be an object, not a list."},
        {"item not an object", R"({"destination": "/new", "items": [{}, 7]})",
         "{}: items[1] must be an object, not a number."},
        {"source not an object", R"({"items": [{"sources": ["a"]}]})",
         "{}: items[0].sources[0] must be an object, not text."},
        {"string holding a number", R"({"items": [{"note": 5}]})", "{}: items[0].note must be text, not a number."},
        {"items not a list", R"({"items": {"a": {}}})", "{}: items must be a list, not an object."},
        {"destination a list", R"({"destination": []})", "{}: destination must be text, not a list."},
        {"downscales out of range", R"({"items": [{}, {"training": {"numDownscales": 20}}]})",
         "{}: items[1].training.numDownscales takes 0 to 8 coarse-to-fine levels."},
        {"iterations as text", R"({"items": [{"training": {"iterations": "10"}}]})",
         "{}: items[0].training.iterations must be a whole number, not text."},
        {"views per frame out of range", R"({"items": [{}, {"ingest": {"viewsPerFrame": 1e8}}]})",
         "{}: items[1].ingest.viewsPerFrame takes 3 to 99 views."},
        {"background out of range", R"({"items": [{"training": {"background": [1e30, -1e30, 5]}}]})",
         "{}: items[0].training.background takes three colour values from 0 to 1."},
        {"path a number", R"({"items": [{}, {"sources": [{"path": 1}]}]})",
         "{}: items[1].sources[0].path must be text, not a number."},
        {"nested too deep", R"({"items": [{"note": )" + std::string(200000, '[') + "}]}",
         "{} nests deeper than 64 levels; it cannot be read."},
        {"NUL in the destination", R"({"destination": "/new\u0000x"})",
         "{}: destination holds a NUL byte; no file or folder can have that name."},
        {"NUL in a source", R"({"items": [{"sources": [{"path": "/a\u0000"}]}]})",
         "{}: a source path holds a NUL byte; no file or folder can have that name."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/case.json";
        // Removes the previous case's file, so that a case with empty text really finds no file.
        fs::remove(path);
        if (!c.text.empty()) writeFile(path, c.text);

        BatchQueue queue;
        // Gives the queue recognisable contents. After the failed load, the destination, the item
        // count and the note must be unchanged.
        queue.destination = "/old";
        queue.items = {itemWith(BatchItemState::Finished, "kept")};
        queue.selected = 0;
        try {
            queue.load(path);
            ADD_FAILURE() << "loaded";
        } catch (const std::runtime_error& e) {
            std::string expected = c.error;
            // Fills in the path at the first {} only, so each message in the table has to contain
            // it once.
            expected.replace(expected.find("{}"), 2, path);
            EXPECT_EQ(e.what(), expected);
        }
        EXPECT_EQ(queue.destination, "/old");
        ASSERT_EQ(queue.items.size(), 1u);
        EXPECT_EQ(queue.items[0].note, "kept");
    }
    // A FIFO is refused without blocking.
    const std::string fifo = folder + "/fifo.json";
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here. A loader
    // that simply opened the path would hang the test instead of failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    try {
        BatchQueue().load(fifo);
        ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), fifo + " is not a regular file; it cannot be read.");
    }
    // A folder without batch.json names the folder as given.
    BatchQueue queue;
    try {
        // The folder does contain fifo.json by now, which shows that another JSON name is not
        // picked up in place of batch.json.
        queue.load(folder + "/");
        ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "No batch.json in " + folder + "/");
    }
}

TEST(BatchFile, SavingNeverDestroysTheSavedQueue) {
    TempFolder dir;
    BatchQueue queue;
    queue.items = {itemWith(BatchItemState::Waiting, "")};
    queue.save();  // no destination: nothing written anywhere
    EXPECT_TRUE(fs::is_empty(dir.path()));

    queue.destination = (dir.path() / "a/b").string();  // created on demand
    queue.save();
    const std::string file = queue.destination + "/batch.json";
    const std::string saved = readFile(file);
    ASSERT_FALSE(saved.empty());

    // A note that is not UTF-8 cannot be serialised: the call fails before
    // the old file is touched.
    queue.items[0].note = "bad \xFF byte";
    // The byte FF never occurs in UTF-8, so nlohmann's dump throws its type_error. That class does
    // not derive from std::runtime_error, so save has to turn it into one for this check to pass.
    EXPECT_THROW(queue.save(), std::runtime_error);
    EXPECT_EQ(readFile(file), saved);
    EXPECT_FALSE(fs::exists(file + ".tmp"));

    // A destination that cannot hold the file is silent.
    queue.items[0].note = "fine";
    // Saving would need a batch.json inside a regular file, which cannot be created. Unlike the
    // bad note, this failure is not reported to the caller, and the file standing in the way must
    // keep its contents.
    queue.destination = file;  // a regular file, not a folder
    EXPECT_NO_THROW(queue.save());
    EXPECT_EQ(readFile(file), saved);
}

// Whatever is planted at the temporary name is replaced, never written
// through, truncated or waited for.
TEST(BatchFile, PlantedTemporaryFilesAreNotWrittenThrough) {
    TempFolder dir;
    // Lies outside the queue folder, so any change to it means that saving wrote through whatever
    // was placed at the temporary name.
    const test::PlantedTarget outside(dir / "outside");
    BatchQueue queue;
    queue.destination = (dir / "queue").string();
    queue.items = {itemWith(BatchItemState::Waiting, "note")};
    const fs::path temporary = dir / "queue/batch.json.tmp";
    for (const test::PlantedCase& c : test::plantedCases()) {
        SCOPED_TRACE(c.name);
        outside.plant(c.kind, temporary);
        queue.save();
        EXPECT_TRUE(outside.untouched());
        // symlink_status looks at the link itself. A plain exists call follows links and would
        // report a dangling one as absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
        // Also checked without following links: the final file must be a real file, not a planted
        // link that was renamed into place.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "queue/batch.json")));
        BatchQueue loaded;
        // Loads the queue back, since an untouched target alone would not show that the save wrote
        // its data.
        loaded.load(queue.destination);
        ASSERT_EQ(loaded.items.size(), 1u);
        EXPECT_EQ(loaded.items[0].note, "note");
    }
}

}  // namespace
}  // namespace vexa
