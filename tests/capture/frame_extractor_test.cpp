// Frame extraction end to end on small clips made at test time.
#include "capture/frame_extractor.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/log_store.h"
#include "capture/ffmpeg_fallback.h"
#include "capture/frame_sampling.h"
#include "capture/video_probe.h"
#include "frame_media.h"
#include "scene/image_files.h"
#include "support/claimed_size_files.h"
#include "support/file_size_limit.h"
#include "support/temp_folder.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// Fixture shared by the extraction tests. The clips in media_ are made once for the suite, while
// the working folder, log, settings and extractor are new for each test, because GoogleTest builds
// a fresh fixture object every time. A test can therefore change settings_ or extractor_ without
// putting them back, but a file it adds to media_ stays for the tests after it and needs a name of
// its own.
class FrameExtractorTest : public ::testing::Test {
protected:
    // Order matters: lenses.mp4 is made from sphere.mp4, and the two turned clips from halves.mp4,
    // so the source clips come first. A failed ASSERT returns at once, and the clips after it are
    // not made.
    static void SetUpTestSuite() {
        media_ = new TempFolder();
        ASSERT_TRUE(test::makeClip(clip("plain.mp4"), "320x180", 2.0, 10));
        ASSERT_TRUE(test::makeCubeSphereClip(clip("sphere.mp4"), 0.6));
        ASSERT_TRUE(test::makeFisheyePairClip(clip("lenses.mp4"), clip("sphere.mp4"), clip("cover.png")));
        ASSERT_TRUE(test::makeHalvesClip(clip("halves.mp4")));
        ASSERT_TRUE(test::makeRotatedClip(clip("turn90.mp4"), clip("halves.mp4"), 90));
        ASSERT_TRUE(test::makeRotatedClip(clip("turn270.mp4"), clip("halves.mp4"), 270));
        ASSERT_TRUE(test::makeBlurStretchClip(clip("blur.mp4")));
    }
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
    }
    // Only builds the path and does not look for the file, which lets CancelAndMissingInput ask
    // for a clip that does not exist. media_ must be set, so this works only between suite setup
    // and teardown.
    static std::string clip(const std::string& name) { return (*media_ / name).string(); }

    // The default name is the folder run() extracts into, so several runs in one test share it.
    // Other names give a test separate folders for its inputs and for the output of the ffmpeg
    // program.
    std::string out(const std::string& name = "frames") const { return (work_ / name).string(); }

    // A targetFrames of 0 leaves the frame budget to settings_. Exceptions pass through to the
    // test, which checks their type and text.
    ExtractResult run(const std::string& input, InputKind kind, int targetFrames) {
        return extractor_.extract(input, kind, settings_, out(), progress(), targetFrames);
    }
    // run(), expecting the libraries to write nothing to standard error: their
    // messages belong in the log.
    ExtractResult runSilently(const std::string& input, InputKind kind, int targetFrames) {
        ::testing::internal::CaptureStderr();
        // The capture works on the file descriptor, so it also catches what C libraries print
        // directly, not just C++ streams.
        const ExtractResult result = run(input, kind, targetFrames);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        return result;
    }

    // Returns a callback that records messages in order and checks that a fraction, when given,
    // lies within 0 to 1. It holds this, so it must not outlive the fixture. The lock covers calls
    // from several threads; tests read messages_ after the extraction has returned. Messages add
    // up over all runs of a test, so front() belongs to the first run and back() to the latest.
    ExtractProgress progress() {
        return [this](const std::string& message, std::optional<double> fraction) {
            std::lock_guard<std::mutex> lock(mutex_);
            messages_.push_back(message);
            if (fraction) {
                EXPECT_GE(*fraction, 0.0);
                EXPECT_LE(*fraction, 1.0);
            }
        };
    }

    // Matches the whole text and the exact level. Level 0 carries the ordinary reports, level 1
    // warnings such as a skipped image.
    bool logged(int level, const std::string& text) {
        for (const LogEntry& entry : log_.snapshot()) {
            if (entry.level == level && entry.text == text) return true;
        }
        return false;
    }
    // rfind with position 0 can match only at the start, which makes it a "starts with" test. It
    // serves messages whose tail varies, such as a median score or a full command line.
    bool loggedPrefix(int level, const std::string& prefix) {
        for (const LogEntry& entry : log_.snapshot()) {
            if (entry.level == level && entry.text.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }

    // Keeps the order of the paths, so tests can check the order of the results as well as the
    // names.
    static std::vector<std::string> fileNames(const std::vector<std::string>& paths) {
        std::vector<std::string> names;
        for (const std::string& path : paths) names.push_back(fs::path(path).filename().string());
        return names;
    }
    // Every regular file of a folder, sorted.
    static std::vector<std::string> folderFiles(const std::string& folder) {
        // directory_iterator promises no order, so the list is sorted before it is compared with
        // the image lists, which are in name order.
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
        return files;
    }

    // A failed ASSERT in this helper returns from the helper only; the calling test goes on with
    // its next check.
    static void expectSize(const std::string& path, int width, int height) {
        int w = 0, h = 0;
        ASSERT_TRUE(gs::imageSize(path, w, h)) << path;
        EXPECT_EQ(w, width) << path;
        EXPECT_EQ(h, height) << path;
    }
    // Averages a part of the picture around (x, y), given as fractions of its width and height.
    // The tolerance of 30 per channel absorbs the loss of video and JPEG coding, yet still tells
    // the pure colours apart, which differ by 255 in at least one channel.
    static void expectColour(const std::string& path, std::array<double, 3> rgb, double share = 0.25, double x = 0.5,
                             double y = 0.5) {
        const auto mean = test::meanColour(path, share, x, y);
        ASSERT_TRUE(mean) << path;
        for (int c = 0; c < 3; ++c) EXPECT_NEAR((*mean)[c], rgb[c], 30) << path << " channel " << c;
    }

    static TempFolder* media_;
    TempFolder work_;
    LogStore log_{5000};
    IngestSettings settings_;
    // Takes the address of log_, which therefore has to be declared before it: members are built
    // in declaration order and destroyed in reverse.
    FrameExtractor extractor_{&log_, "", nullptr};
    std::mutex mutex_;
    std::vector<std::string> messages_;
};

TempFolder* FrameExtractorTest::media_ = nullptr;

// Colours of the sphere's faces: magenta in front, red to the right, cyan behind, blue above and
// yellow below. Red and blue are also the two halves of the turned clips.
constexpr std::array<double, 3> kRed{255, 0, 0}, kBlue{0, 0, 255}, kMagenta{255, 0, 255}, kCyan{0, 255, 255},
    kYellow{255, 255, 0};

TEST_F(FrameExtractorTest, OrdinaryClip) {
    // A leftover from an earlier extraction. It must disappear, or the comparison of the folder
    // with the result would find one file too many.
    test::writeFile(out() + "/stale.jpg", "old frame");
    settings_.maxDimension = 160;
    settings_.blurRejection = false;
    const ExtractResult result = runSilently(clip("plain.mp4"), InputKind::Video, 10);

    // Ten frames over 2 s give a sampling rate of 5 fps. One frame more or less is allowed, since
    // rounding at the ends of the clip can shift the count.
    ASSERT_GE(result.images.size(), 9u);
    ASSERT_LE(result.images.size(), 11u);
    const std::vector<std::string> names = fileNames(result.images);
    // Numbers start at 1 and have no gaps, because blur rejection is off. The side limit of 160
    // halves 320x180 to 160x90.
    for (size_t i = 0; i < names.size(); ++i) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "f%05zu.jpg", i + 1);
        EXPECT_EQ(names[i], expected);
        expectSize(result.images[i], 160, 90);
    }
    EXPECT_EQ(folderFiles(out()), result.images);  // the stale frame is gone, nothing partial is left
    EXPECT_FALSE(result.viewIntrinsics);
    EXPECT_FALSE(result.lensIntrinsics);
    EXPECT_TRUE(logged(0, "Video: 320x180, 10.00 fps, 0m02s, mpeg4"));
    EXPECT_TRUE(logged(0, "Sampling 5.000 fps -> ~10 frames at 160x90"));
    EXPECT_TRUE(logged(0, "Extracted " + std::to_string(result.images.size()) + " frames"));
    EXPECT_EQ(messages_.front(), "Extracting frame 1/10");

    // The budget of the settings applies when none is given.
    settings_.targetFrameCount = 4;
    // A target of 0 makes the 4 from the settings count, again with room for one extra frame.
    EXPECT_LE(run(clip("plain.mp4"), InputKind::Video, 0).images.size(), 5u);
}

// Every frame of a short clip is kept, the last one too, on both decoding
// paths.
TEST_F(FrameExtractorTest, ShortClipsKeepTheirLastFrame) {
    settings_.blurRejection = false;
    const FfmpegRunner runner{resolveFfmpeg(""), &log_, nullptr};
    // At 10 fps a clip of frames / 10 seconds holds exactly that many pictures: 0.1 s is one, 1.2
    // s is twelve. The target of 100 lies far above, so the clip sets the count and a lost last
    // frame shows as a difference of one.
    for (int frames : {1, 3, 5, 12}) {
        SCOPED_TRACE(frames);
        const std::string name = clip("short" + std::to_string(frames) + ".mp4");
        ASSERT_TRUE(test::makeClip(name, "64x48", frames / 10.0, 10));
        EXPECT_EQ(run(name, InputKind::Video, 100).images.size(), static_cast<size_t>(frames));

        const std::string fallbackDir = out("fallback" + std::to_string(frames));
        // The runner gets a folder that already exists, and a separate one per clip so that frames
        // of an earlier pass are not counted again.
        fs::create_directories(fallbackDir);
        const VideoPlan plan = planVideo(probeVideo(name), settings_, false, 100);
        EXPECT_EQ(runner.extractVideo(name, fallbackDir, plan, settings_.jpegQuality, [](int) {}).size(),
                  static_cast<size_t>(frames));
    }
}

TEST_F(FrameExtractorTest, SphereClipGivesFlatViews) {
    settings_.viewsPerFrame = 4;
    settings_.includePoles = true;
    settings_.viewResolution = 256;
    settings_.blurRejection = false;
    const ExtractResult result = runSilently(clip("sphere.mp4"), InputKind::Video360, 12);

    // 12 frames over 6 views is below 8 per view: 8 spheres wanted, 3 at most at 5 fps
    // (the sampling may end a frame early).
    ASSERT_TRUE(result.images.size() == 12u || result.images.size() == 18u) << result.images.size();
    const std::vector<std::string> names = fileNames(result.images);
    // The list is in name order, not in the order of the views: digits sort before letters, and
    // "vdn" before "vup". The poles therefore follow the four side views, looking down first.
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 6),
              (std::vector<std::string>{"f00001_v00.jpg", "f00001_v01.jpg", "f00001_v02.jpg", "f00001_v03.jpg",
                                        "f00001_vdn.jpg", "f00001_vup.jpg"}));
    const std::string first = out() + "/f00001_";
    expectSize(first + "v00.jpg", 256, 256);
    expectColour(first + "v00.jpg", kMagenta);  // front
    expectColour(first + "v01.jpg", kRed);      // yaw 90: right
    expectColour(first + "v02.jpg", kCyan);     // yaw 180: back
    expectColour(first + "vup.jpg", kBlue);
    expectColour(first + "vdn.jpg", kYellow);

    ASSERT_TRUE(result.viewIntrinsics);
    EXPECT_EQ(result.viewIntrinsics->model, "PINHOLE");
    // A focal length of half the width means a 90° field of view: 128 / tan(45°) = 128. The four
    // side views thus join into a full turn without overlap.
    EXPECT_NEAR(result.viewIntrinsics->fx, 128.0, 1e-9);
    EXPECT_DOUBLE_EQ(result.viewIntrinsics->cx, 128.0);
    EXPECT_TRUE(logged(1,
                       "Input does not look equirectangular (2:1, but narrower than the 2048 pixels expected of "
                       "untagged 360° video); re-projecting anyway."));
    EXPECT_TRUE(logged(0, "Sampling 5.000 fps -> ~3 spheres x 6 views at 256x256"));
    EXPECT_TRUE(logged(0, "Produced " + std::to_string(result.images.size()) + " rectilinear views (f=128.0 px)"));
    EXPECT_EQ(messages_.front(), "Re-projecting sphere 1/3");
}

TEST_F(FrameExtractorTest, DualFisheyeLensTracks) {
    settings_.blurRejection = false;
    const ExtractResult result = run(clip("lenses.mp4"), InputKind::DualFisheye, 6);

    std::vector<std::string> lens0, lens1;
    for (const std::string& path : result.images) {
        (path.find("_lens0.jpg") != std::string::npos ? lens0 : lens1).push_back(path);
        expectSize(path, 192, 192);
    }
    // The target of 6 is split into 3 per lens, and 0.6 s at 5 fps holds about 3 moments, or 2 if
    // sampling ends early. Both lenses must give the same count, so that each moment has its pair.
    ASSERT_GE(lens0.size(), 2u);
    ASSERT_EQ(lens1.size(), lens0.size());
    EXPECT_EQ(fileNames(result.images)[0], "f00001_lens0.jpg");
    EXPECT_EQ(fileNames(result.images)[1], "f00001_lens1.jpg");
    expectColour(lens0[0], kMagenta);  // the front lens looks at the front face
    expectColour(lens1[0], kCyan);     // the back lens at the back face
    EXPECT_EQ(result.lensSize, 192);
    ASSERT_TRUE(result.lensIntrinsics);
    EXPECT_EQ(result.lensIntrinsics->model, "OPENCV_FISHEYE");
    // The focal length is in pixels per radian: the image radius, 96 px, over half of the assumed
    // 190°. That is 96 / 1.658 = 57.9, which the log rounds to 58.
    EXPECT_NEAR(result.lensIntrinsics->fx, 96 / (95 * 3.14159265358979 / 180), 1e-9);
    EXPECT_TRUE(logged(0, "Sampling 5.000 fps -> ~6 frames (3 per lens x 2) at 192x192"));
    EXPECT_TRUE(logged(0, "Lens 0: " + std::to_string(lens0.size()) + " frames"));
    EXPECT_TRUE(logged(0, "Lens 1: " + std::to_string(lens1.size()) + " frames"));
    EXPECT_TRUE(logged(0, "Fisheye lens assumed 190° — starting focal 58 px (COLMAP refines it)"));
    // The total is the planned 3, while the number before it is what the lens really gave, so this
    // can end at 2/3.
    EXPECT_EQ(messages_.back(), "Extracting lens 2/2, frame " + std::to_string(lens1.size()) + "/3");

    // The program on lens 1 takes the same track: the second one that is not cover art.
    const std::string fallbackDir = out("fallback");
    fs::create_directories(fallbackDir);
    const FfmpegRunner runner{resolveFfmpeg(""), &log_, nullptr};
    const VideoInfo info = probeVideo(clip("lenses.mp4"));
    std::vector<std::string> frames =
        runner.extractLens(clip("lenses.mp4"), fallbackDir, 1, true, samplingRate(info, 3), 192, false, 2, [](int) {});
    // The frame numbers are padded with zeros, so sorting by name puts the earliest frame first,
    // whatever order the runner returned.
    std::sort(frames.begin(), frames.end());
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(fileNames(frames)[0], "f00001_lens1.jpg");
    expectColour(frames[0], kCyan);
}

TEST_F(FrameExtractorTest, RotatedClipComesOutUprightOnBothPaths) {
    settings_.blurRejection = false;
    // Both turns give 90x160, so the size alone cannot show a turn in the wrong direction. The
    // colours can: turn90 must end with blue on top and turn270 with red.
    struct Case {
        const char* clip;
        std::array<double, 3> top, bottom;
    };
    // The ffmpeg program turns clips upright by itself; the library path must agree.
    const Case cases[] = {{"turn90.mp4", kBlue, kRed}, {"turn270.mp4", kRed, kBlue}};
    const FfmpegRunner runner{resolveFfmpeg(""), &log_, nullptr};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip);
        const ExtractResult result = run(clip(c.clip), InputKind::Video, 5);
        ASSERT_FALSE(result.images.empty());
        for (const std::string& path : result.images) {
            expectSize(path, 90, 160);
            // Sampled around the middle of the upper and the lower half, away from the border
            // where the colours meet.
            expectColour(path, c.top, 0.3, 0.5, 0.25);
            expectColour(path, c.bottom, 0.3, 0.5, 0.75);
        }

        const std::string fallbackDir = out(std::string("fallback-") + c.clip);
        fs::create_directories(fallbackDir);
        const VideoPlan plan = planVideo(probeVideo(clip(c.clip)), settings_, false, 5);
        const std::vector<std::string> frames =
            runner.extractVideo(clip(c.clip), fallbackDir, plan, settings_.jpegQuality, [](int) {});
        ASSERT_FALSE(frames.empty());
        expectSize(frames[0], 90, 160);
        expectColour(frames[0], c.top, 0.3, 0.5, 0.25);
        expectColour(frames[0], c.bottom, 0.3, 0.5, 0.75);
    }
}

TEST_F(FrameExtractorTest, FallbackMatchesInProcess) {
    settings_.blurRejection = false;
    const ExtractResult inProcess = run(clip("plain.mp4"), InputKind::Video, 10);

    // A "%" in the folder must not be taken for part of the frame pattern.
    const std::string fallbackDir = out("fallback 100%d");
    fs::create_directories(fallbackDir);
    const VideoPlan plan = planVideo(probeVideo(clip("plain.mp4")), settings_, false, 10);
    std::vector<int> reported;
    const FfmpegRunner runner{resolveFfmpeg(""), &log_, nullptr};
    std::vector<std::string> fallback = runner.extractVideo(clip("plain.mp4"), fallbackDir, plan, settings_.jpegQuality,
                                                            [&](int f) { reported.push_back(f); });
    std::sort(fallback.begin(), fallback.end());
    // The "file:" prefix makes ffmpeg take the rest as a local path, so a colon in a name is not
    // read as a protocol, and the whitelist keeps it from opening other protocols.
    EXPECT_TRUE(loggedPrefix(0, "$ ffmpeg -hide_banner -nostdin -y -protocol_whitelist file -i file:"));

    EXPECT_EQ(folderFiles(fallbackDir), fallback);
    EXPECT_FALSE(reported.empty());
    // The two paths may disagree by one frame at the end of the clip, so names and pictures are
    // compared over the shared first part only.
    const size_t common = std::min(inProcess.images.size(), fallback.size());
    EXPECT_LE(std::max(inProcess.images.size(), fallback.size()) - common, 1u);
    ASSERT_GE(common, 9u);
    const std::vector<std::string> a = fileNames(inProcess.images), b = fileNames(fallback);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + common, b.begin()));
    for (size_t i = 0; i < common; ++i) {
        expectSize(fallback[i], 320, 180);
        // Compares the mean of the whole picture from both paths. The tolerance of 8 is much
        // tighter than in expectColour, because both show the same source frame and differ only in
        // scaling and encoding.
        const auto ours = test::meanColour(inProcess.images[i], 1.0);
        const auto theirs = test::meanColour(fallback[i], 1.0);
        ASSERT_TRUE(ours && theirs);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR((*ours)[c], (*theirs)[c], 8) << a[i];
    }
}

TEST_F(FrameExtractorTest, BlurredStretchIsRejected) {
    settings_.blurRejection = true;
    const ExtractResult result = run(clip("blur.mp4"), InputKind::Video, 20);

    ASSERT_FALSE(result.images.empty());
    // Reads the number out of the name: "f00020.jpg" gives 20. The size of the list would not do,
    // because rejected frames leave gaps in the numbering.
    const int last = std::stoi(fs::path(result.images.back()).filename().string().substr(1, 5));
    EXPECT_GE(last, 19);
    // Frame 9 shows 0.8 s and frame 13 shows 1.2 s, both inside the blur. Their neighbours 8 at
    // 0.7 s and 14 at 1.3 s are sharp and must stay.
    std::vector<int> missing;
    for (int n = 1; n <= last; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "f%05d.jpg", n);
        const std::string path = out() + "/" + name;
        const bool listed = std::find(result.images.begin(), result.images.end(), path) != result.images.end();
        EXPECT_EQ(listed, fs::exists(path)) << name;  // rejected frames are deleted
        if (!listed) missing.push_back(n);
    }
    // Frame n shows t = (n - 1) / 10; the blur covers 0.75 s to 1.25 s.
    EXPECT_EQ(missing, (std::vector<int>{9, 10, 11, 12, 13}));
    EXPECT_TRUE(loggedPrefix(0, "Rejected " + std::to_string(missing.size()) + " blurry frames (median score "));
    EXPECT_NE(std::find(messages_.begin(), messages_.end(), "Scoring frame sharpness"), messages_.end());
}

TEST_F(FrameExtractorTest, ImageFolderKeepsNumbersAcrossUnreadableImages) {
    const std::string folder = out("images");
    gs::ImageRGB image{200, 100, std::vector<uint8_t>(200 * 100 * 3, 90)};
    fs::create_directories(folder + "/sub");
    // Numbers follow the sorted paths: a.png is 1, b.png 2, sub/c.jpg 3 and sub/z.png 4. An image
    // that is skipped keeps its number, so c.jpg still becomes f00003.jpg, while the hidden file
    // takes none.
    ASSERT_TRUE(gs::savePng(folder + "/a.png", image));
    test::writeFile(folder + "/b.png", "broken");
    ASSERT_TRUE(gs::saveJpeg(folder + "/sub/c.jpg", image, 90));
    test::writeFile(folder + "/.hidden.png", "skipped");
    // Its header claims a picture whose decode would not fit the memory given.
    ASSERT_TRUE(test::writePngClaiming(folder + "/sub/z.png", 20000, 20000));
    // 1 GiB is 1,073,741,824 bytes. At three bytes a pixel, 20000 x 20000 needs 1,200,000,000, so
    // z.png is turned down from its header, while the small images fit easily.
    extractor_.decodeMemory = uint64_t(1) << 30;
    settings_.maxDimension = 100;
    settings_.blurRejection = true;

    const ExtractResult result = run(folder, InputKind::Images, 0);
    EXPECT_EQ(result.images, (std::vector<std::string>{out() + "/f00001.jpg", out() + "/f00003.jpg"}));
    EXPECT_EQ(folderFiles(out()), result.images);
    expectSize(result.images[0], 100, 50);
    expectColour(result.images[1], {90, 90, 90}, 0.5);
    EXPECT_TRUE(logged(1, "Skipped unreadable image: " + folder + "/b.png"));
    EXPECT_TRUE(logged(1, "Skipped " + folder +
                              "/sub/z.png: at 20000 x 20000 pixels it is too large to decode (at most "
                              "65536 pixels a side, within this computer's memory)"));
    EXPECT_TRUE(logged(0, "Imported 2 images"));
    // One message for each numbered file, the two skipped ones included. The hidden file is not
    // counted.
    EXPECT_EQ(std::count_if(messages_.begin(), messages_.end(),
                            [](const std::string& m) { return m.rfind("Importing images ", 0) == 0; }),
              4);
    // Blur rejection is switched on above, yet a folder of images is not scored for sharpness.
    EXPECT_EQ(std::find(messages_.begin(), messages_.end(), "Scoring frame sharpness"), messages_.end());

    // A frame that cannot be written fails the import, is not blamed on its
    // image and leaves nothing partial behind (COLMAP would read it).
    const std::string blocked = out("blocked");
    // A folder sits where the first frame belongs, so a file cannot take that name and the system
    // reports EISDIR. It has content, so a plain remove cannot clear it away either.
    fs::create_directories(blocked + "/f00001.jpg/inside");
    try {
        extractor_.copyImages(folder, blocked, settings_, progress());
        ADD_FAILURE() << "no error";
    } catch (const FrameWriteError& error) {
        EXPECT_EQ(error.what(), "Could not write the frame " + blocked + "/f00001.jpg: " + std::strerror(EISDIR) + ".");
    }
    // A temporary file left under another extension would show up here.
    for (const std::string& file : folderFiles(blocked)) EXPECT_EQ(fs::path(file).extension(), ".jpg") << file;
    EXPECT_FALSE(logged(1, "Skipped unreadable image: " + folder + "/a.png"));

    const std::string broken = out("broken");
    test::writeFile(broken + "/x.jpg", "x");
    test::writeFile(broken + "/y.tiff", "y");
    try {
        // x.jpg counts as an image by its name, so the search finds something and the failure
        // comes later, when nothing decodes. The empty folder below fails at the search and gets
        // the other message.
        extractor_.extract(broken, InputKind::Images, settings_, out(), progress(), 0);
        ADD_FAILURE() << "no error";
    } catch (const IngestError& error) {
        EXPECT_STREQ(error.what(), "Frame extraction produced no images.");
    }
    const std::string empty = out("empty");
    fs::create_directories(empty);
    try {
        extractor_.extract(empty, InputKind::Images, settings_, out(), progress(), 0);
        ADD_FAILURE() << "no error";
    } catch (const IngestError& error) {
        EXPECT_EQ(error.what(),
                  "No images found in " + empty + ". Supported: jpg, jpeg, png, bmp, tga, tif, webp, heic.");
    }
}

// Under an address-space limit a picture whose decode would not fit is
// skipped by name, never decoded (which ended the program with bad_alloc).
TEST_F(FrameExtractorTest, MemoryLimitSkipsAPictureTooLargeToDecode) {
    const std::string folder = out("images");
    fs::create_directories(folder);
    fs::create_directories(out());
    ASSERT_TRUE(gs::savePng(folder + "/a.png", gs::ImageRGB{64, 48, std::vector<uint8_t>(64 * 48 * 3, 90)}));
    ASSERT_TRUE(test::writePngClaiming(folder + "/b.png", 20000, 20000));
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Runs in the child process of EXPECT_EXIT, so the memory limit does not touch the other
    // tests. In the "threadsafe" style the child starts the test program anew and repeats this
    // test up to the EXPECT_EXIT, fixture setup included.
    auto importUnderLimit = [&] {
        uint64_t virtualBytes = 0;
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0) virtualBytes = std::stoull(line.substr(7)) * 1024;
        // RLIMIT_AS counts all address space already mapped, so the limit is the present size plus
        // 1 GiB. /proc gives VmSize in units of 1024 bytes. The 1.2 GB that b.png would need no
        // longer fit, while a.png does.
        const rlimit limit{virtualBytes + (uint64_t(1) << 30), RLIM_INFINITY};
        setrlimit(RLIMIT_AS, &limit);
        const ExtractResult result = extractor_.copyImages(folder, out(), settings_, progress());
        const bool skipped =
            logged(1, "Skipped " + folder + "/b.png: at 20000 x 20000 pixels it is " + gs::tooLargeToDecode());
        // GoogleTest shows the child's standard error when the exit check fails, which is how the
        // log reaches whoever reads the failure.
        for (const LogEntry& entry : log_.snapshot()) std::fprintf(stderr, "%s\n", entry.text.c_str());
        // Ends the child without running destructors or exit handlers. The code is 0 only if a.png
        // alone was imported and the warning for b.png was logged.
        std::_Exit(result.images.size() == 1 && skipped ? 0 : 1);
    };
    EXPECT_EXIT(importUnderLimit(), ::testing::ExitedWithCode(0), "");
}

// A stand-in for the ffmpeg program.
std::string fakeFfmpeg(const TempFolder& folder, const std::string& name, const std::string& body) {
    const fs::path path = folder / name;
    test::writeFile(path, "#!/bin/sh\n" + body, true);
    return path.string();
}

TEST_F(FrameExtractorTest, LibraryFailureFallsBackToTheProgram) {
    // A field of view v360 refuses makes the in-process graph fail.
    settings_.fieldOfView = 400;
    settings_.blurRejection = false;
    const std::string sample = out("sample.jpg");
    ASSERT_TRUE(gs::saveJpeg(sample, gs::ImageRGB{8, 8, std::vector<uint8_t>(192, 50)}, 90));

    // The last argument is the output pattern. The script puts one finished frame into that folder
    // and prints a progress line in the form ffmpeg uses.
    extractor_.ffmpegPath = fakeFfmpeg(work_, "ok-ffmpeg",
                                       "for a in \"$@\"; do last=\"$a\"; done\n"
                                       "/bin/cp '" +
                                           sample +
                                           "' \"$(dirname \"$last\")/f00001_v00.jpg\"\n"
                                           "echo 'frame=    1 fps=0.0 q=2.0'\n");
    const ExtractResult result = run(clip("sphere.mp4"), InputKind::Video360, 12);
    EXPECT_EQ(fileNames(result.images), std::vector<std::string>{"f00001_v00.jpg"});
    EXPECT_TRUE(loggedPrefix(1, "In-process decoding failed (Invalid filter graph: "));
    EXPECT_TRUE(loggedPrefix(0, "$ ffmpeg -hide_banner "));
    EXPECT_NE(std::find(messages_.begin(), messages_.end(), "Re-projecting sphere 1/3"), messages_.end());

    // A program that succeeds without writing a frame: the error names the video.
    extractor_.ffmpegPath = fakeFfmpeg(work_, "idle-ffmpeg", "exit 0\n");
    try {
        run(clip("sphere.mp4"), InputKind::Video360, 12);
        ADD_FAILURE() << "no error";
    } catch (const IngestError& error) {
        EXPECT_EQ(error.what(), "Frame extraction produced no images from " + clip("sphere.mp4") + ".");
    }

    // Seven lines of output and exit code 3: the error keeps the code and the last five lines, 3
    // to 7.
    extractor_.ffmpegPath =
        fakeFfmpeg(work_, "bad-ffmpeg", "for i in 1 2 3 4 5 6 7; do echo \"line $i\"; done\nexit 3\n");
    try {
        run(clip("sphere.mp4"), InputKind::Video360, 12);
        ADD_FAILURE() << "no error";
    } catch (const IngestError& error) {
        EXPECT_STREQ(error.what(), "ffmpeg failed (exit 3)\nline 3\nline 4\nline 5\nline 6\nline 7");
    }

    // Without any ffmpeg program the library's error reaches the caller.
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    extractor_.ffmpegPath.clear();
    // PATH now names a folder that holds only programs with other names, such as "ok-ffmpeg", so
    // looking up "ffmpeg" finds nothing.
    setenv("PATH", work_.path().c_str(), 1);
    try {
        run(clip("sphere.mp4"), InputKind::Video360, 12);
        ADD_FAILURE() << "no error";
    } catch (const IngestError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Invalid filter graph: ", 0), 0u) << error.what();
    }
    // The environment belongs to the whole process, and other tests look up the real program
    // through it.
    setenv("PATH", savedPath.c_str(), 1);
}

// A full disk fails the extraction, on the image import and on the video
// decoder alike, and no other way of extracting is tried.
TEST_F(FrameExtractorTest, FullDiskFailsTheExtraction) {
    const std::string folder = out("images");
    fs::create_directories(folder);
    for (int i = 0; i < 12; ++i) {
        gs::ImageRGB image{64, 48, std::vector<uint8_t>(64 * 48 * 3)};
        // A varied pattern, wrapped to 8 bits and shifted from image to image. Each JPEG made from
        // it needs more than the 200 bytes allowed below.
        for (size_t p = 0; p < image.pixels.size(); ++p) image.pixels[p] = uint8_t(p * 7 + i * 13);
        ASSERT_TRUE(gs::savePng(folder + "/" + std::to_string(i) + ".png", image));
    }
    settings_.blurRejection = false;
    // Leaves a file behind if it is ever started, which is how the loop below can tell that a
    // write error did not lead to the fallback program.
    extractor_.ffmpegPath = fakeFfmpeg(work_, "unused-ffmpeg", "touch '" + out("ffmpeg-ran") + "'\nexit 0\n");
    const std::pair<std::string, InputKind> inputs[] = {{folder, InputKind::Images},
                                                        {clip("plain.mp4"), InputKind::Video}};
    for (const auto& [input, kind] : inputs) {
        SCOPED_TRACE(input);
        // Both inputs extract into the same folder and share the log, so both are emptied first.
        // Otherwise the second pass would be judged by traces of the first.
        fs::remove_all(out());
        fs::create_directories(out());
        log_.clear();
        std::string message;
        {
            // Writing past a file size limit fails with EFBIG, in the same place where a full disk
            // would give ENOSPC. The limit ends with this block, before the checks run.
            test::FileSizeLimit full(200);
            try {
                run(input, kind, 10);
            } catch (const FrameWriteError& error) {
                message = error.what();
            }
        }
        // The last digit of the frame number is left open, since the check does not depend on
        // which of the first nine frames fails first.
        EXPECT_EQ(message.rfind("Could not write the frame " + out() + "/f0000", 0), 0u) << message;
        EXPECT_NE(message.find(std::string(".jpg: ") + std::strerror(EFBIG) + "."), std::string::npos) << message;
        EXPECT_FALSE(loggedPrefix(1, "Skipped unreadable image: "));
        EXPECT_FALSE(fs::exists(out("ffmpeg-ran")));
        EXPECT_TRUE(folderFiles(out()).empty());
    }
}

TEST_F(FrameExtractorTest, CancelAndMissingInput) {
    const std::atomic<bool> cancel{true};
    // The flag is already set when the run begins, so the extraction has to stop before it writes
    // a frame.
    extractor_.cancel = &cancel;
    for (InputKind kind : {InputKind::Video, InputKind::DualFisheye}) {
        try {
            run(clip("plain.mp4"), kind, 10);
            ADD_FAILURE() << "no error";
        } catch (const IngestError& error) {
            EXPECT_STREQ(error.what(), "Cancelled");
        }
    }
    // directory_iterator throws if the folder is missing, so this also expects a cancelled run to
    // have created the folder and left it empty.
    EXPECT_TRUE(folderFiles(out()).empty());
    // Without this reset the run on the missing clip could end as "Cancelled" instead of reporting
    // its metadata error.
    extractor_.cancel = nullptr;

    try {
        run(clip("nothing.mp4"), InputKind::Video, 10);
        ADD_FAILURE() << "no error";
    } catch (const IngestError& error) {
        EXPECT_EQ(error.what(), "Could not read video metadata from " + clip("nothing.mp4") + ".");
    }
}

}  // namespace
}  // namespace vexa
