// The camera solve end to end with the installed COLMAP on a synthetic
// capture rendered by scenegen from a ring of known cameras.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <map>

#include "../gs/gpu_fixture.h"
#include "base/log_store.h"
#include "base/process.h"
#include "base/tool_search.h"
#include "capture/colmap_database.h"
#include "capture/colmap_progress.h"
#include "capture/colmap_runner.h"
#include "capture/pair_lists.h"
#include "capture/sift_matcher.h"
#include "colmap_test_db.h"
#include "gs/quaternion.h"
#include "project/project.h"
#include "project/project_layout.h"
#include "scene/colmap_model.h"
#include "scene/image_files.h"
#include "scene/model_search.h"
#include "support/temp_folder.h"

using namespace vexa;
using namespace vexa::test;
namespace fs = std::filesystem;

namespace {

using Vec3 = std::array<double, 3>;

// The model stores world-to-camera poses, so the centre is -R^T t. The index 3 * k + i reads the
// row-major R transposed. With no rotation and t = (0, 0, 5) the camera sits at (0, 0, -5).
Vec3 centre(const gs::colmap::Image& image) {
    double R[9];
    gs::quaternionRotation(image.qvec[0], image.qvec[1], image.qvec[2], image.qvec[3], R);
    Vec3 c{};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) c[i] -= R[3 * k + i] * image.tvec[k];
    return c;
}

// Largest distance between the true centres and the solved ones after the
// best similarity (scale, rotation, translation) maps the solved onto the true.
double alignedError(const std::vector<Vec3>& solved, const std::vector<Vec3>& truth) {
    // The two lists are paired by index and must be equally long and not empty.
    const size_t n = solved.size();
    Vec3 ms{}, mt{};
    for (size_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) ms[k] += solved[i][k] / n, mt[k] += truth[i][k] / n;
    // Cross-covariance, then its rotation by polar decomposition (Newton iteration).
    double H[3][3] = {}, varS = 0;
    // Rows of H belong to the true centres and columns to the solved ones, so the rotation taken
    // from it turns solved into true. Only the spread of the solved centres is summed, as the
    // scale is applied to them.
    for (size_t i = 0; i < n; ++i) {
        for (int a = 0; a < 3; ++a) {
            varS += (solved[i][a] - ms[a]) * (solved[i][a] - ms[a]);
            for (int b = 0; b < 3; ++b) H[a][b] += (truth[i][a] - mt[a]) * (solved[i][b] - ms[b]);
        }
    }
    double R[3][3];
    std::copy(&H[0][0], &H[0][0] + 9, &R[0][0]);
    // Each pass moves the singular values towards 1 and leaves the directions alone: 2 becomes
    // 1.25, then 1.025. The division by det needs an invertible H, so the centres must not all lie
    // in one plane.
    for (int it = 0; it < 100; ++it) {
        // R = (R + R^-T) / 2
        const double det = R[0][0] * (R[1][1] * R[2][2] - R[1][2] * R[2][1]) -
                           R[0][1] * (R[1][0] * R[2][2] - R[1][2] * R[2][0]) +
                           R[0][2] * (R[1][0] * R[2][1] - R[1][1] * R[2][0]);
        double invT[3][3];
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) {
                // Taking the next two indices in a circle gives each cofactor its sign without a
                // separate minus. The cofactors divided by det are the inverse already transposed.
                const int a1 = (a + 1) % 3, a2 = (a + 2) % 3, b1 = (b + 1) % 3, b2 = (b + 2) % 3;
                invT[a][b] = (R[a1][b1] * R[a2][b2] - R[a1][b2] * R[a2][b1]) / det;
            }
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) R[a][b] = 0.5 * (R[a][b] + invT[a][b]);
    }
    double trace = 0;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) trace += R[a][b] * H[a][b];
    // The least-squares scale for this rotation: the trace of R^T H over the spread of the solved
    // centres.
    const double scale = trace / varS;
    double worst = 0;
    for (size_t i = 0; i < n; ++i) {
        double d2 = 0;
        for (int a = 0; a < 3; ++a) {
            double p = mt[a];
            for (int b = 0; b < 3; ++b) p += scale * R[a][b] * (solved[i][b] - ms[b]);
            d2 += (p - truth[i][a]) * (p - truth[i][a]);
        }
        // The worst view is kept rather than a mean, so one misplaced camera among twenty cannot
        // be averaged away.
        worst = std::max(worst, std::sqrt(d2));
    }
    return worst;
}

// One scenegen capture shared by the tests of this program.
class ColmapSolveTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Leaves scene null, which SetUp takes as the sign to skip each test.
        if (findOnPath("colmap").empty()) return;
        scene = new TempFolder;
        const ProcessResult r = runProcess(SCENEGEN, {scene->path().string(), "--views", "20", "--size", "320x240"},
                                           [](const std::string&) {});
        ASSERT_EQ(r.exitCode, 0) << "scenegen failed";
    }
    static void TearDownTestSuite() {
        delete scene;
        scene = nullptr;
    }

    void SetUp() override {
        // The skip returns from SetUp at once, so nothing below runs without a scene.
        if (!scene) GTEST_SKIP() << "COLMAP is not installed";
        runner.tool = resolveColmap("");
        runner.log = &log;
        runner.gpu = &gs::testing::gpu();
        project.path = dir / "project";
        createProjectFolders(project.path);
        // The same as the longer side of the 320x240 renders.
        project.sparse.maxImageSize = 320;
    }

    // Folder order is unspecified, so a count below the total picks arbitrary frames. copy_file
    // throws if the target exists, so call this only while the frames folder is empty.
    void copyFrames(size_t count) {
        size_t copied = 0;
        for (const auto& e : fs::directory_iterator(scene->path() / "images"))
            if (copied++ < count) fs::copy_file(e.path(), fs::path(framesDir(project.path)) / e.path().filename());
    }

    // How far the solved camera centres lie from the true ones after the best
    // similarity, against the ring's radius; -1 when not every view was solved.
    struct Placement {
        double error = -1, radius = 0;
        // The limit is one percent of the ring's radius: with a radius of 4, the worst centre must
        // be less than 0.04 off. The default error of -1 is never good.
        bool good() const { return error >= 0 && error < 0.01 * radius; }
    };
    Placement placement() const {
        const fs::path dataset = datasetDir(project.path);
        if (!gs::colmap::hasModel((dataset / "sparse/0").string())) return {};
        const auto solved = gs::colmap::readModel((dataset / "sparse/0").string(), false);
        const auto truth = gs::colmap::readModel((scene->path() / "sparse/0").string(), false);
        // Views are matched by file name, since the image numbers of the two models need not
        // agree.
        std::map<std::string, Vec3> trueCentres;
        for (const auto& image : truth.images) trueCentres[image.name] = centre(image);
        std::vector<Vec3> a, b;
        for (const auto& image : solved.images) {
            if (!trueCentres.count(image.name)) continue;
            a.push_back(centre(image));
            b.push_back(trueCentres[image.name]);
        }
        // A view missing from the solve makes the whole placement fail; otherwise the error would
        // cover only the views that happened to be solved.
        if (a.size() != trueCentres.size()) return {};
        Placement p;
        Vec3 mean{};
        for (const auto& c : b)
            for (int k = 0; k < 3; ++k) mean[k] += c[k] / b.size();
        // The radius is the largest distance of a true centre from their mean.
        for (const auto& c : b)
            p.radius = std::max(p.radius, std::hypot(c[0] - mean[0], c[1] - mean[1], c[2] - mean[2]));
        p.error = alignedError(a, b);
        return p;
    }

    // Solves and checks the outcome against the true cameras. COLMAP 3.8 numbers
    // the images in the order its extraction threads finish, and the mapper's
    // start follows those numbers: about one solve in twenty of this ring places
    // a few views wrongly whatever the matches. A wrong placement is solved again
    // (a fresh numbering) before it counts as a failure.
    SparseResult solveAndCheck() {
        SparseResult result;
        Placement placed;
        // Stops at the first good placement, so the checks below look at the last attempt only. If
        // one solve in twenty goes wrong independently, three in a row do so about once in 8000.
        for (int attempt = 0; attempt < 3 && !placed.good(); ++attempt) {
            result = runner.run(project, [](const std::string&, std::optional<double>) {});
            placed = placement();
        }
        EXPECT_EQ(result.registeredImages, 20);
        EXPECT_EQ(result.imageCount, 20);
        EXPECT_EQ(result.summary, "20/20 images registered");
        const fs::path dataset = datasetDir(project.path);
        EXPECT_TRUE(gs::colmap::hasModel((dataset / "sparse/0").string()));
        size_t images = 0;
        // Counts regular files only; a subfolder adds 0.
        for (const auto& e : fs::directory_iterator(dataset / "images")) images += e.is_regular_file();
        EXPECT_EQ(images, 20u);
        EXPECT_FALSE(fs::exists(dataset / "stereo"));
        EXPECT_TRUE(placed.good()) << "camera centres off by " << placed.error << " (radius " << placed.radius
                                   << "; -1: not every view solved)";
        return result;
    }

    std::vector<std::string> warnings() {
        std::vector<std::string> out;
        for (const auto& e : log.snapshot())
            if (e.level == LogLevel::Warning) out.push_back(e.text);
        return out;
    }
    bool logged(const std::string& prefix) {
        // rfind from position 0 can match only at the very start, so this tests for a prefix
        // without searching the whole text.
        for (const auto& e : log.snapshot())
            if (e.text.rfind(prefix, 0) == 0) return true;
        return false;
    }

    static TempFolder* scene;
    TempFolder dir;
    // Declared before runner, which holds a pointer to it, so it is destroyed after runner.
    LogStore log{5000};
    ColmapRunner runner;
    Project project;
};

TempFolder* ColmapSolveTest::scene = nullptr;

}  // namespace

TEST_F(ColmapSolveTest, VulkanMatcherSolvesTheRing) {
    copyFrames(20);
    solveAndCheck();
    // The ring could also be solved after falling back to COLMAP's own matcher. The absent warning
    // and the logged commands prove that the GPU path did the work.
    for (const auto& w : warnings()) EXPECT_EQ(w.find("GPU matching was not possible"), std::string::npos) << w;
    EXPECT_TRUE(logged("GPU matching: "));
    EXPECT_TRUE(logged("$ colmap matches_importer"));
    EXPECT_FALSE(logged("$ colmap sequential_matcher"));
    EXPECT_TRUE(fs::is_regular_file(fs::path(colmapDir(project.path)) / "lists/gpu_pairs.txt"));
}

TEST_F(ColmapSolveTest, ColmapMatcherWithKnownIntrinsics) {
    copyFrames(20);
    project.sparse.gpuMatching = false;
    // Focal lengths of 272 and a principal point at (160, 120), the middle of a 320x240 image.
    project.knownIntrinsics = KnownIntrinsics{272, 272, 160, 120, "PINHOLE"};
    solveAndCheck();
    EXPECT_TRUE(warnings().empty());
    EXPECT_TRUE(logged("$ colmap exhaustive_matcher"));  // twenty frames: every pair
    EXPECT_FALSE(logged("GPU matching: "));
    // The intrinsics stay as given.
    const auto model = gs::colmap::readModel(datasetDir(project.path) + "/sparse/0", false);
    ASSERT_EQ(model.cameras.size(), 1u);
    // Compared exactly, because even a slight refinement during the solve would change the
    // numbers.
    EXPECT_EQ(model.cameras.begin()->second.params, (std::vector<double>{272, 272, 160, 120}));
}

TEST_F(ColmapSolveTest, TooFewOrBlankImages) {
    copyFrames(2);
    try {
        runner.run(project, [](const std::string&, std::optional<double>) {});
        ADD_FAILURE() << "two images solved";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "COLMAP needs at least 3 images.");
    }

    // Clears the two frames copied above, so that only the blank images are counted.
    fs::remove_all(framesDir(project.path));
    fs::create_directories(framesDir(project.path));
    gs::ImageRGB blank;
    blank.width = 160, blank.height = 120;
    // A uniform grey gives the feature extraction nothing to find. Three such images pass the
    // minimum count, so the failure has to come from the reconstruction itself.
    blank.pixels.assign(size_t(160) * 120 * 3, 128);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(gs::saveJpeg(framesDir(project.path) + "/blank" + std::to_string(i) + ".jpg", blank, 90));
    try {
        runner.run(project, [](const std::string&, std::optional<double>) {});
        ADD_FAILURE() << "blank images solved";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "COLMAP could not reconstruct the scene: no images registered. Captures need 60-80% overlap "
                     "between neighbouring views and enough texture.");
    }
}

// matches_importer with "pairs" verifies the matches in the database rather
// than matching again: thinned match lists stay as written and the verified
// inliers come from them.
TEST_F(ColmapSolveTest, PairImportVerifiesTheMatchesWeWrote) {
    copyFrames(20);
    const auto ignore = [](const std::string&, std::optional<double>) {};
    // Only this step is run, not the full solve, so that the matches can be altered before COLMAP
    // verifies them.
    runner.extractFeatures(project, nullptr, "", "Extracting features", ignore);
    const std::string db = databasePath(project.path);
    std::vector<DatabaseImage> images;
    {
        // Open only for this block, so the connection is closed before the matcher opens the same
        // file.
        ColmapDatabase database(db);
        images = database.images();
    }
    std::map<uint32_t, std::string> names;
    for (const auto& image : images) names[image.imageId] = image.name;
    const GpuMatchResult matched = matchFeaturesOnGpu(GpuMatchContext(runner.gpu, nullptr, nullptr), db,
                                                      sequentialPairs(images, 1, false), GpuMatchOptions{}, ignore);
    ASSERT_GE(matched.goodPairs.size(), 15u);

    // Keep every second match of each pair.
    std::map<uint64_t, std::vector<uint32_t>> written;
    std::string list;
    {
        // Both connections end with this block, before the separate COLMAP process opens the
        // database.
        TestDatabase raw(db);
        ColmapDatabase database(db);
        for (const auto& [a, b] : matched.goodPairs) {
            const uint64_t id = ColmapDatabase::pairId(a, b);
            const auto row = raw.matches(id);
            std::vector<std::pair<uint32_t, uint32_t>> half;
            // The row is flat, two numbers to a match, so a step of 4 skips every second match.
            // Five matches are ten numbers: k takes 0, 4 and 8, and three matches are kept.
            for (size_t k = 0; k + 1 < row.data.size(); k += 4) half.emplace_back(row.data[k], row.data[k + 1]);
            // The smaller image id goes first, whichever way round the pair was reported.
            database.writeMatches(std::min(a, b), std::max(a, b), half);
            // Read back from the database, so the later comparison is with what was really stored.
            written[id] = raw.matches(id).data;
            // One pair to a line, as two image names with a space between: the list that
            // matches_importer reads with "pairs".
            list += names[a] + " " + names[b] + "\n";
        }
    }
    const std::string listPath = dir / "pairs.txt";
    writeFile(listPath, list);
    // The switch for the GPU is offered under two names and the runner picks one; the 0 after it
    // turns GPU use off.
    runner.step("Verifying matches",
                {"matches_importer", "--database_path", db, "--match_list_path", listPath, "--match_type", "pairs",
                 runner.option("matches_importer", {"FeatureMatching.use_gpu", "SiftMatching.use_gpu"}), "0"},
                ignore, bracketProgress);

    TestDatabase raw(db);
    // The import must neither add nor drop a pair. Matching again would bring back the removed
    // half, which the comparison in the loop would show.
    EXPECT_EQ(raw.count("matches"), int64_t(written.size()));
    size_t verified = 0;
    for (const auto& [id, data] : written) {
        EXPECT_EQ(raw.matches(id).data, data) << "pair " << id << " matched again";
        const auto geometry = raw.geometry(id);
        // A pair without verified geometry has no inliers to compare. It is left out of the count,
        // and the last check allows at most two such pairs.
        if (geometry.rows <= 0) continue;
        ++verified;
        std::set<std::pair<uint32_t, uint32_t>> ours;
        // Each verified inlier has to be one of the matches written above; the set makes that a
        // simple lookup.
        for (size_t k = 0; k + 1 < data.size(); k += 2) ours.emplace(data[k], data[k + 1]);
        for (size_t k = 0; k + 1 < geometry.data.size(); k += 2)
            EXPECT_TRUE(ours.count({geometry.data[k], geometry.data[k + 1]})) << "inlier not among our matches";
    }
    EXPECT_GE(verified, written.size() - 2);
}
