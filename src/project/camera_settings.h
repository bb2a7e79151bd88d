// The camera values a project hands to COLMAP: model names and the
// intrinsics of known cameras, held to what COLMAP 3.8 can take.
#pragma once

#include <string>

namespace vexa {

struct Project;

// A COLMAP camera model name in any letter case ("pinhole") as COLMAP's own
// name ("PINHOLE"); false, leaving `model` as it is, for a name COLMAP does
// not know.
bool parseCameraModel(const std::string& text, std::string& model);

// Completes a sentence after an option or field name: "takes a COLMAP camera
// model: SIMPLE_PINHOLE, PINHOLE, ...".
const std::string& cameraModelRule();

// Refuses, naming the project.json field, the camera values of the frames
// that the camera solve would pass to COLMAP when no camera can have them:
// known intrinsics or a camera group's parameters that are not finite, a
// focal length not above 0, a principal point outside 0 to 2147483647
// pixels, a parameter count the group's model does not take, or a group
// model COLMAP does not know.
void checkCameraValues(const Project& project);

}  // namespace vexa
