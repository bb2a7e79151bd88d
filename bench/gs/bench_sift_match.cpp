// Milliseconds of the descriptor-matching kernels for one 4096 x 4096 pair,
// each alone and all three in one submission.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "gs/kernel_registry.h"
#include "gs/recorder.h"
#include "gs/sift_match.h"
#include "gs/transfer.h"
#include "gs/vk_context.h"

using namespace vexa::gs;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// Sparse unit vectors quantised like COLMAP's descriptors; every second B
// descriptor is a slightly moved copy of an A descriptor.
std::vector<uint32_t> makeDescriptors(uint32_t n, std::mt19937& rng) {
    std::uniform_int_distribution<int> dim(0, 127);
    std::uniform_real_distribution<double> weight(0.2, 1.0);
    std::vector<std::array<double, 128>> a(n), b(n);
    for (auto& v : a) {
        v.fill(0);
        // Draws can land on the same dimension and then add up, so a vector has at most 16
        // non-zero entries. Each weight is at least 0.2, so the length is never zero when put()
        // divides by it.
        for (int k = 0; k < 16; ++k) v[dim(rng)] += weight(rng);
    }
    for (uint32_t i = 0; i < n; ++i) {
        b[i].fill(0);
        // For n = 4096 the factor 7 shares no divisor with n, so different even rows copy
        // different A rows: row 2 takes A row 14, and row 586 takes 4102 - 4096 = 6.
        if (i % 2 == 0) b[i] = a[(i * 7) % n];
        // A copy gets three small additions of 0.06 to 0.3 each, which leaves it near its source;
        // an odd row is built from 16 full weights like an A row, with no planted partner.
        for (int k = 0; k < (i % 2 == 0 ? 3 : 16); ++k) b[i][dim(rng)] += weight(rng) * (i % 2 == 0 ? 0.3 : 1.0);
    }
    // One row is 32 words holding 128 bytes. The n rows of A come first and the n rows of B
    // follow, and the words must start at zero because put() only sets bits.
    std::vector<uint32_t> words(size_t(2) * n * 32, 0);
    auto put = [&](const std::array<double, 128>& v, size_t row) {
        double norm = 0;
        for (double x : v) norm += x * x;
        norm = std::sqrt(norm);
        for (int d = 0; d < 128; ++d) {
            // Scales to unit length, then to 512 and rounds: a component of 0.25 becomes 128. From
            // about 0.498 upwards the result stops at 255, so it fits in a byte.
            uint32_t q = uint32_t(std::min(255.0, std::round(512.0 * v[d] / norm)));
            // Four dimensions share a word, the lowest in the low byte: dimension 5 goes to word
            // 1, shifted by 8 bits.
            words[row * 32 + d / 4] |= q << (8 * (d % 4));
        }
    };
    for (uint32_t i = 0; i < n; ++i) put(a[i], i);
    for (uint32_t i = 0; i < n; ++i) put(b[i], size_t(n) + i);
    return words;
}

}  // namespace

int main() {
    try {
        disableImplicitLayers();
        VkContext ctx{VkContextOptions{}};
        KernelRegistry registry(ctx);
        Recorder rec(ctx, registry);
        Transfer xfer(ctx);
        std::printf("device: %s\n", ctx.info.describe().c_str());

        // Rounded up to whole tiles of 64 descriptors, here 4096 / 64 = 64 tiles.
        const uint32_t n = 4096, tiles = (n + 63) / 64;
        std::mt19937 rng(3);
        std::vector<uint32_t> words = makeDescriptors(n, rng);
        GpuBuffer descriptors(ctx, words.size() * 4, MemoryKind::DeviceLocal, "descriptors");
        xfer.upload(descriptors, words.data(), words.size() * 4);
        // Room for 16 bytes per descriptor and tile: 4096 * 64 * 16 is 4 MiB, and the column side
        // needs the same because both sets have n descriptors.
        GpuBuffer rowPartials(ctx, size_t(n) * tiles * 16, MemoryKind::DeviceLocal, "match row partials");
        GpuBuffer columnPartials(ctx, size_t(n) * tiles * 16, MemoryKind::DeviceLocal, "match column partials");
        GpuBuffer matchA(ctx, n * 4, MemoryKind::DeviceLocal, "match A");
        GpuBuffer matchB(ctx, n * 4, MemoryKind::DeviceLocal, "match B");
        GpuBuffer results(ctx, n * 4, MemoryKind::DeviceLocal, "match results");

        // The descriptor buffer is passed twice because A and B share it; the pair below tells
        // them apart, with B starting at row n.
        const SiftMatchBuffers buffers{&descriptors, &descriptors, &rowPartials, &columnPartials,
                                       &matchA,      &matchB,      &results};
        const SiftMatchPair pair{0, n, n, n, 0, 0.8f, 0.7f, true};
        // The clock covers recording, submission and the wait, so the small fixed cost of a
        // submission is in each row; the three separate stages therefore need not add up to the
        // combined figure.
        auto timed = [&](auto&& record) {
            double best = 1e30;
            for (int r = 0; r < 3; ++r) {
                auto t0 = Clock::now();
                record();
                rec.submitAndWait();
                best = std::min(best, ms(t0, Clock::now()));
            }
            return best;
        };
        std::printf("%-36s %10s\n", "4096 x 4096 descriptors", "ms (best of 3)");
        // It also fills the partials and candidates, which gives the stages timed alone below real
        // input from the stages before them.
        recordSiftMatch(rec, buffers, pair);  // the warm-up run compiles the pipelines
        rec.submitAndWait();
        std::printf("%-36s %10.2f\n", "sift_match_tiles", timed([&] { recordSiftTiles(rec, buffers, pair); }));
        // Run alone, this stage works on the partials already in the buffers. The pair never
        // changes, so repeating a stage does the same work each time.
        std::printf("%-36s %10.2f\n", "sift_match_reduce", timed([&] { recordSiftCandidates(rec, buffers, pair); }));
        std::printf("%-36s %10.2f\n", "sift_match_cross", timed([&] { recordSiftCrossCheck(rec, buffers, pair); }));
        std::printf("%-36s %10.2f\n", "all three, one submission", timed([&] { recordSiftMatch(rec, buffers, pair); }));
        std::vector<int32_t> out(n);
        // The last timing ran all three stages, so the results come from a complete match.
        xfer.download(results, out.data(), n * 4);
        // One entry for each A descriptor; a negative one means that no partner was accepted.
        const long matches = std::count_if(out.begin(), out.end(), [](int32_t j) { return j >= 0; });
        // Only the even B rows are copies, hence n / 2 = 2048 planted. The count found may differ,
        // as the ratio and distance limits can reject a copy and unrelated rows may match by
        // chance.
        std::printf("matches: %ld of %u (about %u planted)\n", matches, n, n / 2);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
}
