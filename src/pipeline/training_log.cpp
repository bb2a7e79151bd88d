#include "pipeline/training_log.h"

#include <sstream>

#include "base/regular_file.h"
#include "train/technique.h"

namespace vexa {

namespace {

// Text that stays on its line: a control character (a line break above all)
// becomes a space, so no name or path can start a line of its own.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return text;
}

// The run's own mean: its duration over the steps it took.
double meanStepMs(const TrainStatus& status) {
    const int32_t steps = status.step - status.startStep;
    return steps > 0 ? status.elapsedSeconds * 1000.0 / steps : 0.0;
}

}  // namespace

std::string trainingLogBlock(const TrainJob& job, const TrainStatus& status, const std::string& device,
                             const std::tm& localTime) {
    char date[64] = "";
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &localTime);

    // Doubles as a stream writes them by default: six significant digits.
    std::ostringstream out;
    out << "==== " << date << "  " << oneLine(job.sceneName) << '\n';
    out << "result      " << trainStateName(status.state) << '\n';
    out << "technique   " << gs::techniqueName(job.trainer.technique) << '\n';
    out << "steps       " << status.step << " of " << job.trainer.iterations;
    if (status.startStep > 0) out << " (continued from step " << status.startStep << ")";
    out << '\n';
    out << "splats      " << status.splats;
    if (job.trainer.splatBudget != 0) out << " (budget " << job.trainer.splatBudget << ")";
    out << '\n';
    out << "duration    " << static_cast<long long>(status.elapsedSeconds) << " s (" << meanStepMs(status)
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
    if (!status.outputPath.empty()) out << "scene       " << oneLine(status.outputPath) << '\n';
    out << '\n';
    return out.str();
}

void appendTrainingLogBlock(const TrainJob& job, const TrainStatus& status, const std::string& device) {
    if (job.trainingLogPath.empty()) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    appendToRegularFile(job.trainingLogPath, trainingLogBlock(job, status, device, local));
}

}  // namespace vexa
