/*
 * Checks what the video probe reports for small clips generated with FFmpeg: size, rate, 360°
 * shape, spherical tags, lens pairs and failure messages. The suite's set-up makes the shared
 * clips in one temporary folder, deriving some from others, and the tests look them up by name
 * through `clip`. Tests that need a tagged or oddly named file add it to the same folder, so new
 * names must not collide with existing ones. The last test needs no clip and fills in the result
 * by hand.
 */
#include "capture/video_probe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/spherical.h>
}

#include "capture/ingest_error.h"
#include "clip_maker.h"
#include "spherical_remux.h"
#include "support/temp_folder.h"

namespace vexa {
namespace {

using test::TempFolder;

// Copies the top-level "ftyp" and "moov" boxes of a fragmented MP4: its video
// track is declared, but every sample was in the fragments left out.
bool keepHeaderBoxes(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::string kept;
    for (size_t at = 0; at + 8 <= bytes.size();) {
        // A box starts with a four-byte big-endian size, which counts the eight header bytes, then
        // a four-byte type. Bytes 00 00 00 1C give 28, so the next box begins 28 bytes on. The
        // uint8_t cast stops bytes above 0x7F from being sign-extended into the sum.
        size_t size = 0;
        for (int k = 0; k < 4; ++k) size = size << 8 | uint8_t(bytes[at + k]);
        // Sizes below 8 can't cover the header, and a zero would keep the loop at the same place
        // for ever.
        if (size < 8) return false;
        const std::string type = bytes.substr(at + 4, 4);
        if (type == "ftyp" || type == "moov") kept += bytes.substr(at, size);
        at += size;
    }
    std::ofstream(to, std::ios::binary) << kept;
    // Without a "moov" box the copy would not declare a track, so the set-up must not go on with
    // it.
    return kept.find("moov") != std::string::npos;
}

// Every clip is made once for the whole suite.
class VideoProbeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Several clips are unreadable on purpose; this keeps FFmpeg's messages about them out of
        // the test output.
        av_log_set_level(AV_LOG_QUIET);
        // Comes first, since `clip` dereferences the folder.
        folder_ = new TempFolder();
        ASSERT_TRUE(test::makeClip(clip("plain.mp4"), "320x240", 1.0, 25));
        ASSERT_TRUE(test::makeClip(clip("wide.mp4"), "4096x2048", 0.2, 5));
        ASSERT_TRUE(test::makeClip(clip("almost.mp4"), "2000x1000", 0.2, 5));
        // Has the 2:1 shape but is far too small to pass for 360° by shape, so the tagging test
        // can use it to show that the tag alone decides.
        ASSERT_TRUE(test::makeClip(clip("flat.mp4"), "320x160", 0.4, 10));
        for (int degrees : {90, 180, 270}) {
            // Turned copies of plain.mp4, which must therefore exist already.
            ASSERT_TRUE(
                test::makeRotatedClip(clip("turn" + std::to_string(degrees) + ".mp4"), clip("plain.mp4"), degrees));
        }
        ASSERT_TRUE(test::makeLensPairClip(clip("lenses.mp4"), 128));
        ASSERT_TRUE(test::runFfmpeg({"-f", "lavfi", "-i", "sine=duration=0.3", "-c:a", "aac", clip("sound.m4a")}));
        // With these flags the "moov" box is written up front without samples, and the frames
        // follow in fragments. That is what lets the next step cut them off.
        ASSERT_TRUE(
            test::makeClip(clip("fragments.mp4"), "320x240", 0.4, 10, {"-movflags", "frag_keyframe+empty_moov"}));
        ASSERT_TRUE(keepHeaderBoxes(clip("fragments.mp4"), clip("no-frames.mp4")));
        test::writeFile(clip("broken.mp4"), std::string(4000, '\x5a'));
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    static std::string clip(const std::string& name) { return (*folder_ / name).string(); }

    static TempFolder* folder_;
};

TempFolder* VideoProbeTest::folder_ = nullptr;

// One clip and the values expected from probing it. In the rows below `lensSize` is 0 wherever
// there is no lens pair.
struct ProbeCase {
    const char* file;
    int width, height;
    double fps;
    bool looks360;
    std::optional<std::string> projection;
    int videoTracks;
    bool hasLensPair;
    int lensSize;
};

// Quarter turns swap the reported width and height, so 320x240 turned by 90 or 270 degrees reads
// as 240x320, while 180 leaves it alone.
TEST_F(VideoProbeTest, ReadsSizeRateShapeAndTracks) {
    const ProbeCase cases[] = {
        {"plain.mp4", 320, 240, 25.0, false, std::nullopt, 1, false, 0},
        {"wide.mp4", 4096, 2048, 5.0, true, "equirectangular", 1, false, 0},
        {"almost.mp4", 2000, 1000, 5.0, false, std::nullopt, 1, false, 0},  // 2:1 but narrower than 2048
        {"turn90.mp4", 240, 320, 25.0, false, std::nullopt, 1, false, 0},
        {"turn180.mp4", 320, 240, 25.0, false, std::nullopt, 1, false, 0},
        {"turn270.mp4", 240, 320, 25.0, false, std::nullopt, 1, false, 0},
        // The square cover picture is bigger than the lenses and must not count.
        {"lenses.mp4", 128, 128, 10.0, false, std::nullopt, 2, true, 128},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.file);
        const VideoInfo info = probeVideo(clip(c.file));
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_DOUBLE_EQ(info.fps, c.fps);
        EXPECT_EQ(info.codec, "mpeg4");
        // No clip here carries a spherical tag, so wide.mp4 gets its projection from its shape:
        // 4096 is twice 2048 and the width is large enough.
        EXPECT_FALSE(info.sphericalTagged);
        EXPECT_EQ(info.looks360, c.looks360);
        EXPECT_EQ(info.projection, c.projection);
        EXPECT_EQ(info.videoTracks, c.videoTracks);
        EXPECT_EQ(info.hasLensPair, c.hasLensPair);
        EXPECT_EQ(info.lensSize, c.lensSize);
    }
    const VideoInfo plain = probeVideo(clip("plain.mp4"));
    // The tolerance leaves room for one frame, 0.04 s at 25 fps.
    EXPECT_NEAR(plain.duration, 1.0, 0.05);
    EXPECT_EQ(plain.describe(), "320x240, 25.00 fps, 0m01s, mpeg4");
}

TEST_F(VideoProbeTest, ReadsSphericalSideData) {
    const struct {
        int projection;
        const char* name;
    } cases[] = {
        {AV_SPHERICAL_EQUIRECTANGULAR, "equirectangular"},
        {AV_SPHERICAL_CUBEMAP, "cubemap"},
        {2, "half-equirectangular"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tagged = clip(std::string("tagged_") + c.name + ".mp4");
        ASSERT_TRUE(test::remuxWithSpherical(clip("flat.mp4"), tagged, c.projection));
        const VideoInfo info = probeVideo(tagged);
        EXPECT_TRUE(info.sphericalTagged);
        // The names must match exactly; the cropped projection, value 2, is reported as
        // half-equirectangular.
        EXPECT_EQ(info.projection, c.name);
        EXPECT_TRUE(info.looks360);  // 320x160 is too small for the shape test alone
        EXPECT_EQ(info.width, 320);
    }

    // A lens pair is never taken for 360° material, tagged or not.
    const std::string lenses = clip("tagged_lenses.mp4");
    ASSERT_TRUE(test::remuxWithSpherical(clip("lenses.mp4"), lenses, AV_SPHERICAL_EQUIRECTANGULAR));
    const VideoInfo info = probeVideo(lenses);
    EXPECT_TRUE(info.sphericalTagged);
    EXPECT_TRUE(info.hasLensPair);
    // Still two after the remux: the cover picture stays out of the count.
    EXPECT_EQ(info.videoTracks, 2);
    EXPECT_FALSE(info.looks360);
}

// Probing throws an IngestError with the exact text, while the try variant turns the same failure
// into an empty result.
TEST_F(VideoProbeTest, FailuresNameThePath) {
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {clip("broken.mp4"), "Could not read video metadata from " + clip("broken.mp4") + "."},
        {clip("missing.mp4"), "Could not read video metadata from " + clip("missing.mp4") + "."},
        {clip("sound.m4a"), clip("sound.m4a") + " has no video track."},
        {clip("no-frames.mp4"), clip("no-frames.mp4") + " has a video track with no frames in it."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            probeVideo(c.path);
            // Reached only if the probe did not throw.
            ADD_FAILURE() << "no exception";
        } catch (const IngestError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_FALSE(tryProbeVideo(c.path).has_value());
    }
    // Guards against a try variant that is empty for good files as well.
    EXPECT_TRUE(tryProbeVideo(clip("plain.mp4")).has_value());
}

TEST_F(VideoProbeTest, NamesAreLocalFilesOnly) {
    // Relative names that read as protocols or URLs still open local files.
    for (const char* name : {"data:,clip.mp4", "pipe:0", "http:x.mp4"}) {
        SCOPED_TRACE(name);
        std::filesystem::copy_file(clip("plain.mp4"), clip(name));
        const std::filesystem::path before = std::filesystem::current_path();
        // The bare name has to be passed as it is: a full path would start with the folder and no
        // longer look like a protocol.
        std::filesystem::current_path(folder_->path());
        const std::optional<VideoInfo> info = tryProbeVideo(name);
        // Restored before the assertion, which leaves the test on failure; otherwise later tests
        // would run inside a folder that the tear-down deletes.
        std::filesystem::current_path(before);
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->width, 320);
    }
}

// 65.9 s is cut to 65 and prints as 1m05s; rounding would give 1m06s. A zero duration still prints
// both fields.
TEST(VideoInfoTest, DescribeTruncatesTheDuration) {
    VideoInfo info;
    info.width = 3840;
    info.height = 1920;
    info.fps = 29.97;
    info.duration = 65.9;
    info.codec = "hevc";
    EXPECT_EQ(info.describe(), "3840x1920, 29.97 fps, 1m05s, hevc");
    info.duration = 0;
    EXPECT_EQ(info.describe(), "3840x1920, 29.97 fps, 0m00s, hevc");
}

}  // namespace
}  // namespace vexa
