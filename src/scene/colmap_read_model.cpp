/*
 * Loads a COLMAP model from a folder and refuses or filters data that cannot be used. readModel
 * picks the binary or text files, hands them to the matching readers, then checks poses, reports
 * dropped points, sorts the images by name and looks for repeated names. The readers in turn call
 * checkCameraSize and addPoint, so both formats share one size limit and one rule for bad points.
 * Bad sizes, poses or repeated names throw, while bad points are counted and end up in a single
 * warning.
 */
#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>

#include "gs/quaternion.h"
#include "scene/colmap_model.h"

namespace vexa::gs::colmap {

namespace fs = std::filesystem;

namespace {

// std::isfinite is overloaded, so its bare name cannot be passed to std::all_of; this wrapper can.
bool isFinite(double value) { return std::isfinite(value); }

// The largest side an image decoder accepts.
constexpr uint64_t kMaxImageSide = uint64_t(1) << 24;

// A pose that is not finite would train into a scene of nothing but NaN; a
// zero quaternion is no rotation at all.
void checkPose(const Image& image, const fs::path& file) {
    const bool finite = std::all_of(std::begin(image.qvec), std::end(image.qvec), isFinite) &&
                        std::all_of(std::begin(image.tvec), std::end(image.tvec), isFinite);
    if (!finite)
        throw std::runtime_error("Image " + image.name + " in " + file.string() +
                                 " has a camera pose that is not a finite number.");
    const double* q = image.qvec;
    // Underflow counts as zero too: components of 1e-200 have squares that round to 0, so such a
    // quaternion is refused.
    if (!(std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]) > 0))
        throw std::runtime_error("Image " + image.name + " in " + file.string() +
                                 " has a camera pose whose rotation is a zero quaternion.");
}

// One image file has one pose: a name listed twice would train as two views.
// `images` is sorted by name.
void checkNamesOnce(const std::vector<Image>& images, const fs::path& file) {
    const auto twice = std::adjacent_find(images.begin(), images.end(),
                                          [](const Image& a, const Image& b) { return a.name == b.name; });
    if (twice != images.end())
        throw std::runtime_error("Image " + twice->name + " is listed more than once in " + file.string() +
                                 "; an image file has one pose.");
}

}  // namespace

Model readModel(const std::string& folder, bool withPoints) {
    const fs::path dir(folder);
    auto present = [&](const char* name) { return fs::exists(dir / name); };

    Model model;
    fs::path imagesFile, pointsFile;
    // Both files of a pair must exist: cameras.bin without images.bin falls through to the text
    // pair. An absent points file leaves the cloud empty without an error.
    if (present("cameras.bin") && present("images.bin")) {
        imagesFile = dir / "images.bin";
        pointsFile = dir / "points3D.bin";
        model.cameras = readCamerasBinary(dir / "cameras.bin");
        model.images = readImagesBinary(dir / "images.bin");
        if (withPoints && present("points3D.bin")) model.points = readPoints3DBinary(pointsFile);
    } else if (present("cameras.txt") && present("images.txt")) {
        imagesFile = dir / "images.txt";
        pointsFile = dir / "points3D.txt";
        model.cameras = readCamerasText(dir / "cameras.txt");
        model.images = readImagesText(dir / "images.txt");
        if (withPoints && present("points3D.txt")) model.points = readPoints3DText(pointsFile);
    } else {
        throw std::runtime_error("No COLMAP model (cameras + images) in " + folder);
    }
    for (const Image& image : model.images) checkPose(image, imagesFile);
    if (model.points.dropped > 0)
        model.warnings.push_back("Left out " + std::to_string(model.points.dropped) + " sparse point(s) of " +
                                 pointsFile.string() + " whose position is not a finite number.");
    // Has to come before checkNamesOnce, which compares neighbours only.
    std::sort(model.images.begin(), model.images.end(), [](const Image& a, const Image& b) { return a.name < b.name; });
    checkNamesOnce(model.images, imagesFile);
    return model;
}

void checkCameraSize(const Camera& camera, const fs::path& file) {
    // A side of exactly 16777216 still passes. The message casts back to signed, so a width given
    // as -1 is shown as -1 and not as 18446744073709551615.
    if (camera.width <= kMaxImageSide && camera.height <= kMaxImageSide) return;
    throw std::runtime_error("Camera " + std::to_string(camera.id) + " in " + file.string() +
                             " has an impossible image size (" + std::to_string(int64_t(camera.width)) + " x " +
                             std::to_string(int64_t(camera.height)) + ").");
}

void addPoint(Points& points, const float position[3], const uint8_t colour[3]) {
    if (!std::isfinite(position[0]) || !std::isfinite(position[1]) || !std::isfinite(position[2])) {
        ++points.dropped;
        return;
    }
    // Both arrays grow by three together, which keeps a point's position and colour at the same
    // index. A dropped point takes no slot, so indices need not match record numbers in the file.
    points.positions.insert(points.positions.end(), position, position + 3);
    points.colors.insert(points.colors.end(), colour, colour + 3);
}

void rotationMatrix(const Image& image, double R[9]) { gs::unitQuaternionRotation(image.qvec, R); }

}  // namespace vexa::gs::colmap
