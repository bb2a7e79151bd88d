/*
 * Scores images in parallel and splits them into kept and rejected. filter starts workers that
 * claim indexes from a shared counter, each writing only the score slots it claimed, and hands the
 * scores to judge once all are joined. A score of -1 marks an image that was not decoded or not
 * reached, so after a cancel the judgement rests on what was scored until then.
 */
#include "capture/sharpness_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "capture/frame_workers.h"
#include "scene/image_files.h"
#include "scene/image_resample.h"

namespace vexa {

namespace {
constexpr int kScoreWidth = 512;
}  // namespace

double SharpnessFilter::laplacianVariance(const std::vector<float>& grey, int width, int height) {
    if (width <= 2 || height <= 2) return 0.0;
    double sum = 0;
    double sumSquares = 0;
    for (int y = 1; y < height - 1; ++y) {
        const float* row = grey.data() + static_cast<size_t>(y) * width;
        const float* above = row - width;
        const float* below = row + width;
        for (int x = 1; x < width - 1; ++x) {
            // Zero on flat areas and on even gradients, so only changes of slope count.
            const double l = 4.0 * row[x] - row[x - 1] - row[x + 1] - above[x] - below[x];
            sum += l;
            sumSquares += l * l;
        }
    }
    // Widened before the multiplication, so the pixel count of a large image does not overflow an
    // int.
    const double n = static_cast<double>(static_cast<int64_t>(width - 2) * (height - 2));
    const double mean = sum / n;
    return sumSquares / n - mean * mean;
}

std::optional<double> SharpnessFilter::score(const std::string& path) {
    std::optional<gs::ImageRGB> image = gs::loadImageRGB(path, false);
    if (!image) return std::nullopt;
    int width = 0;
    int height = 0;
    const std::vector<float> grey = gs::grayscaleAtWidth(*image, kScoreWidth, width, height);
    return laplacianVariance(grey, width, height);
}

SharpnessResult SharpnessFilter::judge(const std::vector<std::string>& files, const std::vector<double>& scores,
                                       double threshold, double maxRejectFraction) {
    SharpnessResult result;
    std::vector<double> valid;
    for (double s : scores) {
        if (s >= 0) valid.push_back(s);
    }
    if (valid.empty()) {
        result.kept = files;
        return result;
    }
    std::sort(valid.begin(), valid.end());
    // For an even count this is the upper of the two middle scores: 10, 20, 30, 40 give 30. With a
    // threshold of 0.5 the cutoff is then 15, and only the 10 is a candidate.
    result.medianScore = valid[valid.size() / 2];
    const double cutoff = result.medianScore * threshold;

    std::vector<size_t> candidates;
    for (size_t i = 0; i < files.size(); ++i) {
        if (scores[i] >= 0 && scores[i] < cutoff) candidates.push_back(i);
    }
    // The blurriest come first because the resize below cuts from the end.
    std::sort(candidates.begin(), candidates.end(), [&](size_t a, size_t b) { return scores[a] < scores[b]; });
    const double limit = std::floor(files.size() * maxRejectFraction);
    // With 7 files and a fraction of 0.25 the limit is 1. A negative limit becomes 0 here, as
    // casting it to size_t would not give a usable count.
    if (limit < static_cast<double>(candidates.size())) candidates.resize(limit > 0 ? static_cast<size_t>(limit) : 0);

    // Flags by position bring the result back to input order after the sort by score.
    std::vector<bool> reject(files.size(), false);
    for (size_t i : candidates) reject[i] = true;
    for (size_t i = 0; i < files.size(); ++i) (reject[i] ? result.rejected : result.kept).push_back(files[i]);
    return result;
}

SharpnessResult SharpnessFilter::filter(const std::vector<std::string>& files, double threshold,
                                        double maxRejectFraction, const std::function<void(int, int)>& progress,
                                        const std::atomic<bool>* cancel) {
    const size_t total = files.size();
    std::vector<double> scores(total, -1.0);
    std::atomic<size_t> next{0};
    std::atomic<int> scored{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    auto work = [&] {
        for (;;) {
            const size_t i = next.fetch_add(1);
            if (i >= total || stop.load() || (cancel && cancel->load())) return;
            scores[i] = score(files[i]).value_or(-1.0);
            const int count = scored.fetch_add(1) + 1;
            if (progress) {
                // The lock keeps calls from overlapping but does not order them: the count is
                // taken before it, so 8 may be reported ahead of 7.
                std::lock_guard<std::mutex> lock(mutex);
                progress(count, static_cast<int>(total));
            }
        }
    };
    if (total > 0) runFrameWorkers(frameWorkerCount(), work, stop);
    return judge(files, scores, threshold, maxRejectFraction);
}

}  // namespace vexa
