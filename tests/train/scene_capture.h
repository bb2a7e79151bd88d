// Makes a synthetic capture with the scenegen tool, or an outdoor one with
// POV-Ray and COLMAP, for the training tests and benchmarks (tools started
// with an argument vector, no shell).
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace vexa::gs::testing {

// Runs args[0] with args and waits; throws `failure` unless it exits with 0.
inline void runTool(std::vector<std::string> args, const std::string& failure) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("Could not start " + args[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(failure);
}

// Renders `views` views of width × height into `folder` unless a model is
// there already; `open` renders the scene without walls, under a sky.
inline void makeSceneCapture(const std::string& scenegen, const std::string& folder, int views, int width, int height,
                             int seed, bool open = false) {
    if (std::filesystem::exists(std::filesystem::path(folder) / "sparse" / "0" / "points3D.txt")) return;
    std::vector<std::string> args = {scenegen,  folder,
                                     "--views", std::to_string(views),
                                     "--size",  std::to_string(width) + "x" + std::to_string(height),
                                     "--seed",  std::to_string(seed)};
    if (open) args.push_back("--open");
    runTool(args, "scenegen failed for " + folder);
}

// Renders the POV-Ray `scene` with `renderScript` (tools/captures/render.sh:
// 40 views of 320 x 240; `declares` sets the scene's parameters, as
// "Horizon=0.1") into `folder` and solves it with COLMAP, or with
// `knownPoses` keeps the rendering cameras and only triangulates points,
// unless a model is there already.
inline void makeOutdoorCapture(const std::string& renderScript, const std::string& scene, const std::string& folder,
                               bool knownPoses = false, const std::string& declares = "") {
    if (std::filesystem::exists(std::filesystem::path(folder) / "sparse" / "0" / "images.bin")) return;
    runTool({"bash", renderScript, folder, scene, "40", "320", "240", knownPoses ? "known" : "solved", declares},
            "Rendering and solving " + scene + " failed (see " + folder + ")");
}

}  // namespace vexa::gs::testing
