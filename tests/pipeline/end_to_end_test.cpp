// One project through all three stages: frames from a folder of rendered
// photos, the camera solve by the real COLMAP, and a short training run.
#include <gtest/gtest.h>

#include "base/tool_search.h"
#include "pipeline_fixture.h"
#include "scene/colmap_model.h"
#include "scene/model_search.h"
#include "train/checkpoint.h"

namespace vexa {
namespace {

using namespace vexa::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class EndToEnd : public PipelineFixture {};

TEST_F(EndToEnd, PhotosToTrainedScene) {
    if (resolveColmap("").path.empty()) GTEST_SKIP() << "COLMAP is not installed";
    const std::string photos = std::string(VEXA_PIPELINE_ROOM) + "/images";
    Project project = Project::create({{photos, InputKind::Images}}, dir / "projects", photos);
    project.training.trainingResolution = 160;  // trains on 160 x 120 views
    project.training.technique = gs::Technique::MCMC;
    project.sparse.maxFeatures = 1024;
    // The ring of views matched on the GPU, each with its next four neighbours.
    project.sparse.matcher = Matcher::Sequential;
    project.sparse.sequentialOverlap = 4;
    project.training.iterations = 150;
    project.training.splatBudget = 1500;
    project.training.numDownscales = 1;
    project.training.visualizerEnabled = false;
    project.save();

    Pipeline pipeline(engine, log, settings);
    pipeline.open(project);
    auto ending = watchEnding(pipeline);
    ASSERT_TRUE(pipeline.run(Stage::Frames, Stage::Train));
    ASSERT_TRUE(ending->wait(240s));
    ASSERT_TRUE(ending->ok) << ending->message;
    EXPECT_EQ(ending->message, "Done");

    const StageStatus frames = pipeline.stageStatus(Stage::Frames);
    EXPECT_EQ(frames.state, StageState::Done);
    EXPECT_EQ(frames.message, "20 frames");
    const StageStatus sparse = pipeline.stageStatus(Stage::Sparse);
    EXPECT_EQ(sparse.state, StageState::Done);
    const auto model = gs::colmap::readModel(gs::colmap::findModelDir(datasetDir(project.path)), false);
    EXPECT_GE(model.images.size(), 16u);
    EXPECT_EQ(sparse.message, std::to_string(model.images.size()) + "/20 images registered");
    const StageStatus train = pipeline.stageStatus(Stage::Train);
    EXPECT_EQ(train.state, StageState::Done);
    EXPECT_NE(train.message.find(" splats, PSNR "), std::string::npos) << train.message;

    const TrainStatus status = engine.status();
    EXPECT_EQ(status.step, 150);
    ASSERT_TRUE(status.eval.has_value());
    EXPECT_GT(status.eval->psnr, 12.0f);
    EXPECT_TRUE(fs::exists(plyPath(project.path)));
    ASSERT_TRUE(gs::peekCheckpoint(checkpointPath(project.path)).has_value());
    EXPECT_EQ(gs::peekCheckpoint(checkpointPath(project.path))->step, 150);
    EXPECT_TRUE(fs::exists(trainingLogPath(project.path)));
    EXPECT_EQ(pipeline.project().groups.size(), 1u);
    // A few dozen frames: every pair of them.
    EXPECT_TRUE(logHas(log, "on the GPU (Vulkan, exhaustive)", LogLevel::Info));
}

}  // namespace
}  // namespace vexa
