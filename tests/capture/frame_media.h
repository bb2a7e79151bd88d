// Test media for frame extraction, made with the ffmpeg program, and pixel
// measurements of the frames.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "clip_maker.h"
#include "scene/image_files.h"

namespace vexa::test {

// An equirectangular clip (512x256, 5 fps) of a cube with six solid faces:
// right red, left green, up blue, down yellow, front magenta, back cyan.
inline bool makeCubeSphereClip(const std::string& out, double seconds) {
    const char* colours[] = {"red", "lime", "blue", "yellow", "magenta", "cyan"};  // c3x2 order "rludfb"
    std::vector<std::string> args;
    for (const char* colour : colours) {
        args.insert(args.end(), {"-f", "lavfi", "-i",
                                 std::string("color=c=") + colour + ":s=128x128:r=5:d=" + std::to_string(seconds)});
    }
    args.insert(args.end(), {"-filter_complex",
                             "[0][1][2]hstack=3[t];[3][4][5]hstack=3[b];[t][b]vstack=2,"
                             "v360=input=c3x2:output=e:w=512:h=256",
                             "-c:v", "mpeg4", "-q:v", "2", "-pix_fmt", "yuv420p", out});
    return runFfmpeg(args);
}

// Two 192x192 fisheye tracks of `sphere` looking front (yaw 0) and back
// (yaw 180), with a cover picture and an audio track.
inline bool makeFisheyePairClip(const std::string& out, const std::string& sphere, const std::string& cover) {
    if (!runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x64", "-frames:v", "1", cover})) return false;
    const std::string lens = "v360=input=e:output=fisheye:h_fov=190:v_fov=190:w=192:h=192:yaw=";
    return runFfmpeg({"-i",
                      cover,
                      "-i",
                      sphere,
                      "-f",
                      "lavfi",
                      "-i",
                      "sine=duration=0.5",
                      "-filter_complex",
                      "[1:v]split=2[a][b];[a]" + lens + "0[l0];[b]" + lens + "180[l1]",
                      "-map",
                      "0:v",
                      "-map",
                      "[l0]",
                      "-map",
                      "[l1]",
                      "-map",
                      "2:a",
                      "-c:v:0",
                      "png",
                      "-disposition:v:0",
                      "attached_pic",
                      "-c:v:1",
                      "mpeg4",
                      "-c:v:2",
                      "mpeg4",
                      "-q:v",
                      "2",
                      "-c:a",
                      "aac",
                      out});
}

// A 160x90 clip whose left half is red and right half blue.
inline bool makeHalvesClip(const std::string& out) {
    return runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=80x90:r=5:d=1", "-f", "lavfi", "-i",
                      "color=c=blue:s=80x90:r=5:d=1", "-filter_complex", "[0][1]hstack=2", "-c:v", "mpeg4", "-q:v", "2",
                      "-pix_fmt", "yuv420p", out});
}

// A 256x144 test pattern of 2 s at 10 fps, heavily blurred from 0.8 s to 1.2 s.
inline bool makeBlurStretchClip(const std::string& out) {
    return runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=256x144:r=10:d=2", "-vf",
                      "gblur=sigma=6:enable='between(t,0.75,1.25)'", "-c:v", "mpeg4", "-q:v", "2", out});
}

// Mean RGB of the central part (the middle `share` of each side) of an image file.
inline std::optional<std::array<double, 3>> meanColour(const std::string& path, double share = 0.25,
                                                       double centreX = 0.5, double centreY = 0.5) {
    const std::optional<gs::ImageRGB> image = gs::loadImageRGB(path, false);
    if (!image) return std::nullopt;
    const int w = std::max(1, static_cast<int>(image->width * share));
    const int h = std::max(1, static_cast<int>(image->height * share));
    const int x0 = static_cast<int>(image->width * centreX) - w / 2;
    const int y0 = static_cast<int>(image->height * centreY) - h / 2;
    std::array<double, 3> sum{};
    for (int y = y0; y < y0 + h; ++y) {
        for (int x = x0; x < x0 + w; ++x) {
            for (int c = 0; c < 3; ++c) sum[c] += image->pixels[(static_cast<size_t>(y) * image->width + x) * 3 + c];
        }
    }
    for (double& s : sum) s /= static_cast<double>(w) * h;
    return sum;
}

}  // namespace vexa::test
