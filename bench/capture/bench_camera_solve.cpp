// Matching time on one scenegen capture with the Vulkan matcher and with
// COLMAP's own CPU matcher (exhaustive pairs both), and the matcher's
// descriptor dot products per second.
//   bench_camera_solve [views (20)] [size (320x240)]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/log_store.h"
#include "base/process.h"
#include "base/tool_search.h"
#include "capture/colmap_database.h"
#include "capture/colmap_progress.h"
#include "capture/colmap_runner.h"
#include "capture/pair_lists.h"
#include "capture/sift_matcher.h"
#include "gs/vk_context.h"
#include "project/project.h"
#include "project/project_layout.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

// Both matchers start from the same extracted features. The Vulkan path needs two timed steps,
// matching and then COLMAP's verification, while exhaustive_matcher does both in one, so the
// figure to hold against cpuSeconds is gpuSeconds plus verifySeconds.
int main(int argc, char** argv) {
    const std::string views = argc > 1 ? argv[1] : "20";
    const std::string size = argc > 2 ? argv[2] : "320x240";
    std::string pattern = (fs::temp_directory_path() / "vexa-bench-solve-XXXXXX").string();
    // mkdtemp writes the folder's final name into the string it is given, so the pattern has to be
    // a writable string and not a constant. The new name keeps two runs at the same time apart.
    const fs::path root = mkdtemp(pattern.data());
    int status = 0;
    try {
        // Has to come before the context is made: the Vulkan loader chooses its layers when an
        // instance is created.
        vexa::gs::disableImplicitLayers();
        vexa::gs::VkContext gpu{vexa::gs::VkContextOptions{}};
        std::printf("device: %s\n", gpu.info.describe().c_str());
        const auto ignore = [](const std::string&, std::optional<double>) {};

        const vexa::ProcessResult scene = vexa::runProcess(
            SCENEGEN, {(root / "scene").string(), "--views", views, "--size", size}, [](const std::string&) {});
        if (scene.exitCode != 0) throw std::runtime_error("scenegen failed");

        vexa::Project project;
        project.path = (root / "project").string();
        vexa::createProjectFolders(project.path);
        // copy_file makes no folders, so the project's folders must exist by now.
        for (const auto& e : fs::directory_iterator(root / "scene/images"))
            fs::copy_file(e.path(), fs::path(vexa::framesDir(project.path)) / e.path().filename());
        vexa::ColmapRunner runner;
        runner.tool = vexa::resolveColmap("");
        if (runner.tool.path.empty()) throw std::runtime_error("COLMAP is not installed");
        // The runner keeps a plain pointer; the context is declared before it and so outlives it.
        runner.gpu = &gpu;

        auto t = Clock::now();
        // Fills the project's database with the features. This is timed apart from the matching,
        // as both matchers share it.
        runner.extractFeatures(project, nullptr, "", "Extracting features", ignore);
        std::printf("capture: %s views of %s, feature extraction %.1f s\n", views.c_str(), size.c_str(), since(t));

        const std::string db = vexa::databasePath(project.path);
        const std::string gpuDb = (root / "gpu.db").string(), cpuDb = (root / "cpu.db").string();
        // Each matcher gets its own copy, taken after extraction and before any matching. On one
        // shared database the second matcher would find the first one's matches already stored,
        // and its time would mean nothing.
        fs::copy_file(db, gpuDb);
        fs::copy_file(db, cpuDb);
        std::vector<vexa::DatabaseImage> images;
        {
            // The inner block closes the database as soon as the image list is read; only the list
            // is needed from here on.
            vexa::ColmapDatabase database(db);
            images = database.images();
        }
        const auto pairs = vexa::exhaustivePairs(images);
        std::map<uint32_t, double> rows;
        // Comparing every descriptor of one image with every descriptor of another takes the
        // product of their row counts: images with 1000 and 1200 rows add 1.2 million dot
        // products. The sum is kept as a double because it grows with the number of pairs as well
        // as with the square of the row count.
        double products = 0, descriptors = 0;
        for (const auto& image : images)
            rows[image.imageId] = image.descriptorRows, descriptors += image.descriptorRows;
        for (const auto& [a, b] : pairs) products += rows[a] * rows[b];

        t = Clock::now();
        const vexa::GpuMatchResult matched = vexa::matchFeaturesOnGpu(vexa::GpuMatchContext(&gpu, nullptr, nullptr),
                                                                      gpuDb, pairs, vexa::GpuMatchOptions{}, ignore);
        // Covers the whole call, reading and writing the database included, so the rate printed
        // from it is lower than that of the dot products alone.
        const double gpuSeconds = since(t);
        std::string list;
        // Writes one line "first.jpg second.jpg" for each pair worth verifying, the form
        // matches_importer reads for the match type "pairs". COLMAP wants names here while the
        // matcher returns image ids, so each id is looked up in the image list.
        for (const auto& [a, b] : matched.goodPairs) {
            for (const auto& image : images)
                if (image.imageId == a) list += image.name + " ";
            for (const auto& image : images)
                if (image.imageId == b) list += image.name + "\n";
        }
        const std::string listPath = (root / "pairs.txt").string();
        FILE* f = std::fopen(listPath.c_str(), "w");
        std::fputs(list.c_str(), f);
        // Closing flushes the list to disk; it must be complete before COLMAP, a separate process,
        // opens it.
        std::fclose(f);
        t = Clock::now();
        // Verifies the matches already stored in the Vulkan matcher's copy. The final 0 is the
        // value of the option named just before it and turns COLMAP's own GPU matching off.
        runner.step(
            "Verifying matches",
            {"matches_importer", "--database_path", gpuDb, "--match_list_path", listPath, "--match_type", "pairs",
             runner.option("matches_importer", {"FeatureMatching.use_gpu", "SiftMatching.use_gpu"}), "0"},
            ignore, vexa::bracketProgress);
        const double verifySeconds = since(t);

        t = Clock::now();
        // The same switch keeps this run on the CPU, on the copy the Vulkan matcher never touched.
        runner.step("Matching features",
                    {"exhaustive_matcher", "--database_path", cpuDb,
                     runner.option("exhaustive_matcher", {"FeatureMatching.use_gpu", "SiftMatching.use_gpu"}), "0"},
                    ignore, vexa::bracketProgress);
        const double cpuSeconds = since(t);

        std::printf("pairs: %zu, descriptors per image: %.0f on average\n", pairs.size(), descriptors / images.size());
        std::printf("Vulkan matcher: %.2f s (%zu pairs with matches, %zu matches, %zu pairs to verify)\n", gpuSeconds,
                    size_t(matched.pairsWithMatches), size_t(matched.totalMatches), matched.goodPairs.size());
        std::printf("  descriptor dot products: %.3g, %.3g per second (whole call, database included)\n", products,
                    products / gpuSeconds);
        std::printf("  COLMAP verification of its pairs (matches_importer): %.2f s\n", verifySeconds);
        std::printf("  Vulkan matching + verification: %.2f s\n", gpuSeconds + verifySeconds);
        std::printf("COLMAP exhaustive_matcher (CPU, matching + verification): %.2f s\n", cpuSeconds);
    } catch (const std::exception& e) {
        // A failure sets the exit code but does not return, so the folder is still removed below.
        std::fprintf(stderr, "bench_camera_solve: %s\n", e.what());
        status = 1;
    }
    // With an error code, remove_all reports a failure instead of throwing, and the benchmark's
    // own exit status stands.
    std::error_code ec;
    fs::remove_all(root, ec);
    return status;
}
