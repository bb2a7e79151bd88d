// Seconds and peak memory of decoding image files whose header claims a far
// larger picture than their bytes code (a few bytes, or bytes that code no
// pixel), one child process a file, with the decode budget of this computer
// (half of its memory).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "scene/image_files.h"
#include "support/claimed_size_files.h"

using namespace vexa;

namespace {

// Writes each claiming file, decodes it in a forked child and prints one row for it. The child
// hands its outcome back as its exit code, and the parent takes the peak memory from the child's
// resource usage. The cases run one after another, so their times do not disturb each other.
struct Case {
    const char* name;
    test::Claim format;
    uint32_t side;  // stb decodes at most 2^31 bytes: its files claim less
    // Passed to claimingFile as its last argument; rows that name no value use 16.
    size_t data = 16;
};

// Runs the decode in a child and prints its time, peak memory and outcome.
void measure(const Case& c, const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / c.name;
    const std::vector<uint8_t> bytes = test::claimingFile(c.format, c.side, c.side, c.data);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // child opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto start = std::chrono::steady_clock::now();
    // A crash in a decoder ends only the child, and the remaining cases still run.
    const pid_t child = fork();
    if (child == 0) {
        gs::DecodeBudget budget;
        const gs::DecodedImage result = gs::loadImageWithin(path.string(), true, budget, nullptr);
        // The code indexes outcomes below: 0 unreadable, 1 decoded, 2 too large. _exit skips the
        // flush of stdio buffers copied from the parent, which could print earlier rows twice.
        _exit(result.image ? 1 : result.tooLarge ? 2 : 0);
    }
    int status = 0;
    rusage usage{};
    // Gives the usage of this one child; RUSAGE_CHILDREN would give the largest of all children so
    // far.
    wait4(child, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const char* outcomes[] = {"unreadable", "decoded", "too large"};
    // A child ended by a signal has no exit code; -1 makes its row read "crashed", as does a code
    // above 2.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::printf("%-24s %7zu bytes claiming %5u x %-5u  %6.2f s  %6ld MB peak  %s\n", c.name, bytes.size(), c.side,
                c.side, seconds, usage.ru_maxrss / 1024, code >= 0 && code <= 2 ? outcomes[code] : "crashed");
}

}  // namespace

int main() {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vexa-bench-claims-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::printf("decode budget %.1f GB\n", double(gs::DecodeBudget::processShare()) / (1 << 30));
    // Constants, so the braces below may narrow jpegSide to 32 bits. Padding is one byte per 1020
    // claimed pixels: 400000000 / 1020 = 392156 bytes.
    const uint64_t jpegSide = 20000, jpegPixels = jpegSide * jpegSide;
    // At three bytes a pixel, a side of 26000 needs 2.03e9 bytes, just under 2^31; 30000 would
    // need 2.7e9.
    const Case cases[] = {
        {"claim.bmp", test::Claim::Bmp, 26000},
        {"claim.tga", test::Claim::Tga, 26000},
        {"claim-rle.tga", test::Claim::TgaRunLength, 26000},
        {"palette-padded.tga", test::Claim::TgaPalettePadded, 4096, 262140},
        {"claim.ppm", test::Claim::Pnm, 26000},
        {"claim.jpg", test::Claim::Jpeg, 26000},
        {"comment-padded.jpg", test::Claim::JpegCommentPadded, jpegSide, jpegPixels / 1020},
        {"many-scans.jpg", test::Claim::JpegManyScans, jpegSide, jpegPixels / 1020},
        {"thin-dc-scan.jpg", test::Claim::JpegProgressive, jpegSide, jpegPixels / 1020},
        {"lost-restart.jpg", test::Claim::JpegLostRestart, jpegSide, jpegPixels / 1020},
        {"lossless.webp", test::Claim::WebpLossless, 16383, 0},
        {"zero-padded-lossless.webp", test::Claim::WebpLossless, 16383, 16383ull * 16383 / 1020},
        {"claim.tif", test::Claim::Tiff, 30000},
        {"claim-deflate.tif", test::Claim::TiffDeflate, 30000},
        {"claim-lzw.tif", test::Claim::TiffLzw, 30000},
        {"claim-tiles.tif", test::Claim::TiffTiledDeflate, 30000},
        {"claim-pixarlog.tif", test::Claim::TiffPixarLog, 20000},
        {"claim-thunderscan.tif", test::Claim::TiffThunderScan, 30000},
        {"claim-next.tif", test::Claim::TiffNeXT, 30000},
        {"claim-jbig.tif", test::Claim::TiffJbig, 30000},
        {"claim-webp.tif", test::Claim::TiffWebp, 20000},
        {"zero-padded-webp.tif", test::Claim::TiffWebpLossless, 16383, 16383ull * 16383 / 1020},
        {"ccitt.tif", test::Claim::TiffCcittG4, 25000, 25000 / 8 + 1},
        {"comment-padded-jpeg.tif", test::Claim::TiffJpegCommentPadded, 30000, 30000ull * 30000 / 1020},
    };
    for (const Case& c : cases) measure(c, folder);
    std::error_code ec;
    // With an error code, a failed cleanup does not throw once the rows are printed.
    std::filesystem::remove_all(folder, ec);
    return 0;
}
