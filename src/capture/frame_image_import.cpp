// Import of image folders: every image decoded upright, shrunk when asked and
// written again as a numbered JPEG frame.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>

#include "base/log_store.h"
#include "capture/frame_extractor.h"
#include "capture/frame_workers.h"
#include "capture/ingest_error.h"
#include "scene/image_files.h"
#include "scene/image_resample.h"
#include "scene/media_files.h"

namespace vexa {

namespace {

std::string frameName(size_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "f%05zu.jpg", index + 1);
    return name;
}

// Shrinks `image` so that its longer side is at most maxDimension (> 0).
void fitWithin(gs::ImageRGB& image, int maxDimension) {
    const int longer = std::max(image.width, image.height);
    // A limit of zero or less means no limit, and smaller images are never enlarged.
    if (maxDimension <= 0 || maxDimension >= longer) return;
    const double factor = static_cast<double>(maxDimension) / longer;
    // 4000x3000 with a limit of 1600 becomes 1600x1200. The lower bound matters for very thin
    // images: 5000x1 with a limit of 1000 would round to a height of 0.
    const int width = std::max(1, static_cast<int>(std::lround(image.width * factor)));
    const int height = std::max(1, static_cast<int>(std::lround(image.height * factor)));
    image = gs::resizeImage(image, width, height);
}

}  // namespace

// Reading and writing sit in separate try blocks on purpose: the first turns any exception into a
// returned message that costs one image, and a failed write caught there would pass for an
// unreadable source instead of stopping the import.
std::string FrameExtractor::importImage(const std::string& source, const std::string& destination, int maxDimension,
                                        int quality, gs::DecodeBudget& budget) const {
    const std::string unreadable = "Skipped unreadable image: " + source;
    gs::DecodedImage decoded;
    try {
        decoded = gs::loadImageWithin(source, true, budget, cancel);
        if (decoded.tooLarge)
            return "Skipped " + source + ": at " + std::to_string(decoded.width) + " x " +
                   std::to_string(decoded.height) + " pixels it is " + gs::tooLargeToDecode();
        if (!decoded.image) return unreadable;
        fitWithin(*decoded.image, maxDimension);
    } catch (const std::exception&) {
        return unreadable;
    }
    // writeJpeg goes through a temporary file, so a failed write leaves no
    // partial frame behind.
    try {
        gs::writeJpeg(destination, *decoded.image, quality);
    } catch (const FileWriteError& failure) {
        throw FrameWriteError(destination, failure);
    }
    return {};
}

int importJpegQuality(int jpegQuality) {
    const int q = std::clamp(jpegQuality, 2, 31);
    // A scale of 2 gives 97 and 5 gives 88; from 21 upwards the result stays at the floor of 40.
    return std::max(40, 103 - 3 * q);
}

// Workers draw the next source index from a shared counter until the sources run out, a write
// fails or the user cancels. Indexes fix the file names, so the outcome does not depend on which
// worker finishes first.
ExtractResult FrameExtractor::copyImages(const std::string& input, const std::string& outDir,
                                         const IngestSettings& settings, const ExtractProgress& progress) {
    const std::vector<std::string> sources = listImages(input, false);
    if (sources.empty()) {
        throw IngestError("No images found in " + input + ". Supported: jpg, jpeg, png, bmp, tga, tif, webp, heic.");
    }
    const size_t total = sources.size();
    const int quality = importJpegQuality(settings.jpegQuality);
    // One slot per source, and each worker writes only the slot of the index it drew, so no lock
    // is needed and source order survives. A slot left empty marks a skipped image.
    std::vector<std::string> written(total);
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;

    gs::DecodeBudget budget(decodeMemory);
    std::exception_ptr writeFailure;  // the first frame that could not be written
    auto work = [&] {
        for (;;) {
            const size_t i = next.fetch_add(1);
            if (i >= total || stop.load() || cancelled()) return;
            const std::string destination = (std::filesystem::path(outDir) / frameName(i)).string();
            std::string problem;
            try {
                problem = importImage(sources[i], destination, settings.maxDimension, quality, budget);
            } catch (const FrameWriteError&) {
                std::lock_guard<std::mutex> lock(mutex);
                // The exception is stored and thrown again on the calling thread once the workers
                // are done. The first failure wins, and the stop flag keeps the others from
                // starting more images.
                if (!writeFailure) writeFailure = std::current_exception();
                stop = true;
                return;
            }
            // Cancelling may cut a decode short, and importImage would then call the image
            // unreadable; leaving here keeps that out of the log.
            if (cancelled()) return;
            if (problem.empty()) written[i] = destination;
            const size_t k = done.fetch_add(1) + 1;
            // Held for both the log line and the callback, so progress is never run by two workers
            // at once.
            std::lock_guard<std::mutex> lock(mutex);
            if (!problem.empty()) logLine(1, problem);
            progress("Importing images " + std::to_string(k) + "/" + std::to_string(total),
                     static_cast<double>(k) / total);
        }
    };
    runFrameWorkers(frameWorkerCount(), work, stop);
    if (writeFailure) std::rethrow_exception(writeFailure);

    ExtractResult result;
    for (std::string& path : written) {
        if (!path.empty()) result.images.push_back(std::move(path));
    }
    logLine(0, "Imported " + std::to_string(result.images.size()) + " images");
    return result;
}

}  // namespace vexa
