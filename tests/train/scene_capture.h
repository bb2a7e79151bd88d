// Makes a synthetic capture with the scenegen tool (started with an argument
// vector, no shell) for the training tests and benchmarks.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace vexa::gs::testing {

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
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, scenegen.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("Could not start " + scenegen);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("scenegen failed for " + folder);
}

}  // namespace vexa::gs::testing
