/*
 * Turns run states, counts and PSNR values into the text that is shown and logged. The functions
 * share no state; formatSplats builds on formatThousands.
 */
#include "pipeline/train_job.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vexa {

const char* trainStateName(TrainState state) {
    switch (state) {
    case TrainState::Idle: return "Idle";
    case TrainState::Loading: return "Loading";
    case TrainState::Training: return "Training";
    case TrainState::Paused: return "Paused";
    case TrainState::Evaluating: return "Evaluating";
    case TrainState::Exporting: return "Exporting";
    case TrainState::Done: return "Done";
    case TrainState::Failed: return "Failed";
    case TrainState::Stopped: return "Stopped";
    }
    return "";
}

bool isBusyState(TrainState state) {
    const int value = static_cast<int>(state);
    // Relies on the enum's numeric order: every value from Loading (1) to Exporting (5) counts,
    // Paused among them, so a new state's number decides whether it is busy.
    return value >= static_cast<int>(TrainState::Loading) && value <= static_cast<int>(TrainState::Exporting);
}

std::string formatThousands(int64_t n) {
    std::string text = std::to_string(n);
    for (long at = static_cast<long>(text.size()) - 3; at > 0; at -= 3) {
        // No comma goes straight after a minus sign: "-123" stays as it is, while "-1234" becomes
        // "-1,234".
        if (text[static_cast<size_t>(at) - 1] == '-') break;
        text.insert(static_cast<size_t>(at), ",");
    }
    return text;
}

std::string formatSplats(uint64_t n) {
    return formatThousands(static_cast<int64_t>(n)) + (n == 1 ? " splat" : " splats");
}

std::string psnrText(float psnr) {
    // From the six digits the training log keeps, halves away from zero: a
    // run shows the same figure live and when its project is opened again.
    char kept[32];
    std::snprintf(kept, sizeof kept, "%g", static_cast<double>(psnr));
    // A half such as 19.985 can land just under 1998.5 in binary; the tiny factor lifts it, so it
    // rounds to 19.99.
    const double hundredths = std::round(std::strtod(kept, nullptr) * 100.0 * (1.0 + 1e-12));
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", hundredths / 100.0);
    return text;
}

}  // namespace vexa
