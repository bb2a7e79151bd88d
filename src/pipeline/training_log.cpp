#include "pipeline/training_log.h"

#include <fstream>
#include <sstream>

#include "train/technique.h"

namespace vexa {

std::string trainingLogBlock(const TrainJob& job, const TrainStatus& status, const std::string& device,
                             const std::tm& localTime) {
    char date[64] = "";
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &localTime);

    // Doubles as a stream writes them by default: six significant digits.
    std::ostringstream out;
    out << "==== " << date << "  " << job.sceneName << '\n';
    out << "result      " << trainStateName(status.state) << '\n';
    out << "technique   " << gs::techniqueName(job.trainer.technique) << '\n';
    out << "steps       " << status.step << " of " << job.trainer.iterations;
    if (status.startStep > 0) out << " (continued from step " << status.startStep << ")";
    out << '\n';
    out << "splats      " << status.splats;
    if (job.trainer.splatBudget != 0) out << " (budget " << job.trainer.splatBudget << ")";
    out << '\n';
    out << "duration    " << static_cast<long long>(status.elapsedSeconds) << " s (" << status.msPerStep
        << " ms/step)\n";
    out << "resolution  ";
    if (job.dataset.maxImageSize < 1)
        out << "native";
    else
        out << job.dataset.maxImageSize;
    out << ", " << job.trainer.numDownscales << " coarse-to-fine levels, SH degree " << job.trainer.shDegree << '\n';
    if (status.eval) {
        out << "held-out    PSNR " << double(status.eval->psnr) << " dB, SSIM " << double(status.eval->ssim) << ", L1 "
            << double(status.eval->l1) << " over " << status.eval->views << " views\n";
    }
    out << "device      " << device << '\n';
    if (!status.outputPath.empty()) out << "scene       " << status.outputPath << '\n';
    out << '\n';
    return out.str();
}

void appendTrainingLogBlock(const TrainJob& job, const TrainStatus& status, const std::string& device) {
    if (job.trainingLogPath.empty()) return;
    std::ofstream file(job.trainingLogPath, std::ios::out | std::ios::app | std::ios::binary);
    if (!file) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    file << trainingLogBlock(job, status, device, local);
}

}  // namespace vexa
