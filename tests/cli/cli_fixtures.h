// Small on-disk fixtures for the command-line tests.
#pragma once

#include <filesystem>
#include <string>

#include "cli_process.h"

namespace vexa::test {

// A two-view COLMAP text model in dir/capture/sparse/0 with an images/
// folder beside it; returns dir/capture.
inline std::string makeDataset(const TempDir& dir) {
    const std::filesystem::path root = dir.path() / "capture";
    writeFile(root / "images" / "a.jpg", "x");
    writeFile(root / "sparse" / "0" / "cameras.txt", "1 PINHOLE 64 48 50 50 32 24\n");
    writeFile(root / "sparse" / "0" / "images.txt", "1 1 0 0 0 0 0 0 1 a.jpg\n\n2 1 0 0 0 0.1 0 0 1 b.jpg\n\n");
    writeFile(root / "sparse" / "0" / "points3D.txt", "");
    return root.string();
}

}  // namespace vexa::test
