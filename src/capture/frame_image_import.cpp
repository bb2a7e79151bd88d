// Import of image folders: every image decoded upright, shrunk when asked and
// written again as a numbered JPEG frame.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "base/log_store.h"
#include "capture/frame_extractor.h"
#include "capture/frame_workers.h"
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
    if (maxDimension <= 0 || maxDimension >= longer) return;
    const double factor = static_cast<double>(maxDimension) / longer;
    const int width = std::max(1, static_cast<int>(std::lround(image.width * factor)));
    const int height = std::max(1, static_cast<int>(std::lround(image.height * factor)));
    image = gs::resizeImage(image, width, height);
}

}  // namespace

int importJpegQuality(int jpegQuality) {
    const int q = std::clamp(jpegQuality, 2, 31);
    return std::max(40, 103 - 3 * q);
}

ExtractResult FrameExtractor::copyImages(const std::string& input, const std::string& outDir,
                                         const IngestSettings& settings, const ExtractProgress& progress) {
    const std::vector<std::string> sources = listImages(input, false);
    if (sources.empty()) {
        throw IngestError("No images found in " + input +
                          ". Supported: jpg, jpeg, png, bmp, tga, tif, webp, heic.");
    }
    const size_t total = sources.size();
    const int quality = importJpegQuality(settings.jpegQuality);
    std::vector<std::string> written(total);
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;

    auto work = [&] {
        for (;;) {
            const size_t i = next.fetch_add(1);
            if (i >= total || stop.load() || cancelled()) return;
            const std::string destination = (std::filesystem::path(outDir) / frameName(i)).string();
            if (std::optional<gs::ImageRGB> image = gs::loadImageRGB(sources[i], true)) {
                fitWithin(*image, settings.maxDimension);
                // saveJpeg goes through a temporary file, so a failed write
                // leaves no partial frame behind.
                if (gs::saveJpeg(destination, *image, quality)) written[i] = destination;
            }
            const size_t k = done.fetch_add(1) + 1;
            std::lock_guard<std::mutex> lock(mutex);
            if (written[i].empty()) logLine(1, "Skipped unreadable image: " + sources[i]);
            progress("Importing images " + std::to_string(k) + "/" + std::to_string(total),
                     static_cast<double>(k) / total);
        }
    };
    runFrameWorkers(frameWorkerCount(), work, stop);

    ExtractResult result;
    for (std::string& path : written) {
        if (!path.empty()) result.images.push_back(std::move(path));
    }
    logLine(0, "Imported " + std::to_string(result.images.size()) + " images");
    return result;
}

}  // namespace vexa
