// Shared pieces of the Pipeline and batch tests: one Engine per program,
// projects on small captures, and the end of a run as the callback reports it.
#pragma once

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/log_store.h"
#include "engine_fixture.h"
#include "pipeline/engine.h"
#include "pipeline/pipeline.h"
#include "project/project.h"
#include "project/project_layout.h"
#include "project/settings.h"
#include "scene/image_files.h"

namespace vexa::testing {

// What the completion callback received.
struct Ending {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    bool ok = false;
    std::string message;

    bool wait(std::chrono::seconds limit = std::chrono::seconds(120)) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] { return calls > 0; });
    }
};

inline std::shared_ptr<Ending> watchEnding(Pipeline& pipeline) {
    auto ending = std::make_shared<Ending>();
    pipeline.completion = [ending](bool ok, const std::string& message) {
        std::lock_guard<std::mutex> lock(ending->mutex);
        ++ending->calls;
        ending->ok = ok;
        ending->message = message;
        ending->changed.notify_all();
    };
    return ending;
}

// `count` flat photos with a gradient, 64 × 48 unless told otherwise.
inline void writePhotos(const std::string& folder, int count, int width = 64, int height = 48) {
    std::filesystem::create_directories(folder);
    gs::ImageRGB image;
    image.width = width;
    image.height = height;
    image.pixels.resize(size_t(width) * height * 3);
    for (int i = 0; i < count; ++i) {
        for (size_t p = 0; p < image.pixels.size(); ++p) image.pixels[p] = uint8_t((p * 7 + i * 13) & 0xff);
        char name[32];
        std::snprintf(name, sizeof name, "/p%03d.jpg", i);
        ASSERT_TRUE(gs::saveJpeg(folder + name, image, 90));
    }
}

// While it lives PATH is empty, so no COLMAP is found there; the settings
// must not name one either.
class EmptySearchPath {
public:
    EmptySearchPath() {
        if (const char* path = std::getenv("PATH")) saved = path;
        setenv("PATH", "", 1);
    }
    ~EmptySearchPath() { setenv("PATH", saved.c_str(), 1); }
    EmptySearchPath(const EmptySearchPath&) = delete;
    EmptySearchPath& operator=(const EmptySearchPath&) = delete;

private:
    std::string saved;
};

// One Engine for the whole program: building its kernels costs seconds on a
// CPU driver. It goes before the GPU context does, when the tests end.
struct SharedEngine : ::testing::Environment {
    static inline LogStore* log = nullptr;
    static inline Engine* engine = nullptr;

    static void make() {
        if (!log) log = new LogStore(5000);
        if (!engine) engine = new Engine(gpu(), *log);
    }
    void TearDown() override {
        delete engine;
        engine = nullptr;
        delete log;
        log = nullptr;
    }
};

inline ::testing::Environment* const sharedEngineCleanup = ::testing::AddGlobalTestEnvironment(new SharedEngine);

// Every test leaves the Engine idle.
class PipelineFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SharedEngine::make(); }

    LogStore& log = *SharedEngine::log;
    Engine& engine = *SharedEngine::engine;
    Settings settings;
    TempDir dir;

    void SetUp() override {
        ASSERT_FALSE(engine.isBusy());
        log.clear();
    }

    // A project on the synthetic capture's reconstruction, trained briefly.
    Project datasetProject(int iterations) {
        Project p = Project::createForDataset(VEXA_PIPELINE_CAPTURE, dir / "projects");
        p.training.technique = gs::Technique::MCMC;
        p.training.iterations = iterations;
        p.training.splatBudget = 1500;
        p.training.numDownscales = 1;
        p.training.visualizerEnabled = false;
        p.save();
        return p;
    }
    // A project on a folder of `photos` photos.
    Project photoProject(int photos, const std::string& folder = "photos", int width = 64, int height = 48) {
        writePhotos(dir / folder, photos, width, height);
        return Project::create({{dir / folder, InputKind::Images}}, dir / "projects", dir / folder);
    }
};

}  // namespace vexa::testing
