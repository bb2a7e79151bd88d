// The GPU descriptor matcher on databases made by colmap database_creator,
// against a CPU brute-force matcher; its chunks, batches, transaction and
// progress; and the camera solve's GPU matching path with the fake colmap.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <random>

#include "../gs/gpu_fixture.h"
#include "capture/colmap_database.h"
#include "capture/colmap_runner.h"
#include "capture/pair_lists.h"
#include "capture/sift_match_plan.h"
#include "capture/sift_matcher.h"
#include "colmap_test_db.h"
#include "fake_colmap.h"
#include "project/project.h"
#include "project/project_layout.h"
#include "scene/colmap_model.h"

using namespace vexa;
using namespace vexa::test;
namespace fs = std::filesystem;
using Descriptor = std::array<uint8_t, 128>;
using Matches = std::vector<std::pair<uint32_t, uint32_t>>;

namespace {

using Vec = std::array<double, 128>;

// Scales the vector to length 512 and stores it in bytes, so that the dot product of two
// descriptors divided by 512 * 512 = 262144 is about the cosine of their angle. Components above
// roughly half the length are capped at 255. A zero vector would divide by zero; the callers never
// pass one.
Descriptor quantise(const Vec& v) {
    double norm = 0;
    for (double x : v) norm += x * x;
    norm = std::sqrt(norm);
    Descriptor d{};
    for (int i = 0; i < 128; ++i) d[i] = uint8_t(std::min(255.0, std::round(512.0 * v[i] / norm)));
    return d;
}

// Sixteen draws may hit the same dimension, where the weights add up. No weight is below 0.2, so
// the result is never zero. Two independent vectors have few dimensions in common, which puts them
// at a wide angle.
Vec sparseVector(std::mt19937& rng) {
    Vec v{};
    std::uniform_int_distribution<int> dim(0, 127);
    std::uniform_real_distribution<double> weight(0.2, 1.0);
    for (int k = 0; k < 16; ++k) v[dim(rng)] += weight(rng);
    return v;
}

// `base` turned by about `amount` radians.
Descriptor near(const Vec& base, double amount, std::mt19937& rng) {
    Vec n = sparseVector(rng);
    double nb = 0, nn = 0;
    // Both vectors are brought to unit length before they are mixed; otherwise `amount` would not
    // be an angle. With 0.08, two views of one landmark stay far inside the matcher's limit of
    // 0.7.
    for (int i = 0; i < 128; ++i) nb += base[i] * base[i], nn += n[i] * n[i];
    Vec v;
    for (int i = 0; i < 128; ++i) v[i] = base[i] / std::sqrt(nb) + amount * n[i] / std::sqrt(nn);
    return quantise(v);
}

// Images that see random subsets of shared landmarks, plus descriptors of their own.
struct Capture {
    // An image without descriptors still has an entry here, with an empty list, so that it is
    // written to the database.
    std::map<uint32_t, std::vector<Descriptor>> images;  // by image id
    std::map<uint32_t, std::string> names;
};

// Image k + 1 gets counts[k] descriptors. The seed drives all random draws in one fixed sequence,
// so the same arguments give the same capture on each run with the same library.
Capture makeCapture(const std::vector<int>& counts, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Vec> landmarks(160);
    for (auto& l : landmarks) l = sparseVector(rng);
    Capture c;
    for (size_t k = 0; k < counts.size(); ++k) {
        const uint32_t id = uint32_t(k + 1);
        // Adding 1000 and dropping the first digit pads with zeros: k = 12 gives "1012", then
        // "f012.jpg". The order of names therefore equals the order of ids for up to 1000 images.
        c.names[id] = "f" + std::to_string(1000 + k).substr(1) + ".jpg";
        std::vector<Descriptor>& rows = c.images[id];
        // Neighbouring images share more landmarks than distant ones.
        const size_t first = (k * 25) % landmarks.size();
        // Two of three rows show landmarks from a window that starts 25 further on for each image;
        // the third is the image's own. A count above 160 runs past the end and shows some
        // landmarks twice, as rows 0 and 160 do, which leaves the ratio test two nearly equal
        // candidates.
        for (int r = 0; r < counts[k]; ++r) {
            if (r % 3 != 2)
                rows.push_back(near(landmarks[(first + r) % landmarks.size()], 0.08, rng));
            else
                rows.push_back(quantise(sparseVector(rng)));
        }
    }
    return c;
}

// COLMAP's rule by brute force: nearest by angle within 0.7 rad, below 0.8 of
// the second angle, mutual.
Matches bruteForce(const std::vector<Descriptor>& a, const std::vector<Descriptor>& b, int& borderline) {
    // The sum is exact: 128 * 255 * 255 is about 8.3 million and fits in 32 bits. Only the
    // division leaves integers.
    auto score = [](const Descriptor& x, const Descriptor& y) {
        uint32_t s = 0;
        for (int d = 0; d < 128; ++d) s += uint32_t(x[d]) * y[d];
        return double(s) / 262144.0;
    };
    auto best = [&](const std::vector<Descriptor>& from, const std::vector<Descriptor>& to, size_t i) -> int32_t {
        // The second score starts at 0, an angle of 1.571 rad. When the other image has a single
        // row, the ratio limit is thus 0.8 * 1.571 = 1.257 and only the 0.7 limit decides.
        double b1 = 0, b2 = 0;
        int32_t index = -1;
        for (size_t j = 0; j < to.size(); ++j) {
            const double s = score(from[i], to[j]);
            // On a tie the first row stays the best and the equal score becomes the second. Equal
            // angles fail the ratio test, so a tie gives no match.
            if (s > b1)
                b2 = b1, b1 = s, index = int32_t(j);
            else
                b2 = std::max(b2, s);
        }
        // Reached when the other image has no rows or when no row has anything in common with this
        // one.
        if (index < 0) return -1;
        // Rounding to bytes can lift a score slightly above 1, where acos would return NaN.
        const double t1 = std::acos(std::min(b1, 1.0)), t2 = std::acos(std::min(b2, 1.0));
        // Counts decisions within 0.001 rad of a limit, where GPU arithmetic of lower precision
        // could rightly decide otherwise. Exact ties are left out of the ratio check because they
        // are rejected in any case.
        if (std::abs(t1 - 0.7) < 1e-3 || (b1 != b2 && std::abs(t1 - 0.8 * t2) < 1e-3)) ++borderline;
        return t1 > 0.7 || t1 >= 0.8 * t2 ? -1 : index;
    };
    Matches out;
    for (size_t i = 0; i < a.size(); ++i) {
        const int32_t j = best(a, b, i);
        // The search back from j must return to i, or the match is dropped. As i only grows, the
        // list comes out sorted, which is the order `stored` produces too.
        if (j >= 0 && best(b, a, size_t(j)) == int32_t(i)) out.emplace_back(uint32_t(i), uint32_t(j));
    }
    return out;
}

// Rows follow one another without gaps, 128 bytes each, as the descriptor table expects them.
std::vector<uint8_t> bytesOf(const std::vector<Descriptor>& rows) {
    std::vector<uint8_t> bytes;
    for (const auto& d : rows) bytes.insert(bytes.end(), d.begin(), d.end());
    return bytes;
}

// A database.db holding the capture; false when COLMAP is not installed.
bool writeDatabase(const std::string& path, const Capture& c) {
    if (!TestDatabase::create(path)) return false;
    TestDatabase db(path);
    for (const auto& [id, rows] : c.images) {
        db.addImage(c.names.at(id), id);
        // An image without rows gets an image entry but no descriptor entry, which is the case the
        // matcher has to cope with.
        if (!rows.empty()) db.addDescriptors(id, int64_t(rows.size()), 128, bytesOf(rows));
    }
    return true;
}

// The matches the matcher stored, oriented as the matches of (a, b).
Matches stored(TestDatabase& db, uint32_t a, uint32_t b) {
    // COLMAP keeps one row for both orders of a pair, with the features of the smaller id in the
    // first column. The columns are swapped when a is the larger id. A pair without a row gives an
    // empty list.
    const auto row = db.matches(ColmapDatabase::pairId(a, b));
    Matches out;
    for (size_t i = 0; i + 1 < row.data.size(); i += 2)
        out.emplace_back(a < b ? row.data[i] : row.data[i + 1], a < b ? row.data[i + 1] : row.data[i]);
    // Sorting makes the comparison independent of the order in which the GPU reports matches.
    std::sort(out.begin(), out.end());
    return out;
}

struct Progress {
    std::vector<std::pair<std::string, std::optional<double>>> calls;
    MatchProgress callback() {
        // The callback keeps a pointer to this object, so the object must stay alive and in place
        // while the matcher runs.
        return [this](const std::string& m, std::optional<double> f) { calls.emplace_back(m, f); };
    }
};

// Limits so high that the test's images fall into a single chunk and the work is not split on
// their account.
MatchLimits unlimited() { return MatchLimits{uint64_t(1) << 40, 1e18, 0}; }

class SiftMatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counts cover the edge cases: image 2 has no descriptors, image 5 has one, and image
        // 3 has more than there are landmarks. Six images make 15 pairs.
        capture = makeCapture({130, 0, 200, 65, 1, 150}, 7);
        if (!writeDatabase(path, capture)) GTEST_SKIP() << "COLMAP is not installed";
    }
    // Image ids 1..6, ids in name order.
    std::vector<std::pair<uint32_t, uint32_t>> allPairs() const {
        std::vector<DatabaseImage> images;
        for (const auto& [id, name] : capture.names) images.push_back({id, name, 0});
        return exhaustivePairs(images);
    }

    TempFolder dir;
    // Built from `dir`, so it must be declared after it: members are initialised in the order of
    // declaration.
    std::string path = dir / "database.db";
    Capture capture;
    LogStore log{100};
};

}  // namespace

TEST_F(SiftMatcherTest, MatchesAgreeWithBruteForce) {
    const auto pairs = allPairs();
    std::map<std::pair<uint32_t, uint32_t>, Matches> want;
    int borderline = 0;
    for (const auto& [a, b] : pairs) want[{a, b}] = bruteForce(capture.images[a], capture.images[b], borderline);
    // Without this check a disagreement could be mere rounding. With no decision near a limit, CPU
    // and GPU must give exactly the same matches.
    ASSERT_EQ(borderline, 0);
    // minMatches at one pair's count: that pair is listed, smaller ones are only written.
    std::vector<size_t> counts;
    for (const auto& [p, m] : want)
        if (!m.empty()) counts.push_back(m.size());
    std::sort(counts.begin(), counts.end());
    ASSERT_GE(counts.size(), 4u);
    GpuMatchOptions options;
    // The upper middle of the non-zero counts becomes the threshold. The check below makes sure
    // that at least one pair lies under it, so both outcomes are tested.
    options.minMatches = counts[counts.size() / 2];
    ASSERT_LT(counts.front(), options.minMatches);

    Progress progress;
    const GpuMatchResult result = matchFeaturesOnGpu(GpuMatchContext(&gs::testing::gpu(), &log, nullptr), path, pairs,
                                                     options, progress.callback());

    TestDatabase db(path);
    uint64_t withMatches = 0, total = 0;
    std::vector<std::pair<uint32_t, uint32_t>> good;
    for (const auto& [a, b] : pairs) {
        SCOPED_TRACE(std::to_string(a) + "-" + std::to_string(b));
        const Matches& m = want[{a, b}];
        if (m.empty()) {
            // A row count of -1 stands for no entry at all: pairs without matches are not written.
            EXPECT_EQ(db.matches(ColmapDatabase::pairId(a, b)).rows, -1);
            continue;
        }
        ++withMatches;
        total += m.size();
        // Pairs under the threshold are stored and counted, but only the others are listed, in the
        // order in which they were given.
        if (m.size() >= options.minMatches) good.emplace_back(a, b);
        EXPECT_EQ(stored(db, a, b), m);
        EXPECT_EQ(db.matches(ColmapDatabase::pairId(a, b)).cols, 2);
    }
    EXPECT_EQ(result.pairsTotal, pairs.size());
    EXPECT_EQ(result.pairsWithMatches, withMatches);
    EXPECT_EQ(result.totalMatches, total);
    EXPECT_EQ(result.goodPairs, good);
    EXPECT_GT(result.seconds, 0.0);

    ASSERT_GE(progress.calls.size(), 2u);
    // Reading reports no fraction, as its length is not known; matching counts pairs and must end
    // at exactly 1.
    EXPECT_EQ(progress.calls.front().first, "Reading features");
    EXPECT_FALSE(progress.calls.front().second.has_value());
    EXPECT_EQ(progress.calls.back().first, "Matching on the GPU 15/15");
    EXPECT_DOUBLE_EQ(*progress.calls.back().second, 1.0);
    char line[200];
    std::snprintf(line, sizeof line, "GPU matching: 15 pairs in %.1f s (%zu with matches, %zu matches)", result.seconds,
                  size_t(withMatches), size_t(total));
    EXPECT_EQ(logLines(log, LogLevel::Info), std::vector<std::string>{line});
}

TEST_F(SiftMatcherTest, ChunksAndSmallBatchesGiveTheSameMatches) {
    // Given in reverse so that pairs across chunks arrive with the later image first.
    auto pairs = allPairs();
    std::reverse(pairs.begin(), pairs.end());
    // Each pair now has its larger id first, so the result also shows whether the given
    // orientation is kept.
    for (auto& p : pairs) std::swap(p.first, p.second);
    GpuMatchOptions options;
    // With a threshold of 1, each pair that has matches is listed.
    options.minMatches = 1;
    const GpuMatchContext context(&gs::testing::gpu(), &log, nullptr);
    Progress progress;
    const GpuMatchResult one = matchFeaturesWithLimits(context, path, pairs, options, progress.callback(), unlimited());
    std::map<uint64_t, Matches> first;
    {
        TestDatabase db(path);
        for (const auto& [a, b] : pairs) first[ColmapDatabase::pairId(a, b)] = stored(db, a, b);
        // The rows are removed so that the second run cannot pass on what the first one left
        // behind. The inner block closes this connection before the matcher opens the file again.
        db.exec("DELETE FROM matches");
    }
    // One chunk: the given order and orientation.
    std::vector<std::pair<uint32_t, uint32_t>> given;
    for (const auto& p : pairs)
        if (!first[ColmapDatabase::pairId(p.first, p.second)].empty()) given.push_back(p);
    EXPECT_EQ(one.goodPairs, given);

    // A budget below one image's rows: chunks {1, 2}, {3}, {4, 5}, {6} (rows 130+0, 200, 65+1, 150).
    MatchLimits small{160 * 128, 20000, 0};
    // The budget is 160 rows of 128 bytes. Image 3 with 200 rows exceeds it and still gets a chunk
    // of its own; images 4 and 5 fit together with 66 rows, and adding the 150 of image 6 would
    // not.
    const GpuMatchResult many = matchFeaturesWithLimits(context, path, pairs, options, progress.callback(), small);
    TestDatabase db(path);
    for (const auto& [a, b] : pairs) EXPECT_EQ(stored(db, a, b), first[ColmapDatabase::pairId(a, b)]);
    EXPECT_EQ(many.pairsWithMatches, one.pairsWithMatches);
    EXPECT_EQ(many.totalMatches, one.totalMatches);
    // Pairs come out by chunk pair, each with the lower chunk's image first.
    auto chunkOf = [](uint32_t id) { return std::vector<uint32_t>{0, 0, 0, 1, 2, 2, 3}[id]; };
    std::vector<std::pair<uint32_t, uint32_t>> expected;
    auto ordered = pairs;
    // A stable sort keeps the given order among pairs of the same two chunks. The key puts the
    // lower chunk first, so both orientations of a pair fall into the same group.
    std::stable_sort(ordered.begin(), ordered.end(), [&](auto x, auto y) {
        auto k = [&](auto p) {
            return std::make_pair(std::min(chunkOf(p.first), chunkOf(p.second)),
                                  std::max(chunkOf(p.first), chunkOf(p.second)));
        };
        return k(x) < k(y);
    });
    for (auto p : ordered) {
        // Pair (6, 3) lies in chunks 3 and 1 and becomes (3, 6). Pair (2, 1) lies within chunk 0
        // and stays as given.
        if (chunkOf(p.first) > chunkOf(p.second)) std::swap(p.first, p.second);
        if (!stored(db, p.first, p.second).empty()) expected.push_back(p);
    }
    EXPECT_EQ(many.goodPairs, expected);
    const auto info = logLines(log, LogLevel::Info);
    // One line for each run; only the second, split run is checked for its chunk count.
    ASSERT_EQ(info.size(), 2u);
    EXPECT_NE(info[1].find(" matches, 4 chunks)"), std::string::npos) << info[1];
}

TEST_F(SiftMatcherTest, EdgeCasesOfThePairList) {
    const GpuMatchContext context(&gs::testing::gpu(), nullptr, nullptr);
    Progress progress;
    // No pairs: the database is not even opened.
    const GpuMatchResult none =
        matchFeaturesOnGpu(context, dir / "missing.db", {}, GpuMatchOptions{}, progress.callback());
    EXPECT_EQ(none.pairsTotal, 0u);
    EXPECT_TRUE(progress.calls.empty());
    // Opening the path with SQLite could have created the file, so its absence shows that the call
    // returned early.
    EXPECT_FALSE(fs::exists(dir / "missing.db"));

    // Pairs whose images have no descriptors: processed, nothing written; when
    // no image has any, the call ends after reading.
    const GpuMatchResult noRows = matchFeaturesOnGpu(context, path, {{2, 2}}, GpuMatchOptions{}, progress.callback());
    EXPECT_EQ(noRows.pairsTotal, 1u);
    // Zero seconds show that the call ended before any matching was timed.
    EXPECT_EQ(noRows.seconds, 0.0);
    const GpuMatchResult empty =
        matchFeaturesOnGpu(context, path, {{2, 1}, {2, 2}}, GpuMatchOptions{}, progress.callback());
    EXPECT_EQ(empty.pairsTotal, 2u);
    EXPECT_EQ(empty.pairsWithMatches, 0u);
    // Image 1 has rows in the second call, but neither pair has rows on both sides. No matching is
    // reported, and the pairs still count in pairsTotal.
    for (const auto& call : progress.calls) EXPECT_EQ(call.first, "Reading features");
    // The same pair twice: matched twice, one row.
    const GpuMatchResult twice =
        matchFeaturesOnGpu(context, path, {{1, 3}, {2, 3}, {3, 1}}, GpuMatchOptions{}, progress.callback());
    EXPECT_EQ(twice.pairsWithMatches, 2u);
    // Both orientations are listed and counted, although they share one database row, which the
    // second write replaces. The pair with the empty image 2 still counts towards 3/3.
    EXPECT_EQ(twice.goodPairs, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 3}, {3, 1}}));
    TestDatabase db(path);
    EXPECT_EQ(db.count("matches"), 1);
    EXPECT_EQ(progress.calls.back().first, "Matching on the GPU 3/3");
    // One descriptor per image on the device's own limits: the results buffer
    // holds what the batch needs, not 1.5e9 / rows entries (gigabytes here).
    const GpuMatchResult tiny = matchFeaturesOnGpu(context, path, {{5, 5}}, GpuMatchOptions{}, progress.callback());
    // The only descriptor is compared with itself. There is no second candidate, so the ratio test
    // passes and one match remains.
    EXPECT_EQ(tiny.totalMatches, 1u);
}

TEST_F(SiftMatcherTest, FailuresLeaveTheDatabaseAsItWas) {
    {
        TestDatabase db(path);
        // An existing row with zero matches serves as a marker. A run that committed would replace
        // it with the matches of images 1 and 3.
        db.exec("INSERT INTO matches (pair_id, rows, cols, data) VALUES (" +
                std::to_string(ColmapDatabase::pairId(1, 3)) + ", 0, 2, NULL)");
    }
    std::atomic<bool> cancel{false};
    const GpuMatchContext context(&gs::testing::gpu(), &log, &cancel);
    // Runs the same pairs under the given limits and returns the error text, or an empty text when
    // nothing was thrown. Other kinds of exception are not caught and fail the test.
    auto errorOf = [&](const MatchProgress& progress, const MatchLimits& limits) {
        try {
            matchFeaturesWithLimits(context, path, allPairs(), GpuMatchOptions{}, progress, limits);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    // Cancelled while reading.
    EXPECT_EQ(errorOf([&](const std::string&, std::optional<double>) { cancel = true; }, unlimited()), "Cancelled");
    cancel = false;
    // Cancelled while matching: between two submissions, or after the last
    // one and before the commit.
    for (const char* at : {"Matching on the GPU ", "Matching on the GPU 15/15"}) {
        SCOPED_TRACE(at);
        // Stays at -1 until the awaited message arrives, then counts the reports that follow it.
        // The increment comes before the check, so the message that cancels is not counted itself.
        // Zero at the end means that no further submission was reported.
        int submissionsAfter = -1;
        EXPECT_EQ(errorOf(
                      [&](const std::string& m, std::optional<double>) {
                          if (submissionsAfter >= 0) ++submissionsAfter;
                          if (m.rfind(at, 0) == 0 && submissionsAfter < 0) {
                              cancel = true;
                              submissionsAfter = 0;
                          }
                      },
                      MatchLimits{1 << 20, 1, 0}),  // one pair a submission
                  "Cancelled");
        EXPECT_EQ(submissionsAfter, 0);
        cancel = false;
    }
    // A failure after every pair was written, before the commit.
    EXPECT_EQ(errorOf(
                  [&](const std::string& m, std::optional<double> f) {
                      // Only the last report carries the fraction 1, so the exception is thrown
                      // when all the matches are written but not yet committed.
                      if (f && *f == 1.0) throw std::runtime_error("late failure");
                  },
                  MatchLimits{1 << 20, 30000, 0}),
              "late failure");
    // A buffer above the storage range is refused before anything runs.
    const std::string refused =
        errorOf([](const std::string&, std::optional<double>) {}, MatchLimits{1 << 20, 1e18, 4096});
    EXPECT_NE(refused.find("would need"), std::string::npos) << refused;

    TestDatabase db(path);
    // The marker is still there, alone and unchanged, after five failed runs, and none of them
    // logged a success line.
    EXPECT_EQ(db.count("matches"), 1);
    EXPECT_EQ(db.matches(ColmapDatabase::pairId(1, 3)).rows, 0);
    EXPECT_TRUE(logLines(log, LogLevel::Info).empty());
}

// ------------------------------------------------- the solve's GPU matching path

namespace {

// Runs the whole camera solve with real GPU matching and a scripted colmap. The script's rules
// copy prepared results to the path named by an argument, so each step appears to produce its
// output, and the calls are recorded for the checks.
class GpuSolveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The real COLMAP is needed only to create the prepared databases; the runner itself is
        // pointed at the fake one.
        if (colmapProgram().empty()) GTEST_SKIP() << "COLMAP is not installed";
        unsetenv("QT_QPA_PLATFORM");
        runner.tool.path = FakeColmap::program();
        runner.log = &log;
        runner.gpu = &gs::testing::gpu();
        project.path = dir / "project";
        createProjectFolders(project.path);
        project.sparse.matcher = Matcher::Exhaustive;
        // Frames f100.jpg to f105.jpg. Their content does not matter, since the feature extractor
        // is scripted.
        for (int i = 0; i < 6; ++i)
            writeFile(fs::path(framesDir(project.path)) / ("f" + std::to_string(100 + i) + ".jpg"), "x");
        fake.help("matches_importer", {"--database_path --match_type --SiftMatching.use_gpu"});
        fake.help("exhaustive_matcher", {"--database_path --SiftMatching.use_gpu"});
        gs::colmap::Model model;
        gs::colmap::Camera camera;
        camera.id = 1, camera.width = 64, camera.height = 48, camera.params = {50, 50, 32, 24};
        model.cameras[1] = camera;
        // The prepared model holds three of the six frames, f101 to f103, which is where "3/6
        // images registered" comes from.
        for (uint32_t i = 1; i <= 3; ++i) {
            gs::colmap::Image image;
            image.id = i, image.cameraId = 1, image.name = "f10" + std::to_string(i) + ".jpg";
            model.images.push_back(image);
        }
        gs::colmap::writeModelBinary(dir / "models/0", model);
        gs::colmap::writeModelBinary(dir / "undistorted/sparse/0", model);
        // Whatever folder the runner passes after "--output_path" receives the prepared model, as
        // if the mapper had solved it.
        fake.rule("mapper")["copy"] = {{{"from", dir / "models"}, {"toArg", "--output_path"}}};
        fake.rule("image_undistorter")["copy"] = {{{"from", dir / "undistorted"}, {"toArg", "--output_path"}}};
    }
    // The feature extractor "writes" this database.
    void extractorWrites(const Capture& c) {
        // ASSERT in a helper ends only the helper, not the calling test. Saving comes last so that
        // the script includes the rule added here as well as those from SetUp.
        ASSERT_TRUE(writeDatabase(dir / "prepared.db", c));
        fake.rule("feature_extractor")["copy"] = {{{"from", dir / "prepared.db"}, {"toArg", "--database_path"}}};
        fake.save();
    }
    // Reduces each recorded call to its first word, the subcommand, which is enough to compare the
    // order of the steps.
    std::vector<std::string> commands() {
        std::vector<std::string> out;
        for (const auto& s : fake.steps()) out.push_back(s[0]);
        return out;
    }

    TempFolder dir;
    FakeColmap fake;
    LogStore log{1000};
    ColmapRunner runner;
    Project project;
};

}  // namespace

TEST_F(GpuSolveTest, VerifiesThePairsTheGpuFound) {
    // Seven images in the database against six frames in the project; the seventh carries the
    // unusual name set below.
    Capture c = makeCapture({120, 120, 120, 120, 120, 120, 120}, 11);
    // Image 1 becomes f100.jpg, so that the names agree with the frames in the project folder.
    for (auto& [id, name] : c.names) name = "f" + std::to_string(99 + id) + ".jpg";
    // A line break in a name would smuggle a pair of its own into the list: such pairs are left out.
    c.names[7] = "f105.jpg f100.jpg\nf106.jpg";
    extractorWrites(c);
    std::vector<std::string> messages;
    runner.run(project, [&](const std::string& m, std::optional<double>) { messages.push_back(m); });

    EXPECT_EQ(commands(),
              (std::vector<std::string>{"feature_extractor", "matches_importer", "mapper", "image_undistorter"}));
    const std::string pairsPath = (fs::path(colmapDir(project.path)) / "lists/gpu_pairs.txt").string();
    std::vector<std::string> importer;
    for (const auto& s : fake.steps())
        if (s[0] == "matches_importer") importer = s;
    // The importer is told to read pairs, not matches, and runs without the GPU: the matches are
    // already in the database, so what is left is to verify them.
    EXPECT_EQ(importer, (std::vector<std::string>{"matches_importer", "--database_path", databasePath(project.path),
                                                  "--match_list_path", pairsPath, "--match_type", "pairs",
                                                  "--SiftMatching.use_gpu", "0"}));
    // Neighbours share landmarks: (1,2) .. (5,6) at least, written by name.
    const std::string pairs = readFile(pairsPath);
    for (int k = 100; k < 105; ++k)
        EXPECT_NE(pairs.find("f" + std::to_string(k) + ".jpg f" + std::to_string(k + 1) + ".jpg\n"), std::string::npos)
            << pairs;
    // The seventh image must not appear in any form, neither whole nor as the pair its name would
    // form after the line break.
    EXPECT_EQ(pairs.find("f106.jpg"), std::string::npos) << pairs;
    EXPECT_EQ(pairs.find("f105.jpg f100.jpg"), std::string::npos) << pairs;
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Matching features on the GPU"), messages.end());
    const auto info = logLines(log, LogLevel::Info);
    // All seven database images are matched, 7 * 6 / 2 = 21 pairs; the one with the odd name is
    // left out only when the list is written.
    EXPECT_NE(std::find(info.begin(), info.end(), "Matching 21 image pairs on the GPU (Vulkan, exhaustive)"),
              info.end());
    EXPECT_TRUE(logLines(log, LogLevel::Warning).empty());
    TestDatabase db(databasePath(project.path));
    EXPECT_GT(db.count("matches"), 0);
}

TEST_F(GpuSolveTest, FallsBackToColmapWhenNoPairIsGoodEnough) {
    // Few descriptors, nothing shared well enough; an old match row in the database.
    Capture c = makeCapture({6, 6, 6, 6, 6, 6}, 5);
    for (auto& [id, name] : c.names) name = "f" + std::to_string(99 + id) + ".jpg";
    extractorWrites(c);
    {
        TestDatabase db(dir / "prepared.db");
        // The pair id is 1 * 2147483647 + 2 = 2147483649, which is images 1 and 2.
        db.exec(
            "INSERT INTO two_view_geometries (pair_id, rows, cols, data, config) VALUES (2147483649, 0, 2, NULL, 2)");
    }
    project.sparse.matcher = Matcher::Sequential;
    runner.run(project, [](const std::string&, std::optional<double>) {});

    // Six frames: every pair.
    EXPECT_EQ(commands(),
              (std::vector<std::string>{"feature_extractor", "exhaustive_matcher", "mapper", "image_undistorter"}));
    EXPECT_EQ(
        logLines(log, LogLevel::Warning),
        (std::vector<std::string>{"GPU matching was not possible (no image pair shared enough features to verify) "
                                  "\xE2\x80\x94 COLMAP matches instead."}));
    TestDatabase db(databasePath(project.path));
    // The fake matcher writes nothing, so empty tables show that the fallback cleared both the
    // GPU's matches and the old geometry. COLMAP skips pairs that already have entries. The
    // descriptors must survive, because it still matches from them.
    EXPECT_EQ(db.count("matches"), 0);
    EXPECT_EQ(db.count("two_view_geometries"), 0);
    EXPECT_EQ(db.count("descriptors"), 6);

    // GPU matching switched off: COLMAP matches without a warning.
    log.clear();
    project.sparse.gpuMatching = false;
    runner.run(project, [](const std::string&, std::optional<double>) {});
    EXPECT_TRUE(logLines(log, LogLevel::Warning).empty());
}

// A solve from the GPU's matches that leaves out most frames is made again
// from COLMAP's matches; the solve that places more is kept.
TEST_F(GpuSolveTest, SolvesAgainWithColmapsMatchesWhenMostFramesAreLeftOut) {
    struct Row {
        const char* name;
        const char* second;  // the folder the second solve writes
        std::string summary;
    };
    const Row rows[] = {{"the second places more", "models", "3/6 images registered"},
                        {"the second places none", "nothing", "1/6 images registered"}};
    gs::colmap::Model model = gs::colmap::readModel((dir / "models/0").string(), false);
    // The first solve is to place a single frame, few enough of six to set off the second attempt.
    model.images.resize(1);
    gs::colmap::writeModelBinary(dir / "few/0", model);
    fs::create_directories(dir / "nothing");
    Capture c = makeCapture({120, 120, 120, 120, 120, 120}, 11);
    for (auto& [id, name] : c.names) name = "f" + std::to_string(99 + id) + ".jpg";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The record of calls is removed so that the commands compared below belong to this row
        // only.
        fs::remove(fs::path(fake.dir.path()) / "calls.jsonl");
        log.clear();
        fake.script["rules"] = nlohmann::json::array();
        fake.rule("mapper")["copy"] = {{{"from", dir / "few"}, {"toArg", "--output_path"}}};
        // Limits the rule just added to the first mapper call, so the next rule serves the second.
        // It must be set before another rule is added, because it addresses the last one in the
        // list.
        fake.script["rules"].back()["call"] = 1;
        fake.rule("mapper")["copy"] = {{{"from", dir / row.second}, {"toArg", "--output_path"}}};
        fake.rule("image_undistorter")["copy"] = {{{"from", dir / "undistorted"}, {"toArg", "--output_path"}}};
        // The extractor's database is built anew for each row, so the old file has to go first.
        fs::remove(dir / "prepared.db");
        extractorWrites(c);
        const SparseResult result = runner.run(project, [](const std::string&, std::optional<double>) {});
        EXPECT_EQ(commands(), (std::vector<std::string>{"feature_extractor", "matches_importer", "mapper",
                                                        "exhaustive_matcher", "mapper", "image_undistorter"}));
        // In the first row the second solve wins with 3 frames against 1. In the second it writes
        // an empty folder, so the first solve with its single frame must be brought back.
        EXPECT_EQ(result.summary, row.summary);
        const auto warnings = logLines(log, LogLevel::Warning);
        EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                            "The camera solve placed 1 of 6 frames: matching them again with COLMAP's matcher and "
                            "solving again."),
                  warnings.end());
        // The first solve is set aside under this name while the second runs. The folder must be
        // gone afterwards, whichever of the two was kept.
        EXPECT_FALSE(fs::exists(sparseDir(project.path) + ".first"));
    }
}
