// How far a project has come, derived from what is on disk.
#pragma once

#include <cstdint>

namespace vexa {

struct Project;

struct ProjectProgress {
    uint32_t frames = 0;             // image files under frames/
    bool hasSparseFolder = false;    // colmap/sparse exists and is not empty
    uint32_t registeredImages = 0;   // images in the training dataset's model
    bool hasReconstruction = false;  // that model was found and read
    bool hasPly = false;             // output/scene.ply exists
};

// Image files under frames/, subfolders included; 0 for a project on a
// reconstruction made elsewhere. Never reads the model.
uint32_t countFrames(const Project& project);

// Walks frames/ and reads the training dataset's model on every call; never
// throws for missing or unreadable files.
ProjectProgress detectProgress(const Project& project);

}  // namespace vexa
