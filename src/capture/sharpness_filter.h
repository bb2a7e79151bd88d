// Finds the blurry frames of one extraction run by the variance of their
// Laplacian, judged against the run's median.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vexa {

struct SharpnessResult {
    std::vector<std::string> kept;      // input order
    std::vector<std::string> rejected;  // input order
    double medianScore = 0;             // of the scores that could be computed
};

class SharpnessFilter {
public:
    // Laplacian variance of the image's luma at most 512 pixels wide; empty
    // when the file cannot be decoded.
    static std::optional<double> score(const std::string& path);

    // Laplacian variance of a grey image (0 when it has no interior pixel).
    static double laplacianVariance(const std::vector<float>& grey, int width, int height);

    // Rejects the images scoring below threshold × median, the blurriest
    // first, never more than maxRejectFraction of the files. Images without a
    // score are kept. Cancellation stops the scoring and returns normally.
    static SharpnessResult filter(const std::vector<std::string>& files, double threshold, double maxRejectFraction,
                                  const std::function<void(int, int)>& progress, const std::atomic<bool>* cancel);

    // The judgement on scores already computed (negative = no score).
    static SharpnessResult judge(const std::vector<std::string>& files, const std::vector<double>& scores,
                                 double threshold, double maxRejectFraction);
};

}  // namespace vexa
