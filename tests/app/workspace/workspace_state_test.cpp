// The workspace's decisions: what the viewport is asked to show, card states
// and subtitles, time left, the registration warning, the empty viewport's
// message and the console's height cache.
#include <gtest/gtest.h>

#include "app/workspace/workspace_state.h"

namespace vexa {
namespace {

// Pins down the workspace's decisions as plain functions of their inputs, mostly through tables of
// rows that each carry the input and the expected answer. Viewport tests feed project facts and
// the current content key to decideViewport; sidebar, card and figure tests check which settings
// are copied, which state a card shows and the exact text beside it. Most tests share no state,
// but a few update one status, project or cache step by step, so the order of their statements
// matters.
TEST(WorkspaceViewportDecision, ContentKeyOverProjectStates) {
    const std::string ply = "/p/output/scene.ply";
    const std::string model = "/p/dataset/sparse";
    // This key has the same form as that of the output scene but names another file, so it stands
    // for a checkpoint the user opened. The rows that use it check that such a choice is not
    // overridden by the scene on disk.
    const std::string checkpointKey = "ply:/p/output/checkpoint.vexa";
    using A = ViewportAction;
    struct Row {
        const char* name;
        int mode;
        bool hasPly, hasModel;
        uint64_t generation;
        SceneKind shown;
        std::string currentKey;
        A action;
        // Keep rows expect an empty key, because nothing new is posted; Clear rows expect "none",
        // which then serves as the current key and makes the next decision a Keep.
        std::string key;
        bool discarded = false;  // the trained scene's run exported nothing
    };
    // The key decides whether content is posted again. A sparse key ends in the model's
    // generation, so going from 3 to 4 changes it and the points are reloaded although the folder
    // is the same. Modes 1 and 2 prefer the sparse points and the splat; mode 1 falls back to the
    // ply when there is no model.
    const std::vector<Row> rows = {
        {"nothing yet", 0, false, false, 0, SceneKind::None, "", A::Clear, "none"},
        {"nothing, already cleared", 0, false, false, 0, SceneKind::None, "none", A::Keep, ""},
        {"nothing keeps a trained scene", 0, false, false, 0, SceneKind::Trained, "", A::Keep, ""},
        {"sparse model only", 0, false, true, 3, SceneKind::None, "", A::ShowSparse, "sparse:" + model + ":3"},
        {"same model shown", 0, false, true, 3, SceneKind::SparsePoints, "sparse:" + model + ":3", A::Keep, ""},
        {"new generation posts again", 0, false, true, 4, SceneKind::SparsePoints, "sparse:" + model + ":3",
         A::ShowSparse, "sparse:" + model + ":4"},
        {"trained scene beats model", 0, true, true, 1, SceneKind::None, "", A::ShowPly, "ply:" + ply},
        {"ply not reloaded over the run's scene", 0, true, true, 1, SceneKind::Trained, "", A::Keep, ""},
        {"sparse preferred", 1, true, true, 2, SceneKind::SplatFile, "ply:" + ply, A::ShowSparse,
         "sparse:" + model + ":2"},
        {"sparse preferred replaces trained", 1, true, true, 2, SceneKind::Trained, "", A::ShowSparse,
         "sparse:" + model + ":2"},
        {"sparse preferred without model", 1, true, false, 0, SceneKind::None, "", A::ShowPly, "ply:" + ply},
        {"splat preferred after a chip", 2, true, true, 2, SceneKind::SparsePoints, "", A::ShowPly, "ply:" + ply},
        {"splat preferred from sparse key", 2, true, true, 2, SceneKind::SparsePoints, "sparse:" + model + ":2",
         A::ShowPly, "ply:" + ply},
        {"viewed checkpoint sticks", 2, true, true, 2, SceneKind::SplatFile, checkpointKey, A::Keep, ""},
        {"viewed checkpoint sticks without ply", 2, false, false, 2, SceneKind::SplatFile, checkpointKey, A::Keep, ""},
        {"unknown mode shows nothing", 7, true, true, 2, SceneKind::SplatFile, "ply:" + ply, A::Clear, "none"},
        // A stopped run that exported nothing leaves the viewport on what the output folder holds.
        {"discarded run gives way to the kept scene", 0, true, true, 1, SceneKind::Trained, "", A::ShowPly,
         "ply:" + ply, true},
        {"discarded run, viewed file chosen before", 2, true, true, 1, SceneKind::Trained, checkpointKey, A::ShowPly,
         "ply:" + ply, true},
        {"discarded run, sparse preferred", 1, true, true, 1, SceneKind::Trained, "", A::ShowSparse,
         "sparse:" + model + ":1", true},
        {"discarded run without a scene on disk", 0, false, true, 1, SceneKind::Trained, "", A::ShowSparse,
         "sparse:" + model + ":1", true},
        {"discarded run and nothing on disk", 0, false, false, 0, SceneKind::Trained, "", A::Clear, "none", true},
        {"the kept scene once shown stays", 0, true, true, 1, SceneKind::SplatFile, "ply:" + ply, A::Keep, "", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ViewportFacts facts;
        facts.contentMode = row.mode;
        facts.plyPath = row.hasPly ? ply : "";
        facts.modelDir = row.hasModel ? model : "";
        facts.sparseGeneration = row.generation;
        facts.shownKind = row.shown;
        facts.trainedDiscarded = row.discarded;
        const ViewportRequest request = decideViewport(facts, row.currentKey);
        EXPECT_EQ(request.action, row.action);
        EXPECT_EQ(request.key, row.key);
        // The path is checked only for the two actions that load something; a Clear or Keep row
        // makes no claim about it.
        if (row.action == A::ShowPly) {
            EXPECT_EQ(request.path, ply);
        } else if (row.action == A::ShowSparse) {
            EXPECT_EQ(request.path, model);
        }
    }
}

TEST(WorkspaceSidebar, EditsGoOnlyToTheEditedProject) {
    Project held;
    held.path = "/projects/a";
    held.name = "a";
    held.inputs = {{"/media/a", InputKind::Images}};
    held.externalDataset = "/elsewhere";
    held.knownIntrinsics = KnownIntrinsics{1, 2, 3, 4, "PINHOLE"};
    held.groups = {{"a", {"f00001.jpg"}, "", "", false}};
    // The copy keeps held's path, which is what lets its settings be applied back to held further
    // down.
    Project edited = held;
    edited.name = "renamed";
    // These fields are emptied in the edited copy on purpose: if applyEditedSettings took over the
    // whole project instead of the settings alone, held would lose its inputs, dataset, intrinsics
    // and groups.
    edited.inputs.clear();
    edited.externalDataset.clear();
    edited.knownIntrinsics.reset();
    edited.groups.clear();
    edited.ingest.targetFrameCount = 77;
    edited.sparse.maxFeatures = 1234;
    edited.training.iterations = 999;

    // This has to run before held is changed, because the checks below compare other with held's
    // untouched settings. Only the path differs, so the refusal can rest on nothing else.
    Project other = held;
    other.path = "/projects/b";
    EXPECT_FALSE(applyEditedSettings(other, edited));
    EXPECT_EQ(other.ingest.targetFrameCount, held.ingest.targetFrameCount);
    EXPECT_EQ(other.training.iterations, held.training.iterations);

    ASSERT_TRUE(applyEditedSettings(held, edited));
    EXPECT_EQ(held.ingest.targetFrameCount, 77);
    EXPECT_EQ(held.sparse.maxFeatures, 1234);
    EXPECT_EQ(held.training.iterations, 999);
    // What a running stage records stays.
    EXPECT_EQ(held.name, "a");
    EXPECT_EQ(held.inputs.size(), 1u);
    EXPECT_EQ(held.externalDataset, "/elsewhere");
    EXPECT_TRUE(held.knownIntrinsics.has_value());
    EXPECT_EQ(held.groups.size(), 1u);
}

TEST(WorkspaceCards, StatesAndSubtitles) {
    using ui::CardState;
    // A skipped stage counts as done. StageState(9) is outside the enum's named values, as a
    // damaged or newer project file might hold, and must fall back to Idle.
    const std::vector<std::pair<StageState, CardState>> states = {
        {StageState::NotRun, CardState::Idle},     {StageState::Running, CardState::Running},
        {StageState::Done, CardState::Done},       {StageState::Failed, CardState::Failed},
        {StageState::Skipped, CardState::Done},    {StageState(9), CardState::Idle},
        {StageState::Outdated, CardState::Warning}};
    for (auto [state, expected] : states) EXPECT_EQ(cardState(state), expected) << int(state);
    // A live run outranks the stored state: the stage still says Failed from before, yet the card
    // shows Running. Once the trainer is stopped or idle, the stored state shows again.
    EXPECT_EQ(trainingCardState(StageState::Failed, TrainState::Training), CardState::Running);
    EXPECT_EQ(trainingCardState(StageState::Failed, TrainState::Stopped), CardState::Failed);
    EXPECT_EQ(trainingCardState(StageState::Done, TrainState::Idle), CardState::Done);
    EXPECT_EQ(trainingCardState(StageState::Outdated, TrainState::Idle), CardState::Warning);

    const StageStatus notRun;
    // A failed stage's message replaces the hint that the subtitle would otherwise give, for the
    // ingest card and the sparse card alike.
    const StageStatus failed{StageState::Failed, "Cancelled", -1};
    struct Ingest {
        std::vector<InputSource> inputs;
        std::string subtitle;
    };
    // The hint follows the kind of input. In the mixed row one video among the inputs is enough to
    // get the text about sampling frames, even with an image folder beside it.
    const std::vector<Ingest> ingest = {
        {{}, "Import and normalise images"},
        {{{"a", InputKind::Images}}, "Import and normalise images"},
        {{{"a.mp4", InputKind::Video}, {"b", InputKind::Images}}, "Sample frames, drop blurry ones"},
        {{{"a.mp4", InputKind::DualFisheye}}, "Sample both lenses, drop blurry frames"},
        {{{"a.mp4", InputKind::Video360}}, "Re-project sphere into pinhole views"},
    };
    for (const Ingest& row : ingest) EXPECT_EQ(ingestSubtitle(notRun, row.inputs), row.subtitle);
    // Uses the mixed row by its index, so rows added to the table belong after it.
    EXPECT_EQ(ingestSubtitle(failed, ingest[2].inputs), "Cancelled");

    EXPECT_EQ(sparseSubtitle(notRun, 0), "COLMAP structure-from-motion");
    // The frame count appears only when there are frames; with 0 the line above expects the
    // general description.
    EXPECT_EQ(sparseSubtitle(notRun, 240), "240 frames ready · COLMAP");
    EXPECT_EQ(sparseSubtitle(failed, 240), "Cancelled");
}

// A run that makes new cameras asks first where it outdates a trained result.
TEST(WorkspaceCards, RerunsThatOutdateATrainedResultAskFirst) {
    struct Row {
        Stage from;
        StageState train;
        bool asks;
    };
    // Only a result in state Done can still be outdated. With Outdated, NotRun, Failed or Skipped
    // there is nothing to lose, and a run from Train makes no new cameras.
    const Row rows[] = {
        {Stage::Sparse, StageState::Done, true},     {Stage::Frames, StageState::Done, true},
        {Stage::Train, StageState::Done, false},     {Stage::Sparse, StageState::Outdated, false},
        {Stage::Sparse, StageState::NotRun, false},  {Stage::Sparse, StageState::Failed, false},
        {Stage::Frames, StageState::Skipped, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(rerunAsksFirst(row.from, row.train), row.asks) << int(row.from) << " " << int(row.train);
}

// The figure is the run's own estimate (pipeline/time_left.h), shown while
// the run is busy.
TEST(WorkspaceTrainingFigures, TimeLeft) {
    struct Row {
        TrainState state;
        std::optional<double> seconds;
        std::string text;
    };
    // Fractions are cut, not rounded: 59.9 gives 59s. From an hour on the seconds are dropped, so
    // 7325 = 2 * 3600 + 2 * 60 + 5 reads 2h 02m. A negative estimate is shown as 0s, and a missing
    // one as a dash.
    const std::vector<Row> rows = {
        {TrainState::Training, 59.9, "59s"},     {TrainState::Training, 60, "1m 00s"},
        {TrainState::Training, 3599, "59m 59s"}, {TrainState::Paused, 3600, "1h 00m"},
        {TrainState::Training, {}, "—"},         {TrainState::Training, 7325, "2h 02m"},
        {TrainState::Training, 15.009, "15s"},   {TrainState::Loading, {}, "—"},
        {TrainState::Done, 6930, "—"},           {TrainState::Training, -1, "0s"},
    };
    for (const Row& row : rows) {
        TrainStatus status;
        status.state = row.state;
        status.secondsLeft = row.seconds;
        // Two steps are tested together: secondsLeft drops the estimate when the run is not busy,
        // which is why Done with 6930 seconds gives a dash, and timeLeftText formats what remains.
        EXPECT_EQ(timeLeftText(secondsLeft(status)), row.text) << row.text;
    }
}

// The line under a running batch item: the stage's own status, and for
// training the step and the time left.
TEST(WorkspaceTrainingFigures, BatchProgressLine) {
    struct Row {
        const char* name;
        Stage stage;
        StageStatus status;
        TrainState state;
        int32_t step, total;
        double msPerStep;
        std::string line;
    };
    // A progress of 0.075 is cut to 7%, and a negative progress leaves the percentage out. The
    // camera solve row carries the figures of a finished training run, which must not leak into
    // another stage's line. While training or paused, the step text replaces the stage's own
    // message; while loading or exporting, the message stays.
    const std::vector<Row> rows = {
        {"frames",
         Stage::Frames,
         {StageState::Running, "Importing images 3/40", 0.075f},
         TrainState::Idle,
         0,
         0,
         0,
         "Prepare frames · Importing images 3/40 · 7%"},
        {"camera solve",
         Stage::Sparse,
         {StageState::Running, "Matching features", -1.0f},
         TrainState::Done,
         2000,
         2000,
         10,
         "Sparse reconstruction · Matching features"},
        {"training starts",
         Stage::Train,
         {StageState::Running, "Starting", -1.0f},
         TrainState::Idle,
         0,
         0,
         0,
         "Train Gaussians · Starting"},
        {"loading",
         Stage::Train,
         {StageState::Running, "Loading images 3/24", -1.0f},
         TrainState::Loading,
         0,
         2000,
         0,
         "Train Gaussians · Loading images 3/24"},
        {"training",
         Stage::Train,
         {StageState::Running, "Step 765/2000", 0.38f},
         TrainState::Training,
         765,
         2000,
         100,
         "Train Gaussians · step 765 of 2,000 · {left} left"},
        {"no estimate yet",
         Stage::Train,
         {StageState::Running, "Step 0/2000", 0},
         TrainState::Training,
         0,
         2000,
         0,
         "Train Gaussians · step 0 of 2,000"},
        {"paused",
         Stage::Train,
         {StageState::Running, "Paused", 0.5f},
         TrainState::Paused,
         1000,
         2000,
         100,
         "Train Gaussians · step 1,000 of 2,000 · paused"},
        {"exporting",
         Stage::Train,
         {StageState::Running, "Exporting", 1},
         TrainState::Exporting,
         2000,
         2000,
         100,
         "Train Gaussians · Exporting"},
    };
    for (const Row& row : rows) {
        TrainStatus training;
        training.state = row.state;
        training.step = row.step;
        training.totalSteps = row.total;
        training.msPerStep = row.msPerStep;
        training.message = row.status.message;
        if (row.state == TrainState::Exporting) training.message = "Exporting";
        // Only the "training" row gets an estimate. "no estimate yet" has 0 ms per step, so its
        // line must end after the step count, with no dash and no "left".
        if (row.msPerStep > 0 && row.state == TrainState::Training) training.secondsLeft = 292.0;
        // The estimate itself is the engine's: the line shows what it gives.
        std::string line = row.line;
        if (const size_t at = line.find("{left}"); at != std::string::npos) {
            // Checked first because a missing estimate would silently put a dash into the expected
            // line.
            ASSERT_TRUE(secondsLeft(training).has_value()) << row.name;
            // The placeholder is six characters long. With 292 seconds = 4 * 60 + 52 the expected
            // line ends in "4m 52s left".
            line.replace(at, 6, timeLeftText(secondsLeft(training)));
        }
        EXPECT_EQ(batchProgressLine(row.stage, row.status, training), line) << row.name;
    }
}

// A solve that leaves out a fifth of the frames or more is a warning that
// names how many; 360° views, which leave sky and ground out, never warn.
TEST(WorkspaceTrainingFigures, RegistrationWarning) {
    EXPECT_EQ(registrationWarning(40, 21, false),
              "Only 21 of 40 frames were placed by COLMAP: 19 were left out, and the splat will have gaps where their "
              "cameras are missing. Run Sparse reconstruction again (another run often places more), or try another "
              "matcher in its settings.");
    EXPECT_EQ(leftOutNote(40, 21, false),
              "19 of 40 frames were left out of the camera solve: the splat will have gaps where their cameras are "
              "missing.");
    using S = ui::CardState;
    struct Row {
        int32_t frames, images;
        bool knownIntrinsics;
        int32_t leftOut;
        StageState stage;
        S card;
    };
    // The limit is met when five times the missing frames reach the total. 32 of 40 leaves out 8,
    // and 5 * 8 = 40 warns; 33 of 40 leaves out 7, and 35 does not. In the same way 200 of 999
    // warns and 199 of 1000 does not. Below the limit the result is 0, not the small number
    // missing. More images than frames, no frames at all or no images placed also give 0.
    const std::vector<Row> rows = {
        {40, 21, false, 19, StageState::Done, S::Warning},    {40, 32, false, 8, StageState::Done, S::Warning},
        {40, 33, false, 0, StageState::Done, S::Done},        {999, 799, false, 200, StageState::Done, S::Warning},
        {1000, 801, false, 0, StageState::Done, S::Done},     {40, 40, false, 0, StageState::Done, S::Done},
        {40, 41, false, 0, StageState::Done, S::Done},        {40, 21, true, 0, StageState::Done, S::Done},
        {40, 0, false, 0, StageState::Failed, S::Failed},     {0, 3, false, 0, StageState::Done, S::Done},
        {40, 21, false, 19, StageState::Running, S::Running}, {40, 21, false, 19, StageState::NotRun, S::Idle},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.images) + " of " + std::to_string(row.frames));
        EXPECT_EQ(framesLeftOut(row.frames, row.images, row.knownIntrinsics), row.leftOut);
        // Both texts hang on the same count, so they appear and vanish together and never disagree
        // about whether a solve is worth a warning.
        EXPECT_EQ(registrationWarning(row.frames, row.images, row.knownIntrinsics).empty(), row.leftOut == 0);
        EXPECT_EQ(leftOutNote(row.frames, row.images, row.knownIntrinsics).empty(), row.leftOut == 0);
        // The warning replaces only a Done card. In the last two rows 19 frames are missing as
        // well, yet the cards show Running and Idle from the stage itself.
        EXPECT_EQ(solveCardState(row.stage, row.frames, row.images, row.knownIntrinsics), row.card);
    }
}

// "Solve Again" comes with a solve that left out most frames: matching
// every pair where the solve matched successors only.
TEST(WorkspaceTrainingFigures, SolveAgainAfterMostFramesAreLeftOut) {
    struct Row {
        Matcher matcher;
        int32_t frames, placed;
        bool known;
        std::optional<Matcher> retry;
    };
    // A retry is offered only when less than half the frames were placed: 120 of 400 qualifies,
    // while exactly 200 of 400 does not. Where sequential matching had left pairs untried the
    // retry switches to exhaustive; a solve that was already exhaustive offers the same matcher
    // again.
    const Row rows[] = {
        {Matcher::Sequential, 40, 12, false, Matcher::Sequential},  // already every pair at this count
        {Matcher::Sequential, 400, 120, false, Matcher::Exhaustive},
        {Matcher::Exhaustive, 400, 120, false, Matcher::Exhaustive},
        {Matcher::Sequential, 400, 200, false, std::nullopt},  // half placed
        {Matcher::Sequential, 40, 30, false, std::nullopt},
        {Matcher::Sequential, 400, 12, true, std::nullopt},  // 360° views leave sky and ground out
    };
    for (const Row& row : rows)
        EXPECT_EQ(retryMatcher(row.matcher, row.frames, row.placed, row.known), row.retry)
            << row.frames << " " << row.placed;
}

TEST(WorkspaceTrainingFigures, StatisticsRows) {
    // One status runs through the whole test and each part sets only what changes, so later checks
    // depend on the values set earlier.
    TrainStatus status;
    status.state = TrainState::Loading;
    status.totalSteps = 7000;
    // Loading: zeros and no estimate until the first step is reported.
    EXPECT_EQ(trainingStats(status),
              (StatsEntries{{"Iteration", "0"}, {"Splats", "0"}, {"ms/step", "0.0"}, {"Left", "—"}}));
    EXPECT_TRUE(evaluationStats(status).empty());

    status.state = TrainState::Training;
    status.step = 1234;
    status.splats = 2500000;
    status.msPerStep = 12.345;
    status.secondsLeft = 71.4;
    // While the run goes on the splat count is shortened to 2.5M and the time per step keeps one
    // decimal; the remaining 71.4 seconds are cut to 1m 11s.
    EXPECT_EQ(trainingStats(status),
              (StatsEntries{{"Iteration", "1,234"}, {"Splats", "2.5M"}, {"ms/step", "12.3"}, {"Left", "1m 11s"}}));

    status.state = TrainState::Done;
    // The third and fourth values are the ones shown: 27.456 as 27.46 dB and 0.8765 as 0.877. The
    // Gaussians row comes from the status's splat count, not from the evaluation.
    status.eval = gs::EvalResult{0.1f, 3, 27.456f, 0.8765f};
    // A finished run's count is whole, as everywhere else it shows.
    EXPECT_EQ(evaluationStats(status),
              (StatsEntries{{"PSNR", "27.46 dB"}, {"SSIM", "0.877"}, {"Gaussians", "2,500,000"}}));
    EXPECT_EQ(trainingStats(status)[1].second, "2,500,000");
    // secondsLeft still holds 71.4 from the training part, so the dash shows that the state Done
    // hides it.
    EXPECT_EQ(trainingStats(status)[3].second, "—");
}

TEST(WorkspaceTrainingFigures, CheckpointSwitch) {
    const int vanilla = 0, mcmc = 1;
    EXPECT_EQ(checkpointTag(7000, vanilla), "step 7,000 · Vanilla");
    // The technique arrives as a bare number. Here 5, and 2 in the table below, are read as MCMC
    // just like 1, so an unexpected value still gets a name.
    EXPECT_EQ(checkpointTag(30000, 5), "step 30,000 · MCMC");
    struct Row {
        int32_t step, technique, iterations;
        gs::Technique wanted;
        std::string warning;
    };
    // The step check comes before the technique check: the last row fails both, with 7,000
    // iterations against step 9,000 and the wrong technique, and only the iterations are reported.
    // The limit is strict, so 7000 at step 7000 warns and 7001 does not.
    const std::vector<Row> rows = {
        {7000, vanilla, 7000, gs::Technique::Vanilla, "Iterations must be above 7,000 to continue."},
        {7000, vanilla, 15000, gs::Technique::MCMC, "The checkpoint was trained with the other technique."},
        {7000, mcmc, 15000, gs::Technique::Vanilla, "The checkpoint was trained with the other technique."},
        {7000, 2, 15000, gs::Technique::MCMC, ""},
        {7000, vanilla, 7001, gs::Technique::Vanilla, ""},
        {9000, mcmc, 7000, gs::Technique::Vanilla, "Iterations must be above 9,000 to continue."},
    };
    for (const Row& row : rows)
        EXPECT_EQ(checkpointWarning(row.step, row.technique, row.iterations, row.wanted), row.warning) << row.step;
}

// Stop says what it does now: on a project whose output folder holds a
// further trained result, it exports nothing.
TEST(WorkspaceTrainingFigures, StopTooltip) {
    const std::string exports = "Stop and export what's trained so far";
    struct Row {
        int32_t step, startStep, storedStep, totalSteps;
        std::string tooltip;
    };
    // A stored step of -1 means that no result is kept. Passing the kept step is strict: at 7,000
    // against 7,000 nothing is exported, at 7,001 it is. What counts as trained is measured from
    // the start step, so 7,000 started at 7,000 has nothing, and that text wins over the one about
    // the kept result. With a total of 2,000 against a kept 2,000 or 7,000 the run can never pass,
    // so the text promises no later export.
    const std::vector<Row> rows = {
        {351, 0, -1, 7000, exports},
        {351, 0, 7000, 30000, "Stop. Until this run passes step 7,000, nothing is exported"},
        {7000, 0, 7000, 30000, "Stop. Until this run passes step 7,000, nothing is exported"},
        {7001, 0, 7000, 30000, exports},
        {7100, 7000, 7000, 30000, exports},  // continued from the checkpoint
        {7000, 7000, 7000, 30000, "Stop. Nothing is trained yet, so nothing is exported"},
        {0, 0, -1, 7000, "Stop. Nothing is trained yet, so nothing is exported"},
        // A run that ends where the kept result stands never passes it.
        {1200, 0, 2000, 2000, "Stop. The output folder keeps step 2,000: stopped, this run exports nothing"},
        {1200, 0, 7000, 2000, "Stop. The output folder keeps step 7,000: stopped, this run exports nothing"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(stopTooltip(row.step, row.startStep, row.storedStep, row.totalSteps), row.tooltip)
            << row.step << " " << row.storedStep;
}

TEST(WorkspaceViewportPanel, EmptyMessage) {
    struct Row {
        EmptyViewportFacts facts;
        std::string message;
    };
    const std::string nothing = "The reconstruction appears here\nonce a stage has run.";
    // The order of precedence shows in the rows. With the first flag off the opening text stands,
    // whatever the rest says. With the second on, the running stage picks the text. Otherwise the
    // fifth flag gives "Ready to train", and without it the last number decides: 10 asks for the
    // sparse reconstruction, 0 returns to the opening text.
    const std::vector<Row> rows = {
        {{false, false, Stage::Frames, true, true, 10}, nothing},
        {{true, true, Stage::Frames, false, true, 10}, "Preparing frames…"},
        {{true, true, Stage::Sparse, false, false, 10}, "COLMAP is reconstructing camera poses…"},
        {{true, true, Stage::Train, true, true, 10}, "Loading images…"},
        {{true, false, Stage::Frames, false, true, 10}, "Ready to train.\nThe scene will appear here as it converges."},
        {{true, false, Stage::Frames, false, false, 10}, "Run the sparse reconstruction next."},
        {{true, false, Stage::Frames, false, false, 0}, nothing},
    };
    for (const Row& row : rows) EXPECT_EQ(emptyViewportMessage(row.facts), row.message);
}

TEST(WorkspaceConsole, HeightCacheFollowsWrapWidth) {
    std::unordered_map<uint64_t, float> heights;
    // A width of -1 matches no real window, so the first call always refreshes and records the
    // width.
    float width = -1;
    EXPECT_TRUE(refreshConsoleCache(heights, width, 300, 10));
    EXPECT_EQ(width, 300);
    heights = {{1, 14}, {2, 28}};
    // A change of 0.4 keeps the cached heights, and the recorded width stays 300 rather than
    // moving to 300.4. If it followed such small steps, a slow resize could go on without ever
    // clearing the cache.
    EXPECT_FALSE(refreshConsoleCache(heights, width, 300.4f, 2));
    EXPECT_EQ(heights.size(), 2u);
    EXPECT_EQ(width, 300);
    // A narrower window re-wraps every line.
    EXPECT_TRUE(refreshConsoleCache(heights, width, 299.4f, 2));
    EXPECT_TRUE(heights.empty());
    EXPECT_EQ(width, 299.4f);
    // Heights of entries that left the log are dropped once they pile up.
    for (uint64_t s = 0; s < 68; ++s) heights[s] = 14;
    // The width is unchanged here, so only the number of cached heights matters. 68 of them
    // against 2 entries in the log are still kept; the one added next makes 69 and empties the
    // cache.
    EXPECT_FALSE(refreshConsoleCache(heights, width, 299.4f, 2));
    heights[100] = 14;
    EXPECT_TRUE(refreshConsoleCache(heights, width, 299.4f, 2));
    EXPECT_TRUE(heights.empty());
}

}  // namespace
}  // namespace vexa
