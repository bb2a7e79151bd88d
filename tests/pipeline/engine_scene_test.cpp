// The Engine's worker, scene requests and viewport frames, without training.
#include <ctime>
#include <mutex>

#include "engine_fixture.h"
#include "train/checkpoint.h"

namespace vexa {
namespace {

using namespace vexa::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

class EngineScene : public ::testing::Test {
protected:
    LogStore log{5000};
    TempDir dir;
    std::unique_ptr<Engine> engine = std::make_unique<Engine>(gpu(), log);

    std::string splatFile(const std::string& name, size_t count) {
        const std::string path = dir / name;
        gs::writePly(path, brightSplats(count), "");
        return path;
    }
    // Shows a file and waits until its command has finished.
    void show(const std::string& path, SceneKind kind = SceneKind::SplatFile) {
        engine->showSplatFile(path);
        ASSERT_TRUE(waitFor([&] {
            const auto info = engine->sceneInfo();
            return !engine->loadingScene.load() && info.kind == kind && info.name == path;
        }));
    }
    PreviewFrame frameAfter(uint64_t seen) {
        PreviewFrame frame;
        EXPECT_TRUE(waitFor([&] { return engine->latestFrame(frame, seen); }));
        return frame;
    }
};

TEST_F(EngineScene, FramesFollowViewRequestsWithGrowingRevisions) {
    PreviewFrame none;
    EXPECT_FALSE(engine->latestFrame(none, 0));

    show(splatFile("a.ply", 6));
    engine->requestView(viewCamera());
    const PreviewFrame first = frameAfter(0);
    EXPECT_EQ(first.width, 64);
    EXPECT_EQ(first.height, 48);
    ASSERT_EQ(first.rgba.size(), 64u * 48u);
    EXPECT_GE(first.revision, 1u);
    EXPECT_GT(litPixels(first), 100u);
    EXPECT_GT(first.renderSeconds, 0.0) << "the viewport sizes moving views by it";

    // Nothing newer than what the viewport holds: the output stays untouched.
    PreviewFrame untouched;
    untouched.width = -7;
    EXPECT_FALSE(engine->latestFrame(untouched, first.revision));
    EXPECT_EQ(untouched.width, -7);
    EXPECT_TRUE(untouched.rgba.empty());

    engine->requestView(viewCamera(32, 32));
    const PreviewFrame second = frameAfter(first.revision);
    EXPECT_GT(second.revision, first.revision);
    EXPECT_EQ(second.width, 32);
    EXPECT_EQ(second.rgba.size(), 32u * 32u);
}

TEST_F(EngineScene, OnlyTheNewestSplatFileRequestLoadsAndAnUnchangedFileIsNotReloaded) {
    const std::string a = splatFile("a.ply", 3);
    const std::string b = splatFile("b.ply", 4);
    const std::string c = splatFile("c.ply", 5);
    show(a);
    engine->requestView(viewCamera());
    frameAfter(0);

    {
        // Hold the GPU queue so the worker sits in a preview render while
        // both requests are queued behind it.
        const auto queue = gpu().holdComputeQueue();
        engine->requestView(viewCamera(48, 48));
        std::this_thread::sleep_for(200ms);
        engine->showSplatFile(b);
        engine->showSplatFile(c);
        EXPECT_TRUE(engine->loadingScene.load());
    }
    ASSERT_TRUE(waitFor([&] { return engine->sceneInfo().name == c && !engine->loadingScene; }));
    EXPECT_FALSE(logHas(log, "from " + b));
    EXPECT_TRUE(logHas(log, "Loaded 5 splats from " + c, LogLevel::Info));
    EXPECT_EQ(engine->sceneInfo().count, 5u);

    // The same unchanged file again: no reload, the display keeps its generation.
    const auto before = engine->sceneInfo();
    const int loads = logCount(log, "Loaded ");
    engine->showSplatFile(c);
    ASSERT_TRUE(waitFor([&] { return !engine->loadingScene.load(); }));  // its command ended
    EXPECT_EQ(engine->sceneInfo().generation, before.generation);
    EXPECT_EQ(logCount(log, "Loaded "), loads);
}

TEST_F(EngineScene, SparsePreviewStashesTheSplatFileAndARewrittenFileIsReadAgain) {
    const std::string a = splatFile("a.ply", 3);
    const std::string model = dir / "sparse";
    writeTextModel(model, 3, 40);
    show(a);
    EXPECT_EQ(logCount(log, "Loaded "), 1);

    engine->showSparseModel(model);
    ASSERT_TRUE(waitFor([&] { return engine->sceneInfo().kind == SceneKind::SparsePoints; }));
    auto info = engine->sceneInfo();
    EXPECT_EQ(info.count, 40u);
    EXPECT_EQ(info.name, "sparse point cloud");
    EXPECT_FALSE(engine->loadingScene.load());

    show(a);  // back from the stash, without reading the file
    info = engine->sceneInfo();
    EXPECT_EQ(info.count, 3u);
    EXPECT_EQ(logCount(log, "Loaded "), 1);

    engine->showSparseModel(model);
    ASSERT_TRUE(waitFor([&] { return engine->sceneInfo().kind == SceneKind::SparsePoints; }));
    gs::writePly(a, brightSplats(7), "");
    fs::last_write_time(a, fs::last_write_time(a) + 5s);
    show(a);
    EXPECT_EQ(engine->sceneInfo().count, 7u);
    EXPECT_EQ(logCount(log, "Loaded 7 splats from " + a), 1);
}

TEST_F(EngineScene, PointCloudsModelsWithoutImagesAndUnreadableFiles) {
    const std::string cloud = dir / "cloud.ply";
    writePointCloudPly(cloud, 50);
    show(cloud);
    EXPECT_EQ(engine->sceneInfo().count, 50u);
    engine->requestView(viewCamera());
    EXPECT_GT(litPixels(frameAfter(0)), 20u);

    // A failed load is logged as an error; the display stays as it was.
    const auto shown = engine->sceneInfo();
    const std::string missing = dir / "missing.ply";
    engine->showSplatFile(missing);
    ASSERT_TRUE(waitFor([&] { return !engine->loadingScene.load(); }));
    ASSERT_TRUE(waitFor([&] { return logHas(log, missing, LogLevel::Error); }));
    EXPECT_EQ(engine->sceneInfo().generation, shown.generation);

    engine->showSparseModel(dir / "no-model-here");
    ASSERT_TRUE(waitFor([&] { return logHas(log, "no-model-here", LogLevel::Error); }));

    // No registered image: the sparse preview still shows the points.
    const std::string model = dir / "imageless";
    writeTextModel(model, 0, 12);
    engine->showSparseModel(model);
    ASSERT_TRUE(waitFor([&] { return engine->sceneInfo().kind == SceneKind::SparsePoints; }));
    EXPECT_EQ(engine->sceneInfo().count, 12u);
}

// The log words what a file holds for its count; a file of no splats is
// said to hold none, and shown as such.
TEST_F(EngineScene, TheLogCountsTheSplatsOfAFile) {
    struct Row {
        size_t count;
        std::string line;  // after the path for no splats, else before it
        int level;
    };
    const Row rows[] = {
        {0, " holds no splats.", LogLevel::Warning},
        {1, "Loaded 1 splat from ", LogLevel::Info},
        {1234, "Loaded 1,234 splats from ", LogLevel::Info},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.count);
        const std::string path = splatFile("count" + std::to_string(row.count) + ".ply", row.count);
        show(path);
        EXPECT_EQ(engine->sceneInfo().count, row.count);
        EXPECT_TRUE(logHas(log, row.count == 0 ? path + row.line : row.line + path, row.level));
    }
}

// Splats whose values are not finite numbers are left out of the display,
// and the log says how many and why before it says what was loaded.
TEST_F(EngineScene, SplatsLeftOutOfAFileAreNamedInTheLog) {
    const std::string path = splatFile("damaged.ply", 5);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    const size_t body = text.find("end_header\n") + 11;
    const float nan = std::nanf(""), inf = INFINITY;
    file.seekp(static_cast<std::streamoff>(body + 248 * 1));  // splat 1: x
    file.write(reinterpret_cast<const char*>(&nan), 4);
    file.seekp(static_cast<std::streamoff>(body + 248 * 3 + 4 * 55));  // splat 3: scale_0
    file.write(reinterpret_cast<const char*>(&inf), 4);
    file.close();

    show(path);
    EXPECT_EQ(engine->sceneInfo().count, 3u);
    EXPECT_TRUE(logHas(log, "Left out 2 splat(s) of " + path + " holding values that are not finite numbers.",
                       LogLevel::Warning));
    EXPECT_TRUE(logHas(log, "Loaded 3 splats from " + path, LogLevel::Info));
}

// A scene larger than the device holds is refused from its count, before its
// body is read (sparse files whose bodies no computer could hold), and a
// checkpoint opened to be shown is not refused as a resume.
TEST_F(EngineScene, ScenesTooLargeToShowAreRefusedBeforeTheirBodyIsRead) {
    const auto write = [](const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    };
    const std::string ply = dir / "huge.ply";
    const uint64_t rows = uint64_t(1) << 40;
    write(ply, "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(rows) +
                   "\nproperty uchar x\nproperty uchar y\nproperty uchar z\nend_header\n");
    fs::resize_file(ply, fs::file_size(ply) + 3 * rows);

    const std::string checkpoint = dir / "huge.vexa";
    gs::CheckpointHeader header;
    header.count = gs::kMaxCheckpointSplats;
    write(checkpoint, std::string(reinterpret_cast<const char*>(&header), sizeof header));
    fs::resize_file(checkpoint, sizeof header + gs::kCheckpointBytesPerSplat * header.count);

    const std::string truncated = dir / "truncated.vexa";
    header.count = 2;
    write(truncated, std::string(reinterpret_cast<const char*>(&header), sizeof header));

    const std::pair<std::string, std::string> cases[] = {
        {ply, "The GPU buffer 'sh_rest' would need "},
        {checkpoint, "The GPU buffer 'sh_rest' would need "},
        {truncated, "Cannot open " + truncated + ": it is truncated (112 bytes)."},
    };
    for (const auto& [path, refusal] : cases) {
        SCOPED_TRACE(path);
        log.clear();
        engine->showSplatFile(path);
        ASSERT_TRUE(waitFor([&] { return !engine->loadingScene.load() && log.snapshot().size() > 0; }));
        const std::vector<LogEntry> entries = log.snapshot();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].level, LogLevel::Error);
        EXPECT_EQ(entries[0].text.rfind(refusal, 0), 0u) << entries[0].text;
    }
    EXPECT_EQ(engine->sceneInfo().kind, SceneKind::None);
}

TEST_F(EngineScene, ClearSceneShowsNothingAndPublishesAnEmptyFrame) {
    show(splatFile("a.ply", 4));
    engine->requestView(viewCamera());
    const PreviewFrame first = frameAfter(0);
    const uint64_t generation = engine->sceneInfo().generation;

    engine->clearScene();
    const PreviewFrame empty = frameAfter(first.revision);
    EXPECT_EQ(empty.width, 0);
    EXPECT_EQ(empty.height, 0);
    EXPECT_TRUE(empty.rgba.empty());
    const auto info = engine->sceneInfo();
    EXPECT_EQ(info.kind, SceneKind::None);
    EXPECT_EQ(info.count, 0u);
    EXPECT_EQ(info.name, "");
    EXPECT_GT(info.generation, generation);
    EXPECT_EQ(engine->status().state, TrainState::Idle);
}

TEST_F(EngineScene, AViewSmallerThanOnePixelIsServedAndTheWorkerSleeps) {
    // Idle without a viewport: the worker only wakes every 100 ms.
    double start = processCpuSeconds();
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(processCpuSeconds() - start, 0.15);

    show(splatFile("a.ply", 4));
    engine->requestView(viewCamera(0, 0));
    std::this_thread::sleep_for(50ms);
    start = processCpuSeconds();
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(processCpuSeconds() - start, 0.15);
    PreviewFrame frame;
    EXPECT_FALSE(engine->latestFrame(frame, 0));

    engine->requestView(viewCamera());
    EXPECT_EQ(frameAfter(0).width, 64);
}

}  // namespace
}  // namespace vexa
