/*
 * Builds cameras and serves a training view at halved sizes. atLevel makes a smaller image and its
 * matching camera on first request and keeps both in `levels`, under a mutex, for later calls.
 */
#include <algorithm>

#include "scene/dataset.h"
#include "scene/image_resample.h"

namespace vexa::gs {

TrainingView::LevelRef TrainingView::atLevel(int level) const {
    // Full size needs no lock, as it never touches `levels`.
    if (level <= 0) return {camera, &image};
    std::lock_guard<std::mutex> lock(levelsMutex);
    auto it = levels.find(level);
    if (it == levels.end()) {
        // The cap keeps the shift within int. Level 2 divides by 4, so 1000 x 601 becomes 250 x
        // 150.
        const int d = 1 << std::min(level, 30);
        const int w = std::max(1, camera.width / d), h = std::max(1, camera.height / d);
        Level made;
        made.image = std::make_unique<ImageRGB>(resizeImage(image, w, h));
        made.camera = scaleCamera(camera, w, h);
        it = levels.emplace(level, std::move(made)).first;
    }
    return {it->second.camera, it->second.image.get()};
}

Camera scaleCamera(const Camera& camera, int width, int height) {
    Camera out = camera;
    // Separate factors, because rounding down can change the aspect ratio slightly.
    const float sx = float(width) / float(camera.width);
    const float sy = float(height) / float(camera.height);
    out.width = width;
    out.height = height;
    out.fx = camera.fx * sx;
    out.cx = camera.cx * sx;
    out.fy = camera.fy * sy;
    out.cy = camera.cy * sy;
    return out;
}

Camera cameraFromPose(const float rotation[9], const float position[3], int width, int height, float fx, float fy,
                      float cx, float cy) {
    Camera cam;
    cam.width = width;
    cam.height = height;
    cam.fx = fx;
    cam.fy = fy;
    cam.cx = cx;
    cam.cy = cy;
    // Stores the transpose, which for a rotation is its inverse.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) cam.R[r * 3 + c] = rotation[c * 3 + r];
    for (int r = 0; r < 3; ++r) {
        float s = 0;
        for (int c = 0; c < 3; ++c) s += cam.R[r * 3 + c] * position[c];
        // With t = -R * position, the point `position` maps to the origin.
        cam.t[r] = -s;
    }
    return cam;
}

}  // namespace vexa::gs
