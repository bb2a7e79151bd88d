// Seconds of frame extraction per minute of 1080p source and per output frame,
// for ordinary and 6-view 360° video, and the peak resident memory of the
// 360° run. The source clips are made with the ffmpeg program (H.264).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "capture/ffmpeg_fallback.h"
#include "capture/frame_extractor.h"
#include "capture/video_probe.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Takes the arguments by value because it puts the common options in front and then hands out
// writable pointers into the strings.
bool runFfmpeg(std::vector<std::string> args) {
    // All strings must be in place before the pointers are collected, since inserting can move
    // them. With -y a file that exists is overwritten without a question, and -nostdin keeps
    // ffmpeg from reading the terminal.
    args.insert(args.begin(), {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns an error number rather than -1, so anything but 0 means ffmpeg was not
    // started, for example because it is not on the PATH.
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    // Only a normal exit with code 0 counts; a child ended by a signal is a failure too.
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The clip is ffmpeg's moving test pattern at 30 frames a second, so 20 seconds give 600 frames
// and no input file is needed.
bool makeSource(const std::string& out, const std::string& size, int seconds) {
    return runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=30:duration=" + std::to_string(seconds),
                      "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", out});
}

// Peak resident set of this process in MB.
double peakResidentMb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // VmHWM is the highest resident size the process has reached, in kB. The number starts
        // after the six characters of the label, and atof skips the blanks before it.
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0;
}

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Scales the time to a minute of source: 5 s spent on a 20 s clip is 5 * 60 / 20 = 15 s per source
// minute. With no frames the time per frame is printed as 0 instead of dividing by zero.
void report(const char* what, double elapsed, double sourceSeconds, size_t frames) {
    std::printf("%-34s %6.2f s total, %6.2f s per source minute, %7.4f s per frame (%zu frames)\n", what, elapsed,
                elapsed * 60.0 / sourceSeconds, frames ? elapsed / frames : 0.0, frames);
}

}  // namespace

int main(int argc, char** argv) {
    const int length = argc > 1 ? std::atoi(argv[1]) : 20;  // seconds of each source clip
    av_log_set_level(AV_LOG_ERROR);
    const fs::path folder = fs::temp_directory_path() / ("vexa-bench-extract-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const std::string ordinary = (folder / "ordinary.mp4").string();
    const std::string sphere = (folder / "sphere.mp4").string();
    // The second clip is twice as wide as it is high, the shape of an equirectangular 360°
    // picture.
    if (!makeSource(ordinary, "1920x1080", length) || !makeSource(sphere, "1920x960", length)) {
        std::fprintf(stderr, "could not make the source clips with ffmpeg\n");
        return 1;
    }
    std::printf(
        "sources: %d s at 30 fps, H.264; %u hardware threads; default settings (200 frames, 1920 px, "
        "6 views of 1400 px, blur rejection on)\n",
        length, std::thread::hardware_concurrency());

    vexa::FrameExtractor extractor;
    vexa::IngestSettings settings;
    auto progress = [](const std::string&, std::optional<double>) {};
    // The peak never falls again during the process, so it is read before any extraction and the
    // 360° run goes first. After an ordinary run, the figure could be that run's peak instead.
    const double baseMb = peakResidentMb();

    auto start = std::chrono::steady_clock::now();
    vexa::ExtractResult result =
        extractor.extract(sphere, vexa::InputKind::Video360, settings, (folder / "f360").string(), progress, 0);
    report("360 video 1920x960, 6 views", seconds(start), length, result.images.size());
    std::printf("%-34s %6.1f MB peak resident (%.1f MB before)\n", "360 video memory", peakResidentMb(), baseMb);

    start = std::chrono::steady_clock::now();
    result = extractor.extract(ordinary, vexa::InputKind::Video, settings, (folder / "fvid").string(), progress, 0);
    report("ordinary video 1920x1080", seconds(start), length, result.images.size());

    // The same clip and output folder as the run before, so the difference between the two rows is
    // the cost of blur scoring. The setting stays off for the plan below as well, which makes this
    // the row to compare the ffmpeg program with.
    settings.blurRejection = false;
    start = std::chrono::steady_clock::now();
    result = extractor.extract(ordinary, vexa::InputKind::Video, settings, (folder / "fvid").string(), progress, 0);
    report("ordinary video, no blur scoring", seconds(start), length, result.images.size());

    // The ffmpeg-program path on the same clip and plan, for comparison.
    const fs::path fallbackDir = folder / "ffmpeg";
    fs::create_directories(fallbackDir);
    const vexa::VideoPlan plan = vexa::planVideo(vexa::probeVideo(ordinary), settings, false, 200);
    const vexa::FfmpegRunner runner{vexa::resolveFfmpeg(""), nullptr, nullptr};
    // Started after probing and planning, so this row times the extraction alone, while the rows
    // above time the whole extract call.
    start = std::chrono::steady_clock::now();
    const std::vector<std::string> frames =
        runner.extractVideo(ordinary, fallbackDir.string(), plan, settings.jpegQuality, [](int) {});
    report("ordinary video, ffmpeg program", seconds(start), length, frames.size());

    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
}
