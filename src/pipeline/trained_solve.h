// The camera solve a project's splats were trained with, kept once a stage
// that makes new cameras runs again: the scene stays framed by its own
// cameras, and while the copy exists the trained result is outdated.
#pragma once

#include <string>

namespace vexa {

struct Project;

// output/trained-cameras inside the project folder.
std::string trainedSolveDir(const std::string& projectFolder);

// Copies the training dataset's model into trainedSolveDir when the project
// has a scene.ply and no copy yet (an earlier rerun made it). A failed copy
// leaves no partial folder; false then.
bool keepTrainedSolve(const Project& project);

// Removes the copy: a new scene was trained on the current solve.
void dropTrainedSolve(const std::string& projectFolder);

// The project has a scene.ply trained on a solve that was replaced since.
bool trainedOnEarlierSolve(const std::string& projectFolder);

}  // namespace vexa
