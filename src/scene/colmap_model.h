// COLMAP sparse models: the in-memory model and its binary and text files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "scene/camera_model.h"

namespace vexa::gs::colmap {

// One registered image: world-to-camera pose and the camera it was taken with.
struct Image {
    uint32_t id = 0;
    uint32_t cameraId = 0;
    std::string name;
    double qvec[4] = {1, 0, 0, 0};  // w, x, y, z
    double tvec[3] = {0, 0, 0};
};

// World-to-camera rotation of an image, row-major, from its quaternion
// normalised (a zero quaternion is used as it is).
void rotationMatrix(const Image& image, double R[9]);

// Sparse point cloud as parallel arrays: point i is at 3i..3i+2 of both.
// Points whose position is not finite as a float are left out and counted.
struct Points {
    std::vector<float> positions;
    std::vector<uint8_t> colors;
    uint64_t dropped = 0;
};

struct Model {
    std::map<uint32_t, Camera> cameras;
    std::vector<Image> images;  // sorted by name
    Points points;
    std::vector<std::string> warnings;  // what was left out, naming the file
};

// Reads the binary or text model in `folder`; the binary pair wins when both exist.
Model readModel(const std::string& folder, bool withPoints);
// Creates `folder` and writes cameras.bin, images.bin and points3D.bin.
void writeModelBinary(const std::string& folder, const Model& model);

// Throws, naming `file`, when the camera's width or height is above what an
// image can have (a negative size read as unsigned is such a size).
void checkCameraSize(const Camera& camera, const std::filesystem::path& file);

std::map<uint32_t, Camera> readCamerasBinary(const std::filesystem::path& path);
std::vector<Image> readImagesBinary(const std::filesystem::path& path);
Points readPoints3DBinary(const std::filesystem::path& path);

std::map<uint32_t, Camera> readCamerasText(const std::filesystem::path& path);
std::vector<Image> readImagesText(const std::filesystem::path& path);
Points readPoints3DText(const std::filesystem::path& path);
// Appends the point, or counts it as dropped when a coordinate is not finite.
void addPoint(Points& points, const float position[3], const uint8_t colour[3]);
// Non-empty, non-comment lines with one trailing '\r' removed.
std::vector<std::string> readDataLines(const std::filesystem::path& path);

}  // namespace vexa::gs::colmap
