// The orbit camera of the viewport: basis, eye, render camera, framing and input.
#include <algorithm>
#include <cmath>

#include "app/workspace/viewport.h"
#include "gs/projection.h"
#include "scene/dataset.h"

namespace vexa {
namespace {

struct V3 {
    float x, y, z;
};
V3 load(const float* v) { return {v[0], v[1], v[2]}; }
void store(V3 v, float* out) { out[0] = v.x, out[1] = v.y, out[2] = v.z; }
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// Unit vector, or zero when the length is at most 1e-20.
V3 normalized(V3 v) {
    const float length = std::sqrt(dot(v, v));
    return length <= 1e-20f ? V3{0, 0, 0} : v * (1.0f / length);
}
float length(V3 v) { return std::sqrt(dot(v, v)); }

struct Basis {
    V3 forward, right, up;
};

}  // namespace

namespace {

V3 eyeOf(const Viewport& view) {
    const V3 a = load(view.axisA), b = load(view.axisB), u = load(view.up);
    const V3 around = a * std::cos(view.yaw) + b * std::sin(view.yaw);
    return load(view.target) + (around * std::cos(view.pitch) + u * std::sin(view.pitch)) * view.distance;
}

Basis basisOf(const Viewport& view) {
    Basis basis;
    basis.forward = normalized(load(view.target) - eyeOf(view));
    const V3 right = cross(basis.forward, load(view.up));
    basis.right = length(right) <= 1e-20f ? load(view.axisA) : normalized(right);
    basis.up = cross(basis.right, basis.forward);
    return basis;
}

}  // namespace

gs::Camera Viewport::viewCamera(int width, int height) const {
    const Basis basis = basisOf(*this);
    const V3 eye = eyeOf(*this);
    const float rotation[9] = {basis.right.x,   -basis.up.x,   basis.forward.x, basis.right.y,  -basis.up.y,
                               basis.forward.y, basis.right.z, -basis.up.z,     basis.forward.z};
    const float position[3] = {eye.x, eye.y, eye.z};
    const Lens lens = lensFor(float(width), float(height));
    return gs::cameraFromPose(rotation, position, width, height, lens.focal, lens.focal, lens.cx, lens.cy);
}

Viewport::Lens Viewport::lensFor(float width, float height) const {
    if (!photo) return {(height / 2.0f) / std::tan(fov / 2.0f), width / 2.0f, height / 2.0f};
    // The frame's wider side in the view's aspect meets the view's edges;
    // the frame's middle lies at the view's middle.
    const float frameWidth = photo->left + photo->right, frameHeight = photo->top + photo->bottom;
    const float focal = frameWidth * height > frameHeight * width ? width / frameWidth : height / frameHeight;
    return {focal, width / 2.0f - focal * (photo->right - photo->left) / 2.0f,
            height / 2.0f - focal * (photo->bottom - photo->top) / 2.0f};
}

void Viewport::setCameras(CameraPath path, bool reframe, std::optional<CameraPath> trainedCameras) {
    solvePath = std::move(path);
    trainedPath = std::move(trainedCameras);
    if (trainedPath && trainedPath->cameras.empty()) trainedPath.reset();
    usePathFor(shownKind, true);
    if (reframe && hasCameras) frameScene();
}

bool Viewport::usePathFor(SceneKind kind, bool always) {
    const bool trained = trainedPath && kind == SceneKind::SplatFile;
    if (!always && trained == trainedPathUsed) return false;
    const CameraPath& path = trained ? *trainedPath : solvePath;
    trainedPathUsed = trained;
    cameras = path.cameras;
    std::copy(path.up, path.up + 3, sceneUp);
    std::copy(path.centre, path.centre + 3, sceneCentre);
    sceneRadius = path.radius;
    frameRadius = path.frameRadius;
    hasCameras = !cameras.empty();
    return true;
}

void Viewport::alignOrbitWithUp(const float* upVector) {
    const V3 sceneUpVector = load(upVector);
    V3 u{0, -1, 0}, a{1, 0, 0};
    if (length(sceneUpVector) > 1e-20f) {
        u = normalized(sceneUpVector);
        const V3 axis = std::fabs(u.x) < 0.9f ? V3{1, 0, 0} : V3{0, 0, 1};
        a = normalized(axis - u * dot(axis, u));
    }
    store(u, up);
    store(a, axisA);
    store(cross(u, a), axisB);
}

float Viewport::fittingDistance(float radius) const {
    const float halfFov = std::min(fov / 2, std::atan(std::tan(fov / 2) * std::max(viewAspect, 0.1f)));
    return 1.1f * std::max(radius, 1e-30f) / std::sin(halfFov);
}

void Viewport::lookAlong(const float* direction) {
    const V3 u = load(up), a = load(axisA), b = load(axisB);
    const V3 d = normalized(load(direction));
    const float rise = -dot(d, u);
    pitch = std::asin(std::clamp(rise, -0.99f, 0.99f));
    const V3 h = normalized(d * -1.0f - u * rise);
    yaw = std::atan2(dot(h, b), dot(h, a));
}

void Viewport::frameScene() {
    if (cameras.empty()) return;
    alignOrbitWithUp(sceneUp);
    const CameraMarker& first = cameras.front();
    fov = std::atan(first.frame.top) + std::atan(first.frame.bottom);
    photo.reset();
    lookAlong(first.rotation + 6);
    const V3 centre = load(sceneCentre);
    if (sparseShown) {
        // The sparse model from outside: the centre, from where a sphere
        // holding the cameras and the points fits the narrower side of the view.
        float radius = frameRadius;
        for (const CameraMarker& camera : cameras) radius = std::max(radius, length(load(camera.centre) - centre));
        store(centre, target);
        distance = fittingDistance(radius);
    } else {
        // Splats as the first photo saw them: from its camera, looking
        // along it at the centre's distance. Far content (a sky) lies beyond
        // the cameras and a room's walls around them, so the eye stays
        // inside both. The view shows the photo's whole frame.
        photo = first.frame;
        const V3 eye = load(first.centre);
        const float reach = std::max(length(centre - eye), 1e-3f * sceneRadius);
        store(eye + normalized(load(first.rotation + 6)) * reach, target);
        distance = reach;
    }
    viewMoved = false;
}

void Viewport::sceneChanged(const Engine::SceneInfo& scene) {
    contentGeneration = scene.generation;
    content = scene.content;
    const bool sparse = scene.kind == SceneKind::SparsePoints;
    const bool otherKind = sparse != sparseShown;
    sparseShown = sparse;
    shownKind = scene.kind;
    const bool otherPath = usePathFor(scene.kind, false);
    if (!hasCameras)
        frameContent();
    else if ((otherKind || otherPath) && !viewMoved)
        frameScene();
}

void Viewport::frameContent() {
    if (!content) return;
    alignOrbitWithUp(content->up);
    photo.reset();
    const V3 centre = load(content->centre);
    if (content->enclosed) {
        // A room from inside: level at standing height above its floor,
        // from half way to a wall, looking across it.
        const float height = content->floor + kStandingHeight * (content->ceiling - content->floor);
        distance = std::max(content->across, 1e-3f * content->radius);
        pitch = 0;
        const V3 around = load(axisA) * std::cos(yaw) + load(axisB) * std::sin(yaw);
        store(centre + load(up) * height - around * (0.5f * distance), target);
    } else {
        // From outside the content, yet inside the far content around it,
        // above its ground as a photo is taken.
        store(centre, target);
        distance = std::min(fittingDistance(content->radius), content->clear);
        pitch = kPhotoTilt;
    }
    viewMoved = false;
}

float Viewport::sceneScale() const {
    if (hasCameras) return sceneRadius;
    if (content) return content->radius;
    return 1.0f;
}

gs::DepthRange Viewport::depthRange() const {
    // The training planes suit a view about kPlanesDistance from what it
    // looks at; the view's planes scale with its distance and the scene.
    const float scale = sceneScale();
    gs::DepthRange range;
    range.nearZ = gs::kNearPlane * std::min(distance, scale) / kPlanesDistance;
    range.farZ = gs::kFarPlane * std::max(distance, scale) / kPlanesDistance;
    return range;
}

void Viewport::handleInput(const Input& in) {
    const float scale = sceneScale();
    if (in.hovered && in.wheel != 0) {
        distance = std::clamp(distance * std::pow(0.88f, in.wheel), kNearestZoom * scale, kFarthestZoom * scale);
        viewMoved = true;
    }
    if (in.active && (in.dx != 0 || in.dy != 0)) {
        viewMoved = viewMoved || in.left || in.right || in.middle;
        if (in.right || in.middle || (in.left && in.shift)) {
            const Basis basis = basisOf(*this);
            // World units per pixel at the target's distance.
            const float height = std::max(in.viewHeight, 1.0f);
            const float s = distance / lensFor(viewAspect * height, height).focal;
            store(load(target) - basis.right * (in.dx * s) + basis.up * (in.dy * s), target);
        } else if (in.left) {
            yaw -= 0.006f * in.dx;
            pitch = std::clamp(pitch + 0.006f * in.dy, -1.55f, 1.55f);
        }
    }
    if (in.hovered || in.active) {
        const V3 forward = basisOf(*this).forward;
        if (in.keyW) store(load(target) + forward * (0.02f * distance), target);
        if (in.keyS) store(load(target) - forward * (0.02f * distance), target);
        viewMoved = viewMoved || in.keyW || in.keyS;
        if (in.keyFPressed && hasCameras)
            frameScene();
        else if (in.keyFPressed)
            frameContent();
    }
}

}  // namespace vexa
