#include <algorithm>
#include <stdexcept>

#include "scene/colmap_model.h"

namespace vexa::gs::colmap {

namespace fs = std::filesystem;

Model readModel(const std::string& folder, bool withPoints) {
    const fs::path dir(folder);
    auto present = [&](const char* name) { return fs::exists(dir / name); };

    Model model;
    if (present("cameras.bin") && present("images.bin")) {
        model.cameras = readCamerasBinary(dir / "cameras.bin");
        model.images = readImagesBinary(dir / "images.bin");
        if (withPoints && present("points3D.bin")) model.points = readPoints3DBinary(dir / "points3D.bin");
    } else if (present("cameras.txt") && present("images.txt")) {
        model.cameras = readCamerasText(dir / "cameras.txt");
        model.images = readImagesText(dir / "images.txt");
        if (withPoints && present("points3D.txt")) model.points = readPoints3DText(dir / "points3D.txt");
    } else {
        throw std::runtime_error("No COLMAP model (cameras + images) in " + folder);
    }
    std::sort(model.images.begin(), model.images.end(),
              [](const Image& a, const Image& b) { return a.name < b.name; });
    return model;
}

}  // namespace vexa::gs::colmap
