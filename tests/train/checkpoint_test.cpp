/*
 * Saves checkpoints to real files in a folder of the test's own, reads them back and compares
 * bytes, counts and exact error texts. Most tests fill splats and moments with known numbers, save
 * them, then load the file whole, load only its splats or peek at its header. Damaged or oversized
 * files are made by writing a raw header, stretching or cutting a file, or patching its bytes. The
 * sizes rest on one layout: a 112-byte header, then 708 bytes for each splat, which is 59 floats
 * of 4 bytes held three times, as value and two moments.
 */
#include "train/checkpoint.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

#include "base/platform_paths.h"

namespace vexa::gs {
namespace {

namespace fs = std::filesystem;

// The helpers are static and keep no state; the folder is all that a test's steps share, and
// googletest builds a new fixture object for each test.
class CheckpointTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name together keep tests that run at the same time in
        // separate processes out of each other's folders.
        dir = fs::temp_directory_path() / ("vexa_ckpt_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a run that ended before TearDown may have left a folder of
        // this name. Clearing it first keeps old files from satisfying or upsetting a test.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Gives every float a value of its own, so that a swapped group or a shifted offset shows up
    // in a comparison. x runs on across the groups: the first value is 1.75, the next 3.0. The
    // moments derive from the same x but differ in sign or size, so the three arrays cannot be
    // mistaken for each other. The SH degree is not set here; tests that need one put it in the
    // header.
    static void fill(size_t n, HostSplats& splats, AdamMoments& moments) {
        splats.count = n;
        float x = 0.5f;
        for (size_t g = 0; g < 6; ++g) {
            splats.group(g).resize(n * kGroupFloats[g]);
            moments.m[g].resize(n * kGroupFloats[g]);
            moments.v[g].resize(n * kGroupFloats[g]);
            for (size_t i = 0; i < splats.group(g).size(); ++i) {
                // Adds first and stores the sum, so the moments below use the same x as the
                // splat's value. Steps of 1.25 stay exact in a float at the sizes used here.
                splats.group(g)[i] = x += 1.25f;
                moments.m[g][i] = -x;
                moments.v[g][i] = x * 1e-7f;
            }
        }
    }

    static std::string bytesOf(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Writes a header as it stands, followed by `extra` zero bytes, without going through
    // saveCheckpoint. This lets a test make files whose header and size disagree.
    static void writeRaw(const fs::path& p, const CheckpointHeader& h, size_t extra) {
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(&h), sizeof h);
        out << std::string(extra, '\0');
    }

    // Returns the message of a refused load, or an empty string when the load succeeds, so a test
    // that expects a refusal also fails if the file is accepted. Exceptions other than
    // runtime_error pass through and fail the test.
    static std::string loadError(const fs::path& p) {
        HostSplats s;
        AdamMoments m;
        try {
            loadCheckpoint(p.string(), s, m);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return {};
    }

    fs::path dir;
};

TEST_F(CheckpointTest, HeaderValidation) {
    // The exact size of a file with one splat, 820 bytes, matching the count of 1 that `with`
    // sets. Cases that keep this size can then only be refused for the field they change.
    const uint64_t full = 112 + 708;
    auto with = [](auto change) {
        CheckpointHeader h;
        h.count = 1;
        change(h);
        return h;
    };
    // An empty reason means the header is accepted. Limits are tried on both sides where it
    // matters: 10 downscale levels pass and 11 do not, 268435456 splats (2 to the power 28) pass
    // and one more does not. Those two counts come with the largest possible size, so that
    // truncation cannot be the reason given.
    const struct {
        CheckpointHeader header;
        uint64_t size;
        const char* reason;
    } cases[] = {
        {with([](CheckpointHeader&) {}), full, ""},
        {with([](CheckpointHeader& h) { h.magic[0] = 'X'; }), full, "it is not a VexaGrove checkpoint"},
        {with([](CheckpointHeader& h) { h.format = 3; }), full,
         "it was written by a newer VexaGrove (format 3, this build reads up to 2)"},
        {with([](CheckpointHeader& h) { h.format = 0; }), full,
         "it was written by a newer VexaGrove (format 0, this build reads up to 2)"},
        {with([](CheckpointHeader& h) { h.frameUnit = 0; }), full, "its frame of coordinates is not a usable one"},
        {with([](CheckpointHeader& h) { h.frameUnit = -2; }), full, "its frame of coordinates is not a usable one"},
        {with([](CheckpointHeader& h) { h.frameOrigin[1] = NAN; }), full,
         "its frame of coordinates is not a usable one"},
        // Format 1 had no frame: its bytes there are not read.
        {with([](CheckpointHeader& h) { h.format = 1, h.frameUnit = 0, h.frameOrigin[1] = NAN; }), full, ""},
        {with([](CheckpointHeader& h) { h.groups = 5; }), full, "its parameter layout is not one this build knows"},
        {with([](CheckpointHeader& h) { h.technique = 5; }), full,
         "its training technique (5) is not one this build knows"},
        {with([](CheckpointHeader& h) { h.technique = -1; }), full,
         "its training technique (-1) is not one this build knows"},
        {with([](CheckpointHeader& h) { h.technique = 1; }), full, ""},
        {with([](CheckpointHeader& h) { h.step = -3; }), full, "its step counter is negative (-3)"},
        {with([](CheckpointHeader& h) { h.shDegree = 4; }), full, "its SH degree (4) is outside 0 to 3"},
        {with([](CheckpointHeader& h) { h.shDegree = -1; }), full, "its SH degree (-1) is outside 0 to 3"},
        {with([](CheckpointHeader& h) { h.numDownscales = 11; }), full,
         "its downscale settings (11 levels every 0 steps) are implausible"},
        {with([](CheckpointHeader& h) { h.numDownscales = 10; }), full, ""},
        {with([](CheckpointHeader& h) { h.numDownscales = -1; }), full,
         "its downscale settings (-1 levels every 0 steps) are implausible"},
        {with([](CheckpointHeader& h) { h.downscaleInterval = -5; }), full,
         "its downscale settings (2 levels every -5 steps) are implausible"},
        {with([](CheckpointHeader& h) { h.count = 0; }), full, "it holds an implausible number of splats"},
        {with([](CheckpointHeader& h) { h.count = 268435457; }), UINT64_MAX,
         "it holds an implausible number of splats"},
        {with([](CheckpointHeader& h) { h.count = 268435456; }), UINT64_MAX, ""},
        {with([](CheckpointHeader& h) { h.sceneScale = INFINITY; }), full, "its scene scale is not a finite number"},
        {with([](CheckpointHeader&) {}), 112, "it is truncated (112 bytes)"},
        {with([](CheckpointHeader&) {}), full - 1, "it is truncated (819 bytes)"},
    };
    for (const auto& c : cases) EXPECT_EQ(validateCheckpointHeader(c.header, c.size), c.reason) << c.reason;
}

TEST_F(CheckpointTest, RoundTripIsBitExact) {
    HostSplats splats;
    AdamMoments moments;
    fill(1000, splats, moments);
    // Negative zero equals zero under ==, so only the byte comparison below can tell whether its
    // sign survived.
    splats.means[7] = -0.0f;
    CheckpointHeader header;
    header.technique = 1;
    header.step = 3000;
    header.iterations = 7000;
    header.shDegree = 2;
    header.downscaleInterval = 2333;
    header.count = 5;  // ignored: the splats' count is written
    header.budget = 100000;
    header.mcmcStart = 50000;
    // Uses the top bit and both halves of the 64-bit state, so a value cut to 32 bits on the way
    // would be noticed.
    header.rng = 0xFEEDFACECAFEBEEFull;
    header.seed = 42;
    header.sceneScale = 2.75f;

    const fs::path path = dir / "new" / "folder" / "checkpoint.vexa";
    saveCheckpoint(path.string(), header, splats, moments);
    // 112 + 1000 × 708 bytes: the size follows the 1000 splats given, not the 5 in the header.
    EXPECT_EQ(fs::file_size(path), 708112u);
    EXPECT_FALSE(fs::exists(path.string() + ".partial"));

    HostSplats back;
    AdamMoments backMoments;
    const CheckpointHeader read = loadCheckpoint(path.string(), back, backMoments);
    CheckpointHeader expected = header;
    expected.count = 1000;
    // Compares the whole header as bytes, so a field added later is covered too. Only the count
    // may differ from what was passed in.
    EXPECT_EQ(std::memcmp(&read, &expected, sizeof read), 0);
    EXPECT_EQ(back.count, 1000u);
    // The degree comes from the header, as fill leaves the splats' own one alone.
    EXPECT_EQ(back.shDegree, 2);
    for (size_t g = 0; g < 6; ++g) {
        ASSERT_EQ(back.group(g).size(), splats.group(g).size());
        EXPECT_EQ(std::memcmp(back.group(g).data(), splats.group(g).data(), back.group(g).size() * 4), 0);
        EXPECT_EQ(std::memcmp(backMoments.m[g].data(), moments.m[g].data(), moments.m[g].size() * 4), 0);
        EXPECT_EQ(std::memcmp(backMoments.v[g].data(), moments.v[g].data(), moments.v[g].size() * 4), 0);
    }
    ASSERT_TRUE(peekCheckpoint(path.string()).has_value());
    EXPECT_EQ(peekCheckpoint(path.string())->step, 3000);

    // Saving over it replaces it completely; surplus bytes after the body are ignored.
    HostSplats small;
    AdamMoments smallMoments;
    fill(2, small, smallMoments);
    saveCheckpoint(path.string(), header, small, smallMoments);
    EXPECT_EQ(fs::file_size(path), 112u + 2 * 708);
    { std::ofstream(path, std::ios::app) << "trailing"; }
    // Loads into the containers that still hold 1000 splats from the earlier load.
    EXPECT_EQ(loadCheckpoint(path.string(), back, backMoments).count, 2u);
}

TEST_F(CheckpointTest, DamagedFiles) {
    const fs::path missing = dir / "missing.vexa";
    EXPECT_FALSE(peekCheckpoint(missing.string()).has_value());
    EXPECT_EQ(loadError(missing), "Could not open " + missing.string());

    // A FIFO or a device is refused, never opened: opening would block or read for ever.
    const fs::path fifo = dir / "fifo.vexa";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& special : {fifo, fs::path("/dev/zero")}) {
        EXPECT_FALSE(peekCheckpoint(special.string()).has_value()) << special;
        EXPECT_EQ(loadError(special), "Could not open " + special.string() + ": not a regular file");
    }

    const fs::path tiny = dir / "tiny.vexa";
    { std::ofstream(tiny, std::ios::binary) << std::string(100, 'V'); }
    // 100 bytes cannot hold the 112-byte header, so this is refused before any field can be
    // judged.
    EXPECT_FALSE(peekCheckpoint(tiny.string()).has_value());
    EXPECT_EQ(loadError(tiny), "Cannot resume from " + tiny.string() + ": it is too small to be a checkpoint.");

    CheckpointHeader h;
    h.count = 1;
    const fs::path headerOnly = dir / "header.vexa";
    // The header is valid but promises one splat, which needs 820 bytes; the file ends after 112.
    writeRaw(headerOnly, h, 0);
    EXPECT_FALSE(peekCheckpoint(headerOnly.string()).has_value());
    EXPECT_EQ(loadError(headerOnly), "Cannot resume from " + headerOnly.string() + ": it is truncated (112 bytes).");

    h.shDegree = 9;
    const fs::path degree = dir / "degree.vexa";
    // With the full 708-byte body present, the size is right and the degree is the only thing left
    // to refuse.
    writeRaw(degree, h, 708);
    EXPECT_FALSE(peekCheckpoint(degree.string()).has_value());
    EXPECT_EQ(loadError(degree), "Cannot resume from " + degree.string() + ": its SH degree (9) is outside 0 to 3.");
}

// A count the file's size allows but the device or the computer cannot hold
// is refused, naming the file, before anything is allocated.
TEST_F(CheckpointTest, CountsBeyondTheLimitsAreRefused) {
    CheckpointHeader h;
    h.count = kMaxCheckpointSplats;  // 190 GB, as a sparse file
    const fs::path huge = dir / "huge.vexa";
    writeRaw(huge, h, 0);
    // Growing the file leaves a hole that reads as zeros, so the size check passes without the
    // disk having to store the data.
    fs::resize_file(huge, sizeof h + kCheckpointBytesPerSplat * h.count);
    // Only a computer with less memory than the file's size is sure to refuse it, so the check is
    // skipped on larger ones.
    if (static_cast<uint64_t>(totalMemory()) < fs::file_size(huge)) {
        // rfind with position 0 tests for a prefix, since the message ends with this computer's
        // own figure. 268435456 × 708 bytes is 177.0 when divided by 2 to the power 30, and about
        // 190 in units of a thousand million.
        EXPECT_EQ(loadError(huge).rfind("Cannot resume from " + huge.string() +
                                            ": its 268435456 splats need 177.0 GB, more than this computer's ",
                                        0),
                  0u)
            << loadError(huge);
    }

    HostSplats splats, back;
    AdamMoments moments, backMoments;
    fill(3, splats, moments);
    const fs::path three = dir / "three.vexa";
    saveCheckpoint(three.string(), CheckpointHeader{}, splats, moments);
    // The inner catch checks the message and that nothing was filled in, then throws again so that
    // EXPECT_THROW still sees the exception. Without the rethrow the test would fail even on a
    // correct refusal.
    EXPECT_THROW(
        try { loadCheckpoint(three.string(), back, backMoments, 2); } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot resume from " + three.string() +
                                                 ": it holds 3 splats, more than this GPU can train (2).");
            EXPECT_TRUE(back.means.empty());
            throw;
        },
        std::runtime_error);
    // The limit is inclusive: 3 splats load when 3 are allowed.
    EXPECT_EQ(loadCheckpoint(three.string(), back, backMoments, 3).count, 3u);
}

// A checkpoint opened to be shown: its splats without the optimiser's
// moments, the count offered to the caller's check before anything is
// allocated, and refusals that do not speak of resuming.
TEST_F(CheckpointTest, ReadingOnlyTheSplats) {
    HostSplats splats;
    AdamMoments moments;
    fill(3, splats, moments);
    CheckpointHeader header;
    header.shDegree = 2;
    const fs::path path = dir / "three.vexa";
    saveCheckpoint(path.string(), header, splats, moments);

    uint64_t offered = 0;
    const HostSplats back = readCheckpointSplats(path.string(), [&](uint64_t count) { offered = count; });
    EXPECT_EQ(offered, 3u);
    EXPECT_EQ(back.count, 3u);
    EXPECT_EQ(back.shDegree, 2);
    for (size_t g = 0; g < 6; ++g) EXPECT_EQ(back.group(g), splats.group(g)) << kGroupNames[g];

    // Splats held in a frame of their own are shown in the world's.
    header.frameUnit = 4;
    // A world position is the origin plus the unit times the stored one: a stored x of 1.75
    // becomes 100 + 4 × 1.75 = 107.
    header.frameOrigin[0] = 100, header.frameOrigin[2] = -50;
    const fs::path framed = dir / "framed.vexa";
    saveCheckpoint(framed.string(), header, splats, moments);
    const HostSplats world = readCheckpointSplats(framed.string());
    for (size_t i = 0; i < 9; ++i)
        EXPECT_FLOAT_EQ(world.means[i], static_cast<float>(header.frameOrigin[i % 3] + 4.0 * splats.means[i])) << i;
    // Scales are held as logarithms, so growing them fourfold adds log 4. Rotations do not change
    // under a uniform scale and a shift.
    for (size_t i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(world.scales[i], splats.scales[i] + std::log(4.0f)) << i;
    EXPECT_EQ(world.quats, splats.quats);

    // Like loadError, but for reading the splats alone; an empty `check` is allowed and means no
    // check by the caller.
    const auto refusal = [](const fs::path& file, const std::function<void(uint64_t)>& check) {
        try {
            readCheckpointSplats(file.string(), check);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    // The caller's own exception arrives unchanged, without the file's name put in front.
    EXPECT_EQ(refusal(path, [](uint64_t) { throw std::runtime_error("too many"); }), "too many");
    // A body shorter than its count.
    fs::resize_file(path, 112 + 708 * 2);
    // Three splats need 112 + 3 × 708 = 2236 bytes. The size is held against the full body,
    // moments included, although only the splats are wanted.
    EXPECT_EQ(refusal(path, {}), "Cannot open " + path.string() + ": it is truncated (1528 bytes).");
    // A count no computer holds, as a sparse file.
    CheckpointHeader huge;
    huge.count = kMaxCheckpointSplats;
    const fs::path hugePath = dir / "huge.vexa";
    writeRaw(hugePath, huge, 0);
    fs::resize_file(hugePath, sizeof huge + kCheckpointBytesPerSplat * huge.count);
    // Without moments a splat takes 236 bytes, a third of 708, so the need falls from 177.0 to
    // 59.0 GB.
    if (static_cast<uint64_t>(totalMemory()) < huge.count * 236) {
        const std::string message = refusal(hugePath, {});
        EXPECT_EQ(message.rfind("Cannot open " + hugePath.string() +
                                    ": its 268435456 splats need 59.0 GB, more than this computer's ",
                                0),
                  0u)
            << message;
    }
}

// A checkpoint with no finite splat position is not read back.
TEST_F(CheckpointTest, NonFiniteValuesAreRefused) {
    HostSplats s;
    AdamMoments m;
    fill(4, s, m);
    const fs::path path = dir / "checkpoint.vexa";
    saveCheckpoint(path.string(), CheckpointHeader{}, s, m);
    const std::string good = bytesOf(path);

    // A body damaged on disk: no splat position left finite.
    {
        std::string damaged = good;
        const float nan = std::nanf("");
        // Positions come first in the body, 12 bytes each after the header. This spoils just the x
        // of each of the four, which is enough to make the whole position not finite.
        for (size_t i = 0; i < 4; ++i) std::memcpy(&damaged[112 + 12 * i], &nan, 4);
        { std::ofstream(path, std::ios::binary) << damaged; }
        // Peeking judges the header and the size, not the values, so it still accepts this file.
        EXPECT_TRUE(peekCheckpoint(path.string()).has_value());
        EXPECT_EQ(loadError(path),
                  "Cannot resume from " + path.string() + ": it holds values that are not finite numbers.");
    }
}

TEST_F(CheckpointTest, ShortWriteNeverReplacesAGoodCheckpoint) {
    HostSplats good;
    AdamMoments goodMoments;
    fill(10, good, goodMoments);
    const fs::path path = dir / "checkpoint.vexa";
    saveCheckpoint(path.string(), CheckpointHeader{}, good, goodMoments);
    const std::string before = bytesOf(path);

    // A file-size limit makes the writes of a larger checkpoint come up short.
    HostSplats big;
    AdamMoments bigMoments;
    fill(2000, big, bigMoments);
    // The word struct is needed because sigaction also names a function.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that saveCheckpoint can report.
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    // 2000 splats need 1416112 bytes, far above these 65536. Only the soft limit is lowered, so it
    // can be raised again without special rights.
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::string error;
    try {
        saveCheckpoint(path.string(), CheckpointHeader{}, big, bigMoments);
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    // Both settings belong to the whole process, so they are put back before the checks below and
    // before other tests write files.
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_EQ(error, "Writing " + path.string() + " failed (disk full?)");
    EXPECT_EQ(bytesOf(path), before);
    EXPECT_FALSE(fs::exists(path.string() + ".partial"));
    ASSERT_TRUE(peekCheckpoint(path.string()).has_value());
    EXPECT_EQ(peekCheckpoint(path.string())->count, 10u);
}

TEST_F(CheckpointTest, ReplacingFailureKeepsTheTarget) {
    HostSplats s;
    AdamMoments m;
    fill(1, s, m);
    // A folder in the way cannot be replaced by a file; nothing is removed first.
    const fs::path blocked = dir / "blocked.vexa";
    fs::create_directories(blocked / "inside");
    try {
        saveCheckpoint(blocked.string(), CheckpointHeader{}, s, m);
        FAIL() << "saving over a folder succeeded";
    } catch (const std::runtime_error& e) {
        // Only the start is compared, because the rest is the system's own wording of the error.
        EXPECT_EQ(std::string(e.what()).rfind("Cannot replace " + blocked.string() + ": ", 0), 0u) << e.what();
    }
    EXPECT_TRUE(fs::exists(blocked / "inside"));

    // The parent of this path is a regular file, so no folder can be made there and the output
    // cannot be opened.
    const fs::path unwritable = dir / "no-such-file-here" / "x";
    { std::ofstream(dir / "no-such-file-here") << "a file, not a folder"; }
    try {
        saveCheckpoint(unwritable.string(), CheckpointHeader{}, s, m);
        FAIL() << "saving below a file succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write " + unwritable.string());
    }
}

// A link planted at the partial name is replaced, never written through.
TEST_F(CheckpointTest, APlantedPartialLinkIsNotFollowed) {
    HostSplats s;
    AdamMoments m;
    fill(3, s, m);
    const fs::path path = dir / "checkpoint.vexa";
    const fs::path victim = dir / "victim.txt";
    { std::ofstream(victim) << "keep me"; }
    fs::create_symlink(victim, path.string() + ".partial");
    saveCheckpoint(path.string(), CheckpointHeader{}, s, m);
    EXPECT_EQ(bytesOf(victim), "keep me");
    // Had the link been kept and renamed into place, the checkpoint's path would now be a link to
    // the victim.
    EXPECT_FALSE(fs::is_symlink(path));
    // symlink_status looks at the name itself. A plain exists follows links and would miss one
    // whose target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path.string() + ".partial")));
    ASSERT_TRUE(peekCheckpoint(path.string()).has_value());
    EXPECT_EQ(peekCheckpoint(path.string())->count, 3u);
}

}  // namespace
}  // namespace vexa::gs
