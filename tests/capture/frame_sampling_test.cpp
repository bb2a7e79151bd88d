// Pure functions of frame extraction: sampling, sizes, views, filter texts,
// ffmpeg argument lists, camera texts and the import quality map.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <vector>

extern "C" {
#include <libavutil/error.h>
}

#include "capture/ffmpeg_fallback.h"
#include "capture/frame_extractor.h"
#include "capture/frame_intrinsics.h"
#include "capture/frame_sampling.h"
#include "capture/video_decoder.h"

namespace vexa {
namespace {

// The probe result the planner would get for a clip of this size, length and frame rate. Only
// these four fields are set; the others keep their defaults, so a test that depends on another one
// must set it itself.
VideoInfo videoInfo(int width, int height, double duration, double fps) {
    VideoInfo info;
    info.width = width;
    info.height = height;
    info.duration = duration;
    info.fps = fps;
    return info;
}

TEST(FrameSampling, RateAndExpectedCount) {
    struct Case {
        double duration, fps;
        int target;
        double rate;
        int expected;
    };
    const Case cases[] = {
        {10, 30, 200, 20.0, 200},  // aims at the target
        {3600, 30, 200, 200.0 / 3600, 200},
        {7200, 30, 200, 0.05, 360},  // never slower than one frame per 20 s
        {3, 24, 200, 24.0, 72},      // never faster than the video
        {0, 30, 200, 2.0, 1},        // no length known
        {-1, 30, 200, 2.0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.duration);
        const double rate = samplingRate(videoInfo(640, 360, c.duration, c.fps), c.target);
        EXPECT_NEAR(rate, c.rate, 1e-12);
        // The count is taken from the rate just returned, not from the table, so a rounding error
        // in the rate that tips the product below a whole number would show here.
        EXPECT_EQ(expectedFrameCount(c.duration, rate), c.expected);
    }
}

// The limit applies to the longer side and both sides come out even: 1080x1920 within 1280 shrinks
// by 2/3 to 720x1280. A picture that already fits is not enlarged to the limit, only cut to even
// numbers, and a limit of zero or less means none.
TEST(FrameSampling, FitEvenSize) {
    struct Case {
        int w, h, limit, outW, outH;
    };
    const Case cases[] = {
        {3840, 2160, 1920, 1920, 1080},
        {1081, 721, 1920, 1080, 720},
        {1081, 721, 0, 1080, 720},
        {1920, 1080, 1920, 1920, 1080},
        {1080, 1920, 1280, 720, 1280},
        {5, 3, -1, 4, 2},
        // A side that shrinks below 2 pixels keeps 2.
        {2, 4000, 1920, 2, 1920},
        {4000, 3, 1920, 1920, 2},
        {1, 1, 0, 2, 2},
    };
    for (const Case& c : cases) {
        int w = 0, h = 0;
        fitEvenSize(c.w, c.h, c.limit, w, h);
        EXPECT_EQ(w, c.outW) << c.w << "x" << c.h << " within " << c.limit;
        EXPECT_EQ(h, c.outH) << c.w << "x" << c.h << " within " << c.limit;
    }
}

// The default ring has six views 60 degrees apart. Yaws beyond 180 are written as negative angles,
// so the steps 240 and 300 become -120 and -60, while 180 itself stays positive. The pitch offset
// tilts the entire ring.
TEST(FrameSampling, SphereViews) {
    IngestSettings settings;
    settings.pitchOffset = -10;
    std::vector<SphereView> views = sphereViews(settings);
    ASSERT_EQ(views.size(), 6u);
    const double yaws[] = {0, 60, 120, 180, -120, -60};
    for (size_t i = 0; i < views.size(); ++i) {
        EXPECT_DOUBLE_EQ(views[i].yaw, yaws[i]);
        EXPECT_DOUBLE_EQ(views[i].pitch, -10);
        EXPECT_EQ(views[i].name, "v0" + std::to_string(i));
    }

    // One view per frame is raised to a ring of three, 120 degrees apart, and the two poles come
    // on top of that number: 3 + 2 = 5. The poles follow the ring in the list and have names
    // without a number.
    settings.viewsPerFrame = 1;
    settings.includePoles = true;
    settings.pitchOffset = 0;
    views = sphereViews(settings);
    ASSERT_EQ(views.size(), 5u);
    EXPECT_DOUBLE_EQ(views[1].yaw, 120);
    EXPECT_DOUBLE_EQ(views[2].yaw, -120);
    EXPECT_EQ(views[3].name, "vup");
    EXPECT_DOUBLE_EQ(views[3].pitch, 90);
    EXPECT_EQ(views[4].name, "vdn");
    EXPECT_DOUBLE_EQ(views[4].pitch, -90);
}

// For a sphere the target counts the flat views, so it is divided by the views per sphere before
// the rate is worked out. The floor of 8 spheres over 100 s gives 0.08 in the second plan.
TEST(FrameSampling, PlanOfSphereVideo) {
    IngestSettings settings;
    VideoPlan plan = planVideo(videoInfo(3840, 1920, 100, 30), settings, true, 200);
    EXPECT_EQ(plan.views.size(), 6u);
    EXPECT_DOUBLE_EQ(plan.rate, 0.33);  // 200 / 6 = 33 spheres over 100 s
    EXPECT_EQ(plan.width, 1400);
    EXPECT_EQ(plan.height, 1400);

    plan = planVideo(videoInfo(3840, 1920, 100, 30), settings, true, 30);
    EXPECT_DOUBLE_EQ(plan.rate, 0.08);  // 30 / 6 = 5, raised to 8

    // Views are square, with an even side of at least 256: 1399 goes down to 1398 and 100 goes up
    // to 256.
    settings.viewResolution = 1399;
    EXPECT_EQ(planVideo(videoInfo(3840, 1920, 10, 30), settings, true, 200).width, 1398);
    settings.viewResolution = 100;
    EXPECT_EQ(planVideo(videoInfo(3840, 1920, 10, 30), settings, true, 200).width, 256);
}

// The argument of graphText is the number of clockwise quarter turns needed to bring the stored
// picture upright. The order of the filters matters: fps comes first so that dropped frames are
// not turned or scaled, and scaling comes after the turn because the plan holds the upright size.
TEST(FrameSampling, InProcessGraphTexts) {
    IngestSettings settings;
    VideoPlan plan = planVideo(videoInfo(3840, 2160, 100, 30), settings, false, 200);
    EXPECT_EQ(plan.graphText(0),
              "[in]fps=2.000000,scale=1920:1080:flags=lanczos,scale=out_range=full,format=yuv420p[out0]");

    // A 1920x1080 picture already has the planned size, so the resizing filter is left out. The
    // filters for full range and pixel format stay in each graph.
    plan = planVideo(videoInfo(1920, 1080, 100, 30), settings, false, 50);
    EXPECT_EQ(plan.graphText(0), "[in]fps=0.500000,scale=out_range=full,format=yuv420p[out0]");

    // A portrait phone clip: the probe reports 1080x1920, the stored picture
    // is turned a quarter clockwise before anything else.
    plan = planVideo(videoInfo(1080, 1920, 100, 30), settings, false, 50);
    EXPECT_EQ(plan.graphText(1), "[in]fps=0.500000,transpose=clock,scale=out_range=full,format=yuv420p[out0]");
    // With a limit of 960 the upright 1080x1920 becomes 540x960. Scaling to 540:960 before a
    // quarter turn would squash the sideways picture. Half a turn is written as two flips.
    settings.maxDimension = 960;
    plan = planVideo(videoInfo(1080, 1920, 100, 30), settings, false, 50);
    EXPECT_EQ(
        plan.graphText(3),
        "[in]fps=0.500000,transpose=cclock,scale=540:960:flags=lanczos,scale=out_range=full,format=yuv420p[out0]");
    EXPECT_EQ(plan.graphText(2),
              "[in]fps=0.500000,hflip,vflip,scale=540:960:flags=lanczos,scale=out_range=full,format=yuv420p[out0]");

    // Fresh settings drop the limit of 960 set above.
    settings = IngestSettings{};
    plan = planVideo(videoInfo(3840, 1920, 100, 30), settings, true, 200);
    EXPECT_EQ(plan.viewFilter(1),
              "v360=input=e:output=flat:yaw=60.0000:pitch=0.0000:roll=0:h_fov=90.0000:v_fov=90.0000:w=1400:h=1400:"
              "interp=lanczos");
    // Six branches make a long text, so only its start, two joints and its end are compared. Each
    // branch must have its own input label from the split and its own numbered output.
    const std::string text = plan.graphText(0);
    EXPECT_EQ(
        text.rfind("[in]fps=0.330000,split=6[t0][t1][t2][t3][t4][t5];[t0]v360=input=e:output=flat:yaw=0.0000:", 0), 0u)
        << text;
    EXPECT_NE(text.find(",scale=out_range=full,format=yuv420p[out0];[t1]v360="), std::string::npos);
    EXPECT_NE(text.find(";[t5]v360=input=e:output=flat:yaw=-60.0000:"), std::string::npos);
    // 41 is the length of the expected ending, so the comparison also proves that nothing follows
    // the last label.
    EXPECT_EQ(text.substr(text.size() - 41), "scale=out_range=full,format=yuv420p[out5]");

    // The third argument decides whether the lens picture is scaled to the given side, and the
    // last is again the number of quarter turns.
    EXPECT_EQ(lensGraphText(1.5, 1504, false, 0), "[in]fps=1.500000,scale=out_range=full,format=yuv420p[out0]");
    EXPECT_EQ(
        lensGraphText(1.5, 1920, true, 1),
        "[in]fps=1.500000,transpose=clock,scale=1920:1920:flags=lanczos,scale=out_range=full,format=yuv420p[out0]");
}

// The program's graph has neither a turn nor the range and format filters of the in-process graph.
// The input label uses a capital V, which in ffmpeg selects video streams but not attached
// pictures such as covers.
TEST(FfmpegFallback, VideoArguments) {
    IngestSettings settings;
    VideoPlan plan = planVideo(videoInfo(3840, 2160, 100, 30), settings, false, 50);
    const std::vector<std::string> expected = {"-hide_banner",
                                               "-nostdin",
                                               "-y",
                                               "-protocol_whitelist",
                                               "file",
                                               "-i",
                                               "file:/media/clip.mp4",
                                               "-filter_complex",
                                               "[0:V]fps=0.500000,scale=1920:1080:flags=lanczos[o0]",
                                               "-map",
                                               "[o0]",
                                               "-q:v",
                                               "2",
                                               "/work/frames/f%05d.jpg"};
    EXPECT_EQ(ffmpegVideoArgs("/media/clip.mp4", "/work/frames", plan, 2), expected);

    plan = planVideo(videoInfo(1920, 1080, 100, 30), settings, false, 50);
    EXPECT_EQ(ffmpegGraphText(plan), "[0:V]fps=0.500000[o0]");
    // Index 12 is the value after "-q:v". It is clamped to 2..31, so 0 becomes 2 and 40 becomes
    // 31.
    EXPECT_EQ(ffmpegVideoArgs("/c.mp4", "/f", plan, 0)[12], "2");
    EXPECT_EQ(ffmpegVideoArgs("/c.mp4", "/f", plan, 40)[12], "31");

    plan = planVideo(videoInfo(3840, 1920, 100, 30), settings, true, 200);
    const std::vector<std::string> args = ffmpegVideoArgs("/c.mp4", "/f", plan, 5);
    // Nine shared arguments, up to and including the graph, are followed by five for each view:
    // "-map", label, "-q:v", quality and file pattern. Six views make 9 + 30 = 39, and view k
    // starts at 9 + 5k.
    ASSERT_EQ(args.size(), 9u + 6u * 5u);
    EXPECT_EQ(args[8].rfind("[0:V]fps=0.330000,split=6[t0][t1][t2][t3][t4][t5];[t0]v360=input=e:", 0), 0u);
    EXPECT_EQ(args[8].find("format="), std::string::npos);
    EXPECT_EQ(args[8].substr(args[8].size() - 18), "interp=lanczos[o5]");
    for (size_t k = 0; k < 6; ++k) {
        const size_t at = 9 + 5 * k;
        EXPECT_EQ(args[at], "-map");
        EXPECT_EQ(args[at + 1], "[o" + std::to_string(k) + "]");
        EXPECT_EQ(args[at + 3], "5");
        EXPECT_EQ(args[at + 4], "/f/f%05d_v0" + std::to_string(k) + ".jpg");
    }
}

// One call extracts one lens. In the first call the lens index picks the second video stream and
// also marks the file names, so that the frames of two lenses can share a folder.
TEST(FfmpegFallback, LensArgumentsAndEscapes) {
    const std::vector<std::string> pair = {
        "-hide_banner", "-nostdin", "-y",  "-protocol_whitelist", "file", "-i", "file:/m/dual.insv",
        "-map",         "0:V:1",    "-vf", "fps=1.000000",        "-q:v", "2",  "/f/f%05d_lens1.jpg"};
    EXPECT_EQ(ffmpegLensArgs("/m/dual.insv", "/f", 1, true, 1.0, 1504, false, 2), pair);
    const std::vector<std::string> single = ffmpegLensArgs("/m/one.mp4", "/f", 0, false, 0.5, 1920, true, 3);
    EXPECT_EQ(single[8], "0:V:0");
    EXPECT_EQ(single[10], "fps=0.500000,scale=1920:1920:flags=lanczos");
    EXPECT_EQ(single[12], "3");

    // A "%" in the project folder is literal for the image2 muxer.
    EXPECT_EQ(ffmpegOutputPattern("/p/100% sure/frames", ""), "/p/100%% sure/frames/f%05d.jpg");
    EXPECT_EQ(ffmpegOutputPattern("/p/a%d/frames", "lens0"), "/p/a%%d/frames/f%05d_lens0.jpg");
    // Relative paths become absolute: no name is taken for an option or a protocol.
    EXPECT_EQ(ffmpegInputArgument("-x.mp4"), "file:" + (std::filesystem::current_path() / "-x.mp4").string());
    // Even a web address is read as a relative file name and placed under the current folder,
    // hence the slash right after "file:".
    EXPECT_EQ(ffmpegInputArgument("http://example.com/a.mp4").rfind("file:/", 0), 0u);
}

// The number is found anywhere in a line and may be padded with spaces. A line without a frame
// count gives no value rather than zero.
TEST(FfmpegFallback, ProgressLinesAndFailureText) {
    EXPECT_EQ(ffmpegFrameCount("frame=  120 fps= 30 q=2.0 size=N/A"), std::optional<int>(120));
    EXPECT_EQ(ffmpegFrameCount("x frame=7"), std::optional<int>(7));
    EXPECT_EQ(ffmpegFrameCount("Stream #0:0: Video: h264"), std::nullopt);

    const std::vector<std::string> lines = {"l1", "l2", "l3", "l4", "l5", "l6", "l7"};
    // Only the last five lines are kept, so l1 and l2 drop out. Without any lines the text ends
    // after the exit code, with no line break.
    EXPECT_EQ(ffmpegFailureText(1, lines), "ffmpeg failed (exit 1)\nl3\nl4\nl5\nl6\nl7");
    EXPECT_EQ(ffmpegFailureText(-1, {"only"}), "ffmpeg failed (exit -1)\nonly");
    EXPECT_EQ(ffmpegFailureText(2, {}), "ffmpeg failed (exit 2)");
}

// The fisheye model takes eight numbers where the pinhole takes four; the extra four are
// distortion coefficients, written as zeros.
TEST(FrameIntrinsics, CameraTexts) {
    KnownIntrinsics pinhole{700, 700, 700, 700, "PINHOLE"};
    EXPECT_EQ(cameraParamsText(pinhole), "700.000000,700.000000,700.000000,700.000000");
    KnownIntrinsics fisheye = pinhole;
    fisheye.model = "OPENCV_FISHEYE";
    EXPECT_EQ(cameraParamsText(fisheye), "700.000000,700.000000,700.000000,700.000000,0,0,0,0");

    // Pinhole focal length is half the width over the tangent of half the angle: 700 / tan(45) =
    // 700.
    const KnownIntrinsics view = sphereViewIntrinsics(1400, 1400, 90);
    EXPECT_EQ(view.model, "PINHOLE");
    EXPECT_NEAR(view.fx, 700.0, 1e-9);
    EXPECT_NEAR(view.fy, 700.0, 1e-9);
    EXPECT_DOUBLE_EQ(view.cx, 700.0);

    // A fisheye spreads angles evenly over the radius, so its focal length is the radius over half
    // the angle in radians: 752 / 1.6581 = 453.54.
    const KnownIntrinsics lens = fisheyeIntrinsics(1504, 190);
    EXPECT_EQ(lens.model, "OPENCV_FISHEYE");
    EXPECT_NEAR(lens.fx, 453.54, 0.01);
    EXPECT_DOUBLE_EQ(lens.fx, lens.fy);
    EXPECT_DOUBLE_EQ(lens.cx, 752.0);
    // Very small angles share a common floor, so 5 and 10 degrees give the same focal length.
    EXPECT_DOUBLE_EQ(fisheyeIntrinsics(100, 5).fx, fisheyeIntrinsics(100, 10).fx);
}

// Between the clamps the map is 103 - 3 * scale: 5 gives 88 and 20 gives 43. Scales below 2 count
// as 2 and those above 21 stay at 40.
TEST(FrameImport, JpegQualityMap) {
    const std::pair<int, int> cases[] = {{-3, 97}, {1, 97}, {2, 97}, {5, 88}, {20, 43}, {21, 40}, {31, 40}, {99, 40}};
    for (auto [scale, quality] : cases) EXPECT_EQ(importJpegQuality(scale), quality) << scale;
}

// A decoder whose frames appear one send later and that refuses a packet
// while a frame waits to be taken.
struct LaggingDecoder {
    // Packets that send took; a refused packet is not counted.
    int accepted = 0;
    // Accepted packets whose frame has not come out yet.
    int inFlight = 0;
    int ready = 0;
    int taken = 0;
    // Frames in flight become ready before the check, so a new packet is refused the first time
    // and accepted once drain has emptied the decoder.
    int send() {
        ready += inFlight;
        inFlight = 0;
        if (ready > 0) return AVERROR(EAGAIN);
        ++accepted;
        ++inFlight;
        return 0;
    }
    // Returns the number of frames taken; zero tells the caller that draining freed nothing.
    int drain() {
        const int n = ready;
        taken += n;
        ready = 0;
        return n;
    }
};

TEST(VideoDecoder, FullDecoderGetsTheSamePacketAgain) {
    LaggingDecoder decoder;
    for (int packet = 0; packet < 10; ++packet) {
        // Packet 0 is accepted at once. Packet 1 makes the first frame ready and is refused, the
        // drain takes that frame, and the second send succeeds. The same happens for each later
        // packet.
        EXPECT_TRUE(sendAndDrain([&] { return decoder.send(); }, [&] { return decoder.drain(); }));
    }
    EXPECT_EQ(decoder.accepted, 10);  // no packet dropped on EAGAIN
    EXPECT_EQ(decoder.taken, 9);      // the last one is still in flight

    int sends = 0;
    EXPECT_TRUE(sendAndDrain(
        [&] {
            ++sends;
            return AVERROR(EAGAIN);
        },
        [] { return 0; }));
    EXPECT_EQ(sends, 1);  // nothing to drain: the packet is given up, no endless loop
    // A negative drain result is an error and ends the decoding, unlike a refused or damaged
    // packet, which still returns true.
    EXPECT_FALSE(sendAndDrain([] { return AVERROR(EAGAIN); }, [] { return -1; }));
    int drains = 0;
    EXPECT_TRUE(sendAndDrain([] { return AVERROR_INVALIDDATA; }, [&] { return ++drains; }));
    EXPECT_EQ(drains, 0);  // a damaged packet is skipped
}

}  // namespace
}  // namespace vexa
