#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>

#include "gs/quaternion.h"
#include "scene/colmap_model.h"

namespace vexa::gs::colmap {

namespace fs = std::filesystem;

namespace {

bool isFinite(double value) { return std::isfinite(value); }

}  // namespace

Model readModel(const std::string& folder, bool withPoints) {
    const fs::path dir(folder);
    auto present = [&](const char* name) { return fs::exists(dir / name); };

    Model model;
    fs::path imagesFile;
    if (present("cameras.bin") && present("images.bin")) {
        imagesFile = dir / "images.bin";
        model.cameras = readCamerasBinary(dir / "cameras.bin");
        model.images = readImagesBinary(dir / "images.bin");
        if (withPoints && present("points3D.bin")) model.points = readPoints3DBinary(dir / "points3D.bin");
    } else if (present("cameras.txt") && present("images.txt")) {
        imagesFile = dir / "images.txt";
        model.cameras = readCamerasText(dir / "cameras.txt");
        model.images = readImagesText(dir / "images.txt");
        if (withPoints && present("points3D.txt")) model.points = readPoints3DText(dir / "points3D.txt");
    } else {
        throw std::runtime_error("No COLMAP model (cameras + images) in " + folder);
    }
    // A pose that is not finite would train into a scene of nothing but NaN.
    for (const Image& image : model.images) {
        const bool finite = std::all_of(std::begin(image.qvec), std::end(image.qvec), isFinite) &&
                            std::all_of(std::begin(image.tvec), std::end(image.tvec), isFinite);
        if (!finite)
            throw std::runtime_error("Image " + image.name + " in " + imagesFile.string() +
                                     " has a camera pose that is not a finite number.");
    }
    std::sort(model.images.begin(), model.images.end(),
              [](const Image& a, const Image& b) { return a.name < b.name; });
    return model;
}

void rotationMatrix(const Image& image, double R[9]) { gs::unitQuaternionRotation(image.qvec, R); }

}  // namespace vexa::gs::colmap
