// The batch worker: items built one after another through the shared
// Pipeline, their outcomes in the queue, the log and batch.json, and stopping.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_colmap.h"
#include "pipeline/batch_queue.h"
#include "project/project_lock.h"
#include "pipeline_fixture.h"

namespace vexa {
namespace {

using namespace vexa::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A file that is missing or cut short makes parse throw, so the calling test fails there instead
// of comparing against empty values.
nlohmann::json readJson(const std::string& path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in);
}

// The Pipeline belongs to the fixture while each queue is local to its test, so a queue still
// working when a test returns is destroyed first, with the Pipeline it was started on still alive.
class BatchRun : public PipelineFixture {
protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        pipeline = std::make_unique<Pipeline>(engine, log, settings);
    }

    // The iteration count decides how a test plays out: 30 lets the build finish within the waits,
    // while 100000 keeps it training until something cancels it. The other settings keep the build
    // small.
    BatchItem importItem(int iterations) {
        BatchItem item;
        item.colmapImport = VEXA_PIPELINE_CAPTURE;
        item.training.technique = gs::Technique::MCMC;
        item.training.iterations = iterations;
        item.training.splatBudget = 1500;
        item.training.numDownscales = 1;
        item.training.visualizerEnabled = false;
        return item;
    }
    // False means training was not reached within two minutes; callers assert on it, since
    // cancelling or stopping earlier would test a different moment.
    bool waitTraining() {
        return waitFor([&] { return engine.status().state == TrainState::Training; }, 120s);
    }

    // The front end's own run: a camera solve that takes long.
    Project startLongSolve(test::FakeColmap& fake, std::shared_ptr<Ending>& ending) {
        // The solver sleeps 30 s, well beyond the 5 s and 10 s limits of the tests using this, so
        // a queue that waited for the solve to end by itself would miss them.
        fake.rule("feature_extractor")["sleepMs"] = 30000;
        fake.save();
        settings.colmapPath = test::FakeColmap::program();
        Project own = Project::create({{dir / "photos", InputKind::Images}}, dir / "projects", dir / "photos");
        // The photos go straight into the project's frames folder, so the run can begin at the
        // Sparse stage without a frame stage before it.
        writePhotos(framesDir(own.path), 4);
        pipeline->open(own);
        // Watching starts before the run does, so even an immediate ending is caught.
        ending = watchEnding(*pipeline);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has
        // to return the Project.
        EXPECT_TRUE(pipeline->run(Stage::Sparse, Stage::Sparse));
        return own;
    }

    std::unique_ptr<Pipeline> pipeline;
};

TEST_F(BatchRun, FinishedItemsAreSkippedAndFailuresDoNotStopTheQueue) {
    BatchQueue queue;
    queue.destination = dir / "out";
    BatchItem finished;
    // This source does not exist, so any attempt to build the item would alter its state or note;
    // finding both unchanged proves it was skipped.
    finished.sources = {{dir / "nowhere", InputKind::Images}};
    finished.state = BatchItemState::Finished;
    finished.note = "built before";
    finished.projectRoot = "/old/project";
    // The middle item has no inputs at all and fails at once, which puts a failure between the
    // skipped item and the one that really builds.
    queue.items = {finished, BatchItem{}, importItem(30)};
    queue.items[1].state = BatchItemState::Failed;  // failed items are built again

    queue.start(*pipeline, engine, log);
    queue.start(*pipeline, engine, log);  // ignored while running
    ASSERT_TRUE(waitFor([&] { return !queue.isRunning(); }, 120s));
    queue.stopAndWait();  // joins the ended worker

    EXPECT_EQ(queue.currentIndex(), -1);
    const std::string capture = fs::path(VEXA_PIPELINE_CAPTURE).filename().string();
    {
        // Contents needs a name to live until the end of the block; as an unnamed temporary it
        // would be gone before the first item is read.
        const BatchQueue::Contents locked = queue.contents();
        EXPECT_EQ(queue.items[0].state, BatchItemState::Finished);
        EXPECT_EQ(queue.items[0].note, "built before");
        EXPECT_EQ(queue.items[0].projectRoot, "/old/project");
        EXPECT_EQ(queue.items[1].state, BatchItemState::Failed);
        EXPECT_EQ(queue.items[1].note, "A project needs at least one input");
        EXPECT_EQ(queue.items[1].projectRoot, "");
        ASSERT_EQ(queue.items[2].state, BatchItemState::Finished) << queue.items[2].note;
        // The import was the last item built, so the engine's status still describes it and can
        // supply the figures expected in its note.
        const TrainStatus status = engine.status();
        ASSERT_TRUE(status.eval.has_value());
        char psnr[64];
        // The note is the splat count followed by the score to two decimals: a PSNR of 24.5 gives
        // " - PSNR 24.50 dB".
        std::snprintf(psnr, sizeof psnr, " - PSNR %.2f dB", double(status.eval->psnr));
        EXPECT_EQ(queue.items[2].note, formatSplats(status.splats) + psnr);
        EXPECT_EQ(fs::path(queue.items[2].projectRoot).parent_path(), fs::path(dir / "out"));
        EXPECT_TRUE(fs::exists(plyPath(queue.items[2].projectRoot)));
    }
    // "Built" counts finished items, whichever run finished them: the one skipped here plus the
    // import make 2, and the empty item is the 1 failed.
    EXPECT_EQ(queue.summary(), "3 projects - 2 built - 1 failed");
    EXPECT_TRUE(logHas(log, "Batch: (empty) failed: A project needs at least one input", LogLevel::Error));
    // The position counts from one over the whole list, skipped items included, so index 2 reads
    // as 3 of 3.
    EXPECT_TRUE(logHas(log, "Batch: building " + capture + " (3 of 3)", LogLevel::Info));
    // One line only: the empty item fails before a build is announced, and the second start added
    // no second worker.
    EXPECT_EQ(logCount(log, "Batch: building"), 1);
    EXPECT_TRUE(logHas(log, "Batch finished: 3 projects - 2 built - 1 failed", LogLevel::Info));

    // The import item's project stays open; its settings are the item's.
    const Project open = pipeline->project();
    EXPECT_EQ(open.path, queue.items[2].projectRoot);
    EXPECT_EQ(open.training.iterations, 30);
    // The Pipeline is shared, so the queue must not leave its own completion callback behind for a
    // later run to call.
    EXPECT_FALSE(static_cast<bool>(pipeline->completion));

    const nlohmann::json saved = readJson(dir / "out/batch.json");
    ASSERT_EQ(saved["items"].size(), 3u);
    EXPECT_EQ(saved["items"][0]["state"], "finished");
    EXPECT_EQ(saved["items"][1]["state"], "failed");
    EXPECT_EQ(saved["items"][2]["state"], "finished");
    EXPECT_EQ(saved["items"][2]["projectRoot"], queue.items[2].projectRoot);

    // Running it again only retries the failed item.
    log.clear();
    queue.start(*pipeline, engine, log);
    ASSERT_TRUE(waitFor([&] { return !queue.isRunning(); }, 60s));
    EXPECT_EQ(logCount(log, "Batch: building"), 0);
    // The log was cleared before this run, so the single entry comes from the retry alone.
    EXPECT_EQ(logCount(log, "Batch: (empty) failed"), 1);
    EXPECT_EQ(queue.finishedCount(), 2);
}

// Each retry of a failing item builds into the folder of its first attempt.
TEST_F(BatchRun, RetriesReuseTheItemsProjectFolder) {
    BatchQueue queue;
    queue.destination = dir / "out";
    // No images in it: the frame stage fails.
    fs::create_directories(dir / "empty");
    BatchItem failing;
    failing.sources = {{dir / "empty", InputKind::Images}};
    failing.selection = dir / "empty";
    queue.items = {failing};
    std::string first;
    // The first pass records the folder and the two retries must report the same one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        queue.start(*pipeline, engine, log);
        ASSERT_TRUE(waitFor([&] { return !queue.isRunning(); }, 60s));
        const BatchQueue::Contents locked = queue.contents();
        EXPECT_EQ(queue.items[0].state, BatchItemState::Failed);
        if (attempt == 0) first = queue.items[0].projectRoot;
        EXPECT_EQ(queue.items[0].projectRoot, first);
    }
    // This also rules out an empty projectRoot, whose parent path would be empty too.
    EXPECT_EQ(fs::path(first).parent_path(), fs::path(dir / "out"));
    size_t folders = 0;
    // batch.json lies in the same folder, but as a plain file it adds 0 to the sum.
    for (const auto& entry : fs::directory_iterator(dir / "out")) folders += entry.is_directory();
    EXPECT_EQ(folders, 1u);
}

// An item that cannot start is refused before any folder is made for it:
// its captures are gone, or COLMAP cannot be found.
TEST_F(BatchRun, ItemsThatCannotStartLeaveNothingBehind) {
    // These photos exist, so the third item can fail only for want of COLMAP.
    writePhotos(dir / "photos", 3);
    BatchItem gone;
    gone.sources = {{dir / "gone/h0", InputKind::Images}};
    gone.selection = dir / "gone/h0";
    BatchItem goneImport = importItem(30);
    goneImport.colmapImport = dir / "gone/model";
    BatchItem photos;
    photos.sources = {{dir / "photos", InputKind::Images}};
    photos.selection = dir / "photos";
    BatchQueue queue;
    queue.destination = dir / "out";
    queue.items = {gone, goneImport, photos};
    {
        // The search path has to stay empty until the worker has ended, so the wait sits inside
        // this block too.
        const EmptySearchPath noColmap;
        queue.start(*pipeline, engine, log);
        ASSERT_TRUE(waitFor([&] { return !queue.isRunning(); }, 60s));
    }

    // Entry i belongs to item i. The / binds tighter than the +, so each path is joined before it
    // is appended to the message.
    const std::string notes[] = {
        "No such file or folder: " + dir / "gone/h0",
        "No such file or folder: " + dir / "gone/model",
        "COLMAP was not found. Download it from https://colmap.github.io and set its folder in Settings (or put "
        "colmap on PATH).",
    };
    {
        const BatchQueue::Contents locked = queue.contents();
        for (size_t i = 0; i < std::size(notes); ++i) {
            EXPECT_EQ(queue.items[i].state, BatchItemState::Failed) << i;
            EXPECT_EQ(queue.items[i].note, notes[i]);
            EXPECT_EQ(queue.items[i].projectRoot, "") << i;
        }
    }
    EXPECT_TRUE(logHas(log, "Batch: h0 failed: " + notes[0], LogLevel::Error));
    const nlohmann::json saved = readJson(dir / "out/batch.json");
    for (size_t i = 0; i < std::size(notes); ++i) EXPECT_EQ(saved["items"][i]["note"], notes[i]);
    // Comparing the whole listing catches a leftover of any name, not just an expected project
    // folder.
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(dir / "out")) made.push_back(entry.path().filename());
    EXPECT_EQ(made, std::vector<std::string>{"batch.json"});
}

// An item's projectRoot is taken only for a project made for the item's own
// inputs, and only when no other run holds it.
TEST_F(BatchRun, AnItemBuildsOnlyIntoItsOwnFreeProject) {
    const fs::path out = dir / "out";
    const Project photos = Project::create({{dir / "photos", InputKind::Images}}, out, dir / "photos");
    // Made from the same capture as importItem, so its inputs match the second item and only the
    // lock stands in the way.
    const Project held = Project::createForDataset(VEXA_PIPELINE_CAPTURE, out);
    // Both project files are kept as text, so that even a rewrite with equal settings but other
    // formatting would show at the end.
    const std::string photosJson = test::readFile(projectJsonPath(photos.path));
    const std::string heldJson = test::readFile(projectJsonPath(held.path));
    const ProjectLock otherRun(held.path, held.name);

    BatchQueue queue;
    queue.destination = out;
    queue.items = {importItem(30), importItem(30)};
    // Failed items with a projectRoot look like retries, the case in which the queue considers
    // reusing a folder.
    for (BatchItem& item : queue.items) item.state = BatchItemState::Failed;
    queue.items[0].projectRoot = photos.path;  // another capture's project
    queue.items[1].projectRoot = held.path;    // the item's own, in use
    queue.start(*pipeline, engine, log);
    ASSERT_TRUE(waitFor([&] { return !queue.isRunning(); }, 120s));
    queue.stopAndWait();  // joins the ended worker

    const BatchQueue::Contents locked = queue.contents();
    ASSERT_EQ(queue.items[0].state, BatchItemState::Finished) << queue.items[0].note;
    EXPECT_NE(queue.items[0].projectRoot, photos.path);
    EXPECT_EQ(fs::path(queue.items[0].projectRoot).parent_path(), out);
    EXPECT_TRUE(fs::exists(plyPath(queue.items[0].projectRoot)));
    EXPECT_TRUE(logHas(log, photos.path + " was made for other inputs \xE2\x80\x94 building a new project instead.",
                       LogLevel::Warning));

    // A project in use is no reason to build elsewhere: the item fails and keeps its root, so a
    // later retry can still go there.
    EXPECT_EQ(queue.items[1].state, BatchItemState::Failed);
    EXPECT_EQ(queue.items[1].note, "The project " + held.name + " (" + held.path +
                                       ") is in use by another VexaGrove run; wait for it to finish and try again.");
    EXPECT_EQ(queue.items[1].projectRoot, held.path);

    for (const Project* untouched : {&photos, &held}) {
        EXPECT_FALSE(fs::exists(plyPath(untouched->path))) << untouched->path;
        EXPECT_FALSE(fs::exists(trainingLogPath(untouched->path))) << untouched->path;
    }
    EXPECT_EQ(test::readFile(projectJsonPath(photos.path)), photosJson);
    EXPECT_EQ(test::readFile(projectJsonPath(held.path)), heldJson);
}

TEST_F(BatchRun, StopWaitsForTheBuildAndLeavesTheNextItemWaiting) {
    BatchQueue queue;
    queue.destination = dir / "out";
    queue.items = {importItem(100000), importItem(30)};
    queue.start(*pipeline, engine, log);
    ASSERT_TRUE(waitTraining());
    EXPECT_EQ(queue.currentIndex(), 0);
    queue.requestStop();
    // Time enough for a worker that wrongly dropped its build on the request to end and be
    // noticed.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(queue.isRunning());  // the build goes on
    pipeline->cancel();              // until the owner cancels it

    ASSERT_TRUE(waitFor([&] { return !queue.isRunning(); }, 60s));
    std::string cancelled;
    {
        const BatchQueue::Contents locked = queue.contents();
        EXPECT_EQ(queue.items[0].state, BatchItemState::Failed);
        EXPECT_EQ(queue.items[0].note, "Cancelled");
        EXPECT_FALSE(queue.items[0].projectRoot.empty());
        EXPECT_EQ(queue.items[1].state, BatchItemState::Running);  // claimed, then stopped
        // In memory the claimed item is still Running, but the file says waiting, as nothing of it
        // was built.
        EXPECT_EQ(readJson(dir / "out/batch.json")["items"][1]["state"], "waiting");
        cancelled = queue.items[0].projectRoot;
        // Cut from 100000 so the rebuild can finish; the second item is dropped so that only the
        // cancelled one is built.
        queue.items[0].training.iterations = 30;
        queue.items.resize(1);
    }

    // The cancelled item is built again in its own folder.
    queue.start(*pipeline, engine, log);
    ASSERT_TRUE(waitFor([&] { return !queue.isRunning(); }, 120s));
    const BatchQueue::Contents locked = queue.contents();
    EXPECT_EQ(queue.items[0].state, BatchItemState::Finished) << queue.items[0].note;
    EXPECT_EQ(queue.items[0].projectRoot, cancelled);
    EXPECT_TRUE(fs::exists(plyPath(cancelled)));
}

TEST_F(BatchRun, DestroyingTheQueueCancelsTheBuildBeforeThePipelineGoes) {
    auto queue = std::make_unique<BatchQueue>();
    queue->destination = dir / "out";
    queue->items = {importItem(100000), importItem(30)};
    queue->start(*pipeline, engine, log);
    ASSERT_TRUE(waitTraining());

    const auto started = std::chrono::steady_clock::now();
    // With 100000 iterations ahead, returning within the limit means the destructor cancelled the
    // build. The idle checks follow without a wait, so it must also have waited for the build to
    // end.
    queue.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_FALSE(pipeline->isRunning());
    EXPECT_FALSE(engine.isBusy());
    const nlohmann::json saved = readJson(dir / "out/batch.json");
    EXPECT_EQ(saved["items"][0]["state"], "failed");
    EXPECT_EQ(saved["items"][0]["note"], "Cancelled");
    EXPECT_EQ(saved["items"][1]["state"], "waiting");
    pipeline.reset();  // then the Pipeline, with the Engine idle
}

TEST_F(BatchRun, TheQueueWaitsForAnotherRunAndLeavesItAlone) {
    test::FakeColmap fake;
    std::shared_ptr<Ending> ending;
    const Project own = startLongSolve(fake, ending);

    auto queue = std::make_unique<BatchQueue>();
    queue->destination = dir / "out";
    queue->items = {importItem(30)};
    queue->start(*pipeline, engine, log);
    std::this_thread::sleep_for(500ms);
    // The item is claimed although its build has not begun; the worker is waiting for the Pipeline
    // to come free.
    EXPECT_EQ(queue->currentIndex(), 0);
    EXPECT_EQ(pipeline->project().path, own.path);  // not replaced while it runs

    // Going away while it waits: the other run is not the queue's to cancel.
    const auto started = std::chrono::steady_clock::now();
    queue.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_TRUE(pipeline->isRunning());
    // The front end's ending has not been reported; it comes only after the cancel below, which
    // shows its callback outlived the queue.
    EXPECT_EQ(ending->calls, 0);
    EXPECT_EQ(readJson(dir / "out/batch.json")["items"][0]["state"], "waiting");

    pipeline->cancel();
    ASSERT_TRUE(ending->wait());
    EXPECT_EQ(ending->message, "Cancelled");
}

TEST_F(BatchRun, StopEndsTheWaitForAnotherRun) {
    test::FakeColmap fake;
    std::shared_ptr<Ending> ending;
    const Project own = startLongSolve(fake, ending);

    BatchQueue queue;
    queue.destination = dir / "out";
    queue.items = {importItem(30)};
    queue.start(*pipeline, engine, log);
    // Stopping only once the item is claimed makes the request arrive during the wait, not before
    // the worker got there.
    ASSERT_TRUE(waitFor([&] { return queue.currentIndex() == 0; }, 10s));
    queue.requestStop();
    ASSERT_TRUE(waitFor([&] { return !queue.isRunning(); }, 10s));  // not after the other run
    EXPECT_TRUE(pipeline->isRunning());
    EXPECT_EQ(pipeline->project().path, own.path);
    EXPECT_EQ(readJson(dir / "out/batch.json")["items"][0]["state"], "waiting");

    // The solve is ended here because the Pipeline outlives the local fake solver it is running.
    pipeline->cancel();
    ASSERT_TRUE(ending->wait());
}

}  // namespace
}  // namespace vexa
