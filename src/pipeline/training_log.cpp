/*
 * Writes each finished run as a block of labelled text lines and reads such blocks back into run
 * records. Writer and reader share the label width and the exact wording of the values, so a
 * change to one needs the same change in the other. Reading goes from parseTrainingLog, which
 * splits the text into blocks, through BlockReader, which picks a reader by label, to LineReader,
 * which takes a value apart. keptRun then picks a run, and loggedStatus turns it back into a
 * status.
 */
#include "pipeline/training_log.h"

#include <charconv>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <string_view>
#include <type_traits>

#include "base/regular_file.h"
#include "train/technique.h"

namespace vexa {

namespace {

// Text that stays on its line: a control character (a line break above all)
// becomes a space, so no name or path can start a line of its own.
std::string oneLine(std::string text) {
    // The cast keeps UTF-8 names intact: where char is signed, bytes from 0x80 up would be
    // negative and count as control characters.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return text;
}

// A block's line: its label, padded with spaces to this width, then its value.
constexpr size_t kLabelWidth = 12;

// Starts a block's line with its padded label.
std::ostream& label(std::ostream& out, const char* name) {
    // The width holds for the next output only, so the value after it is not padded. A name must
    // be shorter than the width, as the parser looks for a space within the first twelve
    // characters.
    return out << std::left << std::setw(static_cast<int>(kLabelWidth)) << name;
}

// The run's own mean: its duration over the steps it took.
double meanStepMs(const TrainStatus& status) {
    // A resumed run counts only its own steps: 60 s from step 1000 to step 3000 gives 60000 / 2000
    // = 30 ms. A run without a step gives 0 rather than a division by zero.
    const int32_t steps = status.step - status.startStep;
    return steps > 0 ? status.elapsedSeconds * 1000.0 / steps : 0.0;
}

}  // namespace

std::string heldOutList(const TrainStatus& status) {
    std::string names;
    for (const std::string& name : status.heldOutViews) names += (names.empty() ? "" : ", ") + name;
    return names;
}

std::string trainingLogBlock(const TrainJob& job, const TrainStatus& status, const std::string& device,
                             const std::tm& localTime) {
    char date[64] = "";
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &localTime);

    // Doubles as a stream writes them by default: six significant digits.
    std::ostringstream out;
    out << "==== " << date << "  " << oneLine(job.sceneName) << '\n';
    label(out, "result") << trainStateName(status.state) << '\n';
    label(out, "technique") << gs::techniqueName(job.trainer.technique) << '\n';
    label(out, "steps") << status.step << " of " << job.trainer.iterations;
    if (status.startStep > 0) out << " (continued from step " << status.startStep << ")";
    out << '\n';
    label(out, "splats") << status.splats;
    if (job.trainer.splatBudget != 0) out << " (budget " << job.trainer.splatBudget << ")";
    out << '\n';
    // The seconds are cut to a whole number but the mean uses the full duration: 90.7 s over 1000
    // steps reads "90 s (90.7 ms/step)". Read back, the two need not agree exactly.
    label(out, "duration") << static_cast<long long>(status.elapsedSeconds) << " s (" << meanStepMs(status)
                           << " ms/step)\n";
    label(out, "resolution");
    if (job.dataset.maxImageSize < 1)
        out << "native";
    else
        out << job.dataset.maxImageSize;
    out << ", " << job.trainer.numDownscales << " coarse-to-fine levels, SH degree " << job.trainer.shDegree << '\n';
    if (status.eval) {
        label(out, "held-out") << "PSNR " << double(status.eval->psnr) << " dB, SSIM " << double(status.eval->ssim)
                               << ", L1 " << double(status.eval->l1) << " over " << status.eval->views << " views\n";
    }
    if (!status.heldOutViews.empty()) label(out, "views") << "held out: " << oneLine(heldOutList(status)) << '\n';
    label(out, "device") << device << '\n';
    // keptRun accepts a stopped run only if this line was written, so it must stay out when there
    // is no output.
    if (!status.outputPath.empty()) label(out, "scene") << oneLine(status.outputPath) << '\n';
    // The blank line ends the block for parseTrainingLog.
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

namespace {

// Reads one line of a block from left to right; every step fails once one
// has failed, so a line reads whole or not at all.
class LineReader {
public:
    // Holds a view, not a copy: the text must outlive the reader.
    explicit LineReader(std::string_view line) : rest_(line) {}

    LineReader& literal(std::string_view text) {
        if (ok_ && rest_.substr(0, text.size()) == text)
            rest_.remove_prefix(text.size());
        else
            ok_ = false;
        return *this;
    }
    // A number of `T`, not negative; a double must be finite.
    template <typename T>
    LineReader& number(T& out) {
        if (!ok_) return *this;
        T value{};
        const auto [end, error] = std::from_chars(rest_.data(), rest_.data() + rest_.size(), value);
        // Written as !(value >= 0) so that NaN fails too. Text after the digits is no error here:
        // "12 of 30" yields 12 and leaves " of 30" for the next step. On failure `out` keeps its
        // value.
        if (error != std::errc() || !(value >= T{}) || (std::is_floating_point_v<T> && !std::isfinite(double(value)))) {
            ok_ = false;
            return *this;
        }
        out = value;
        rest_.remove_prefix(static_cast<size_t>(end - rest_.data()));
        return *this;
    }
    // The rest of the line starts with `text`.
    bool startsWith(std::string_view text) const { return ok_ && rest_.substr(0, text.size()) == text; }
    // False after any failed step, so this one test at the end of a chain covers the whole line.
    bool atEnd() const { return ok_ && rest_.empty(); }
    std::string_view rest() const { return rest_; }

private:
    std::string_view rest_;
    bool ok_ = true;
};

// Any other state's name is refused, which leaves the block incomplete and drops its run.
bool readResult(std::string_view value, TrainState& out) {
    if (value == trainStateName(TrainState::Done)) {
        out = TrainState::Done;
    } else if (value == trainStateName(TrainState::Stopped)) {
        out = TrainState::Stopped;
    } else {
        return false;
    }
    return true;
}

bool readSteps(std::string_view value, LoggedRun& run) {
    LineReader line(value);
    // Read into locals first, so a line that breaks off halfway changes nothing in the run.
    int32_t step = 0, iterations = 0, start = 0;
    line.number(step).literal(" of ").number(iterations);
    // The bracket is optional, but once a space follows the numbers it must read in full: "3000 of
    // 30000 (continued from step 1000)" gives start 1000, and without the bracket start is 0.
    if (line.startsWith(" ")) line.literal(" (continued from step ").number(start).literal(")");
    if (!line.atEnd()) return false;
    run.step = step;
    run.iterations = iterations;
    run.startStep = start;
    return true;
}

bool readSplats(std::string_view value, uint64_t& out) {
    LineReader line(value);
    uint64_t splats = 0, budget = 0;
    line.number(splats);
    // The budget is read only to check the line's form; its value is not kept.
    if (line.startsWith(" ")) line.literal(" (budget ").number(budget).literal(")");
    if (!line.atEnd()) return false;
    out = splats;
    return true;
}

void readDuration(std::string_view value, LoggedRun& run) {
    LineReader line(value);
    int64_t seconds = 0;
    double ms = 0;
    // A line that doesn't fit is passed over without costing the run, since whole() doesn't ask
    // for a duration.
    if (!line.number(seconds).literal(" s (").number(ms).literal(" ms/step)").atEnd()) return;
    run.seconds = double(seconds);
    run.msPerStep = ms;
}

void readHeldOut(std::string_view value, LoggedRun& run) {
    LineReader line(value);
    double psnr = 0, ssim = 0, l1 = 0;
    int32_t views = 0;
    line.literal("PSNR ").number(psnr).literal(" dB, SSIM ").number(ssim).literal(", L1 ").number(l1);
    // As with the duration, a misfit only leaves the result unset; a PSNR logged as "inf" is one,
    // because number() takes finite values only.
    if (!line.literal(" over ").number(views).literal(" views").atEnd()) return;
    gs::EvalResult eval;
    eval.psnr = float(psnr);
    eval.ssim = float(ssim);
    eval.l1 = float(l1);
    eval.views = views;
    run.eval = eval;
}

// A block being read: its run and which of the lines a run needs were read.
struct BlockReader {
    LoggedRun run;
    bool result = false, steps = false, splats = false;

    // Labels without a branch, such as "device" or "views", are ignored. If a label comes twice
    // the later line counts, and a result, steps or splats line that fails clears its flag again.
    void line(std::string_view label, std::string_view value) {
        if (label == "result") {
            result = readResult(value, run.result);
        } else if (label == "technique") {
            gs::parseTechnique(std::string(value), run.technique);
        } else if (label == "steps") {
            steps = readSteps(value, run);
        } else if (label == "splats") {
            splats = readSplats(value, run.splats);
        } else if (label == "duration") {
            readDuration(value, run);
        } else if (label == "held-out") {
            readHeldOut(value, run);
        } else if (label == "scene") {
            run.scene = std::string(value);
        }
    }
    bool whole() const { return result && steps && splats; }
};

}  // namespace

std::vector<LoggedRun> parseTrainingLog(const std::string& text) {
    std::vector<LoggedRun> runs;
    std::optional<BlockReader> block;
    // Runs at a header, at a blank line and at the end of the text. An incomplete block is
    // discarded without a trace, and later lines are ignored until the next header.
    const auto finish = [&] {
        if (block && block->whole()) runs.push_back(block->run);
        block.reset();
    };
    std::string_view all(text);
    while (!all.empty()) {
        // Without a final line break `end` is npos: substr then takes all that is left and the
        // loop ends after this line.
        const size_t end = all.find('\n');
        std::string_view line = all.substr(0, end);
        all.remove_prefix(end == std::string_view::npos ? all.size() : end + 1);
        // Accepts files with Windows line ends; a leftover '\r' would make atEnd() fail and keep a
        // blank line from ending its block.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        if (line.substr(0, 5) == "==== ") {
            // Closes the block before it, which may lack its blank line.
            finish();
            block.emplace();
        } else if (line.empty()) {
            finish();
        } else if (block && line.size() >= kLabelWidth) {
            // The label: a word, then spaces up to the width.
            const std::string_view field = line.substr(0, kLabelWidth);
            const size_t word = field.find(' ');
            // Only spaces may follow the word within the field: "steps" and seven spaces pass,
            // while a field with a second word is skipped.
            if (word != std::string_view::npos && field.find_first_not_of(' ', word) == std::string_view::npos)
                block->line(field.substr(0, word), line.substr(kLabelWidth));
        }
    }
    // The last block may end with the text instead of a blank line.
    finish();
    return runs;
}

std::optional<LoggedRun> keptRun(const std::vector<LoggedRun>& runs) {
    // Goes from the newest run back; a stopped run that names no scene is passed over in favour of
    // an earlier one.
    for (auto it = runs.rbegin(); it != runs.rend(); ++it)
        if (it->result == TrainState::Done || !it->scene.empty()) return *it;
    return std::nullopt;
}

std::optional<LoggedRun> readKeptRun(const std::string& path) {
    std::string text;
    // If the text read begins in the middle of a block, the lines before the first header belong
    // to no block and are ignored.
    if (readRegularFileEnd(path, kTrainingLogTailBytes, text) != FileRead::Ok) return std::nullopt;
    return keptRun(parseTrainingLog(text));
}

TrainStatus loggedStatus(const LoggedRun& run) {
    // What the log doesn't carry over keeps its default: no loss history, and no held-out view
    // names even when `eval` is set.
    TrainStatus status;
    status.state = run.result;
    status.technique = run.technique;
    status.step = run.step;
    status.totalSteps = run.iterations;
    status.startStep = run.startStep;
    status.splats = run.splats;
    status.msPerStep = run.msPerStep;
    status.elapsedSeconds = run.seconds;
    status.eval = run.eval;
    status.outputPath = run.scene;
    return status;
}

}  // namespace vexa
