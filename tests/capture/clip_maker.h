// Small test videos made with the ffmpeg program.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace vexa::test {

// Runs `ffmpeg -y <args>` quietly; true when it exited with 0.
inline bool runFfmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A test-pattern clip of `size` ("WxH") encoded with mpeg4, plus extra output options.
inline bool makeClip(const std::string& out, const std::string& size, double seconds = 0.4, int rate = 10,
                     std::initializer_list<std::string> extra = {}) {
    std::vector<std::string> args = {
        "-f",   "lavfi",
        "-i",   "testsrc2=size=" + size + ":rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds),
        "-c:v", "mpeg4"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(out);
    return runFfmpeg(args);
}

// `base` copied with a display rotation of `degrees` on its video stream.
inline bool makeRotatedClip(const std::string& out, const std::string& base, int degrees) {
    return runFfmpeg({"-i", base, "-c", "copy", "-metadata:s:v:0", "rotate=" + std::to_string(degrees), out});
}

// Two square video tracks of side `side`, a larger square cover picture and an audio track.
inline bool makeLensPairClip(const std::string& out, int side) {
    const std::string lens =
        "testsrc2=size=" + std::to_string(side) + "x" + std::to_string(side) + ":rate=10:duration=0.4";
    const std::string cover =
        "testsrc2=size=" + std::to_string(side * 2) + "x" + std::to_string(side * 2) + ":duration=0.1";
    return runFfmpeg({"-f",
                      "lavfi",
                      "-i",
                      lens,
                      "-f",
                      "lavfi",
                      "-i",
                      lens,
                      "-f",
                      "lavfi",
                      "-i",
                      "sine=duration=0.4",
                      "-f",
                      "lavfi",
                      "-i",
                      cover,
                      "-map",
                      "0:v",
                      "-map",
                      "1:v",
                      "-map",
                      "2:a",
                      "-map",
                      "3:v",
                      "-frames:v:2",
                      "1",
                      "-c:v:0",
                      "mpeg4",
                      "-c:v:1",
                      "mpeg4",
                      "-c:v:2",
                      "png",
                      "-disposition:v:2",
                      "attached_pic",
                      "-c:a",
                      "aac",
                      out});
}

}  // namespace vexa::test
