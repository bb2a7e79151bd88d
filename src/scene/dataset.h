// Training dataset: a COLMAP reconstruction turned into undistorted,
// size-limited views with pinhole cameras, loaded on worker threads.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gs/host_types.h"
#include "scene/colmap_model.h"
#include "scene/world_frame.h"

namespace vexa::gs {

struct DatasetOptions {
    int32_t maxImageSize = 0;  // longest side; 0 or less keeps the full size
    bool holdOut = false;
    int32_t testEvery = 0;
    uint64_t decodeMemory = 0;  // bytes images decoded at once may take; 0: DecodeBudget's share
};

struct TrainingView {
    struct Level {
        Camera camera;
        std::unique_ptr<ImageRGB> image;
    };
    struct LevelRef {
        Camera camera;
        const ImageRGB* image = nullptr;
    };

    std::string name;
    Camera camera;
    ImageRGB image;
    mutable std::mutex levelsMutex;
    mutable std::map<int, Level> levels;

    TrainingView() = default;
    TrainingView(const TrainingView&) = delete;
    TrainingView& operator=(const TrainingView&) = delete;

    // The view downscaled by 2^level, built once and cached.
    LevelRef atLevel(int level) const;
};

struct Dataset {
    std::vector<std::unique_ptr<TrainingView>> train;
    std::vector<std::unique_ptr<TrainingView>> heldOut;
    colmap::Points points;
    // Views, points, center and radius are in this frame.
    WorldFrame frame;
    float center[3] = {0, 0, 0};
    float radius = 1;
    float up[3] = {0, -1, 0};
    int32_t maxWidth = 0;
    int32_t maxHeight = 0;
    std::vector<std::string> warnings;
    std::string modelDir;
    std::string imagesDir;

    static std::unique_ptr<Dataset> open(const std::string& path, const DatasetOptions& options,
                                         const std::function<void(int, int)>& progress,
                                         const std::atomic<bool>* cancel);
    static std::unique_ptr<Dataset> load(const std::string& modelDir, const std::string& imagesDir,
                                         const DatasetOptions& options, const std::function<void(int, int)>& progress,
                                         const std::atomic<bool>* cancel);
    // Bytes of the full images of all views (cached levels not counted).
    size_t memoryBytes() const;
};

Camera scaleCamera(const Camera& camera, int width, int height);
// rotation: camera-to-world, row-major; position: camera centre in the world.
Camera cameraFromPose(const float rotation[9], const float position[3], int width, int height, float fx, float fy,
                      float cx, float cy);

}  // namespace vexa::gs
