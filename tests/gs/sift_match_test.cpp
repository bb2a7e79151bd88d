// The descriptor-matching kernels against a brute-force CPU matcher on
// quantised unit descriptors with planted matches, ties and empty descriptors.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "gpu_fixture.h"
#include "gs/recorder.h"
#include "gs/sift_match.h"
#include "gs/transfer.h"

using namespace vexa::gs;
using vexa::gs::testing::gpu;
using vexa::gs::testing::kernels;

namespace {

using Descriptor = std::array<uint8_t, 128>;
constexpr uint32_t kUntouched = 0xDEADBEEFu;

struct Thresholds {
    float maxRatio = 0.8f;
    float maxDistance = 0.7f;
};

// A and B descriptors with the planted cases noted for the checks below.
struct Fixture {
    std::vector<Descriptor> a, b;
    std::vector<uint32_t> tiedA;  // A descriptors with two equally good B candidates
};

// ---------------------------------------------------------------- descriptors

using Vec = std::array<double, 128>;

Descriptor quantise(const Vec& v) {
    double norm = 0;
    for (double x : v) norm += x * x;
    norm = std::sqrt(norm);
    Descriptor d{};
    for (int i = 0; i < 128; ++i) d[i] = static_cast<uint8_t>(std::min(255.0, std::round(512.0 * v[i] / norm)));
    return d;
}

// A unit vector on 16 random dimensions, so that unrelated descriptors lie far apart.
Vec sparseVector(std::mt19937& rng) {
    Vec v{};
    std::uniform_int_distribution<int> dim(0, 127);
    std::uniform_real_distribution<double> weight(0.2, 1.0);
    for (int k = 0; k < 16; ++k) v[dim(rng)] += weight(rng);
    return v;
}

Vec toVec(const Descriptor& d) {
    Vec v{};
    for (int i = 0; i < 128; ++i) v[i] = d[i];
    double norm = std::sqrt(std::inner_product(v.begin(), v.end(), v.begin(), 0.0));
    for (double& x : v) x /= norm;
    return v;
}

// `base` moved by roughly `amount` radians.
Descriptor near(const Descriptor& base, double amount, std::mt19937& rng) {
    Vec v = toVec(base), n = sparseVector(rng);
    double norm = std::sqrt(std::inner_product(n.begin(), n.end(), n.begin(), 0.0));
    for (int i = 0; i < 128; ++i) v[i] += amount * n[i] / norm;
    return quantise(v);
}

// Sixteen dimensions of 128: a length of exactly 512, so it scores exactly 1 against itself.
Descriptor exactUnit(int firstDim) {
    Descriptor d{};
    for (int k = 0; k < 16; ++k) d[(firstDim + 7 * k) % 128] = 128;
    return d;
}

class SlotPicker {
public:
    SlotPicker(uint32_t n, std::mt19937& rng) : order(n) {
        std::iota(order.begin(), order.end(), 0u);
        std::shuffle(order.begin(), order.end(), rng);
    }
    size_t left() const { return order.size() - next; }
    uint32_t take() { return order[next++]; }

private:
    std::vector<uint32_t> order;
    size_t next = 0;
};

Fixture makeFixture(uint32_t countA, uint32_t countB, uint32_t seed) {
    std::mt19937 rng(seed);
    Fixture f;
    f.a.resize(countA);
    f.b.resize(countB);
    for (auto& d : f.b) d = quantise(sparseVector(rng));
    SlotPicker pa(countA, rng), pb(countB, rng);
    auto room = [&](size_t na, size_t nb) { return pa.left() >= na && pb.left() >= nb; };

    // A plain planted match.
    if (room(1, 1)) f.a[pa.take()] = near(f.b[pb.take()], 0.12, rng);
    // Identical descriptors of length 512: angle 0.
    if (room(1, 1)) f.a[pa.take()] = f.b[pb.take()] = exactUnit(3);
    // All-zero descriptors on both sides.
    if (room(1, 1)) {
        f.a[pa.take()] = Descriptor{};
        f.b[pb.take()] = Descriptor{};
    }
    // Two identical B descriptors near one A: a tie between them.
    if (room(1, 2)) {
        uint32_t b1 = pb.take(), b2 = pb.take(), a = pa.take();
        f.b[b2] = f.b[b1];
        f.a[a] = near(f.b[b1], 0.2, rng);
        f.tiedA.push_back(a);
    }
    // A tie of scores above 1 (length over 512): both angles clamp to 0.
    if (room(1, 2)) {
        Descriptor over = exactUnit(5);
        over[5] = 129;
        uint32_t b1 = pb.take(), b2 = pb.take(), a = pa.take();
        f.a[a] = f.b[b1] = f.b[b2] = over;
        f.tiedA.push_back(a);
    }
    // Two A descriptors near one B: the farther one passes its own tests but B
    // prefers the nearer one, so the cross check removes it.
    if (room(2, 1)) {
        uint32_t b = pb.take();
        f.a[pa.take()] = near(f.b[b], 0.1, rng);
        f.a[pa.take()] = near(f.b[b], 0.5, rng);
    }
    // The rest: every second one near a B descriptor, the others unrelated.
    for (bool plant = true; pa.left() > 0; plant = !plant)
        f.a[pa.take()] = plant && pb.left() > 0 ? near(f.b[pb.take()], 0.15, rng) : quantise(sparseVector(rng));
    return f;
}

// ------------------------------------------------------------------ reference

// Exact in float: the integer dot product stays below 2^24 and 512^2 is a power of two.
float score(const Descriptor& x, const Descriptor& y) {
    uint32_t s = 0;
    for (int d = 0; d < 128; ++d) s += uint32_t(x[d]) * y[d];
    return float(s) / 262144.0f;
}

struct Record {
    float best = 0, second = 0;
    int32_t index = -1;
};

// Best (lowest index among equals, only when positive) and second-best of
// `scores`, with 0 as the floor of the second.
Record topTwo(const std::vector<float>& scores, int32_t firstIndex) {
    Record r;
    float top = *std::max_element(scores.begin(), scores.end());
    if (top <= 0) return r;
    size_t at = std::find(scores.begin(), scores.end(), top) - scores.begin();
    r.best = top;
    r.index = firstIndex + int32_t(at);
    for (size_t k = 0; k < scores.size(); ++k)
        if (k != at) r.second = std::max(r.second, scores[k]);
    return r;
}

struct Reference {
    std::vector<Record> rowTiles, columnTiles;  // same record order as the GPU's
    std::vector<int32_t> matchA, matchB;
    int borderline = 0;  // answers within 1e-3 rad of a threshold
};

int32_t accept(const Record& r, Thresholds t, int& borderline) {
    if (r.index < 0) return -1;
    double a1 = std::acos(std::min(double(r.best), 1.0));
    double a2 = std::acos(std::min(double(r.second), 1.0));
    if (std::abs(a1 - t.maxDistance) < 1e-3) ++borderline;
    if (r.best != r.second && std::abs(a1 - t.maxRatio * a2) < 1e-3) ++borderline;
    if (a1 > t.maxDistance || a1 >= t.maxRatio * a2) return -1;
    return r.index;
}

Reference bruteForce(const Fixture& f, Thresholds t) {
    const uint32_t nA = f.a.size(), nB = f.b.size(), tilesA = (nA + 63) / 64, tilesB = (nB + 63) / 64;
    Reference ref;
    std::vector<std::vector<float>> s(nA, std::vector<float>(nB));
    for (uint32_t i = 0; i < nA; ++i)
        for (uint32_t j = 0; j < nB; ++j) s[i][j] = score(f.a[i], f.b[j]);
    for (uint32_t i = 0; i < nA; ++i) {
        for (uint32_t x = 0; x < tilesB; ++x) {
            uint32_t end = std::min(nB, 64 * x + 64);
            ref.rowTiles.push_back(topTwo({s[i].begin() + 64 * x, s[i].begin() + end}, 64 * x));
        }
        ref.matchA.push_back(accept(topTwo(s[i], 0), t, ref.borderline));
    }
    for (uint32_t j = 0; j < nB; ++j) {
        std::vector<float> column(nA);
        for (uint32_t i = 0; i < nA; ++i) column[i] = s[i][j];
        for (uint32_t y = 0; y < tilesA; ++y) {
            uint32_t end = std::min(nA, 64 * y + 64);
            ref.columnTiles.push_back(topTwo({column.begin() + 64 * y, column.begin() + end}, 64 * y));
        }
        ref.matchB.push_back(accept(topTwo(column, 0), t, ref.borderline));
    }
    return ref;
}

std::vector<int32_t> expectedResults(const Reference& ref, bool crossCheck) {
    std::vector<int32_t> out(ref.matchA.size());
    for (size_t i = 0; i < out.size(); ++i) {
        int32_t j = ref.matchA[i];
        out[i] = j >= 0 && (!crossCheck || ref.matchB[j] == int32_t(i)) ? j : -1;
    }
    return out;
}

// ---------------------------------------------------------------- GPU helper

struct Placement {
    uint32_t offsetA = 0, offsetB = 0;  // first descriptor of each image in its buffer
    bool oneBuffer = false;             // both images in one buffer, bound twice
    uint32_t outOffset = 0;
};

struct GpuAnswer {
    std::vector<uint32_t> rowPartials, columnPartials;  // words
    std::vector<int32_t> matchA, matchB, results;       // results: whole buffer
};

std::vector<uint32_t> pack(const std::vector<Descriptor>& rows) {
    std::vector<uint32_t> words(std::max<size_t>(rows.size(), 1) * 32, 0);
    for (size_t r = 0; r < rows.size(); ++r)
        for (int k = 0; k < 128; ++k) words[r * 32 + k / 4] |= uint32_t(rows[r][k]) << (8 * (k % 4));
    return words;
}

GpuBuffer wordBuffer(const std::vector<uint32_t>& words, Transfer& xfer, const char* name) {
    GpuBuffer buf(gpu(), words.size() * 4, MemoryKind::DeviceLocal, name);
    xfer.upload(buf, words.data(), words.size() * 4);
    return buf;
}

GpuBuffer untouched(size_t words, Transfer& xfer, const char* name) {
    GpuBuffer buf(gpu(), std::max<size_t>(words, 1) * 4, MemoryKind::DeviceLocal, name);
    xfer.fill(buf, kUntouched);
    return buf;
}

// Records a pair the way the matcher does and reads everything back.
GpuAnswer runKernels(const Fixture& f, const Placement& p, Thresholds t, bool crossCheck) {
    const uint32_t nA = f.a.size(), nB = f.b.size(), tilesA = (nA + 63) / 64, tilesB = (nB + 63) / 64;
    std::mt19937 rng(99);
    auto filler = [&](size_t n) {
        std::vector<Descriptor> rows(n);
        for (auto& d : rows) d = quantise(sparseVector(rng));
        return rows;
    };
    Transfer xfer(gpu());
    GpuBuffer descA, descB;
    if (p.oneBuffer) {
        std::vector<Descriptor> rows = filler(std::max(p.offsetA + nA, p.offsetB + nB));
        std::copy(f.a.begin(), f.a.end(), rows.begin() + p.offsetA);
        std::copy(f.b.begin(), f.b.end(), rows.begin() + p.offsetB);
        descA = wordBuffer(pack(rows), xfer, "descriptors");
    } else {
        std::vector<Descriptor> rowsA = filler(p.offsetA), rowsB = filler(p.offsetB);
        rowsA.insert(rowsA.end(), f.a.begin(), f.a.end());
        rowsB.insert(rowsB.end(), f.b.begin(), f.b.end());
        descA = wordBuffer(pack(rowsA), xfer, "descriptors");
        descB = wordBuffer(pack(rowsB), xfer, "descriptors");
    }
    const GpuBuffer& sideB = p.oneBuffer ? descA : descB;
    // One tile of slack after the records shows writes for descriptors beyond the counts.
    GpuBuffer rowPartials = untouched((size_t(nA) + 64) * tilesB * 4, xfer, "match row partials");
    GpuBuffer columnPartials = untouched((size_t(nB) + 64) * tilesA * 4, xfer, "match column partials");
    GpuBuffer matchA = untouched(nA, xfer, "match A");
    GpuBuffer matchB = untouched(nB, xfer, "match B");
    const size_t resultWords = p.outOffset + nA + 5;
    GpuBuffer results = untouched(resultWords, xfer, "match results");

    Recorder rec(gpu(), kernels());
    const SiftMatchBuffers buffers{&descA, &sideB, &rowPartials, &columnPartials, &matchA, &matchB, &results};
    recordSiftMatch(rec, buffers, {p.offsetA, p.offsetB, nA, nB, p.outOffset, t.maxRatio, t.maxDistance, crossCheck});
    rec.submitAndWait();

    GpuAnswer out;
    out.rowPartials.resize(rowPartials.size / 4);
    out.columnPartials.resize(columnPartials.size / 4);
    out.matchA.resize(nA);
    out.matchB.resize(nB);
    out.results.resize(resultWords);
    xfer.download(rowPartials, out.rowPartials.data(), rowPartials.size);
    xfer.download(columnPartials, out.columnPartials.data(), columnPartials.size);
    xfer.download(matchA, out.matchA.data(), nA * 4);
    xfer.download(matchB, out.matchB.data(), nB * 4);
    xfer.download(results, out.results.data(), resultWords * 4);
    return out;
}

float asFloat(uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

// Records 0 .. expected.size()-1 must equal the reference bit for bit; word 3
// of every record and everything after the last record stays untouched.
void expectRecords(const std::vector<uint32_t>& words, const std::vector<Record>& expected, const char* what) {
    for (size_t r = 0; r < expected.size(); ++r) {
        const uint32_t* w = &words[r * 4];
        EXPECT_EQ(asFloat(w[0]), expected[r].best) << what << " record " << r;
        EXPECT_EQ(asFloat(w[1]), expected[r].second) << what << " record " << r;
        EXPECT_EQ(int32_t(w[2]), expected[r].index) << what << " record " << r;
        EXPECT_EQ(w[3], kUntouched) << what << " record " << r << " word 3";
    }
    for (size_t k = expected.size() * 4; k < words.size(); ++k)
        EXPECT_EQ(words[k], kUntouched) << what << " word " << k << " beyond the last record";
}

}  // namespace

TEST(SiftMatch, KernelsAgreeWithBruteForce) {
    struct Case {
        uint32_t countA, countB;
        Placement placement;
        Thresholds thresholds;
    };
    const Thresholds loose{1.5f, 1.0f};  // lets equal candidates through, showing which one wins
    const Case cases[] = {
        {1, 1, {}, {}},
        {1, 130, {0, 0, false, 3}, {}},
        {130, 1, {5, 0, false, 0}, {}},
        {63, 65, {0, 63, true, 0}, {}},
        {64, 64, {10, 200, true, 17}, {}},
        {65, 63, {70, 0, true, 1}, {}},
        {130, 130, {1, 2, false, 9}, {}},
        {65, 130, {3, 64, false, 0}, loose},
        {130, 64, {0, 130, true, 2}, loose},
    };
    uint32_t seed = 1;
    int accepted = 0, crossRemoved = 0, tiesSeen = 0;
    for (const Case& c : cases) {
        const std::string label = std::to_string(c.countA) + " x " + std::to_string(c.countB) + ", ratio " +
                                  std::to_string(c.thresholds.maxRatio);
        SCOPED_TRACE(label);
        Fixture f = makeFixture(c.countA, c.countB, seed++);
        Reference ref = bruteForce(f, c.thresholds);
        ASSERT_EQ(ref.borderline, 0) << "fixture has answers at a threshold";

        for (bool crossCheck : {false, true}) {
            SCOPED_TRACE(crossCheck ? "cross check on" : "cross check off");
            GpuAnswer gpuAnswer = runKernels(f, c.placement, c.thresholds, crossCheck);
            expectRecords(gpuAnswer.rowPartials, ref.rowTiles, "row partials");
            expectRecords(gpuAnswer.columnPartials, ref.columnTiles, "column partials");
            EXPECT_EQ(gpuAnswer.matchA, ref.matchA);
            EXPECT_EQ(gpuAnswer.matchB, ref.matchB);

            std::vector<int32_t> want(c.placement.outOffset, int32_t(kUntouched));
            std::vector<int32_t> answers = expectedResults(ref, crossCheck);
            want.insert(want.end(), answers.begin(), answers.end());
            want.resize(gpuAnswer.results.size(), int32_t(kUntouched));
            EXPECT_EQ(gpuAnswer.results, want);
            if (!crossCheck) {
                EXPECT_EQ(answers, ref.matchA);
            }
        }

        // The fixture must exercise what it claims to.
        std::vector<int32_t> off = expectedResults(ref, false), on = expectedResults(ref, true);
        int found = std::count_if(on.begin(), on.end(), [](int32_t j) { return j >= 0; });
        EXPECT_GE(found, 1);
        accepted += found;
        for (size_t i = 0; i < off.size(); ++i) crossRemoved += off[i] != on[i];
        for (uint32_t a : f.tiedA) {
            const Record r = topTwo(
                [&] {
                    std::vector<float> s;
                    for (const auto& b : f.b) s.push_back(score(f.a[a], b));
                    return s;
                }(),
                0);
            EXPECT_EQ(r.best, r.second);
            ++tiesSeen;
            // Equal candidates fail the ratio test, unless a ratio above 1 lets
            // the lower index through (never when both angles are 0).
            if (c.thresholds.maxRatio <= 1 || r.best >= 1) {
                EXPECT_EQ(ref.matchA[a], -1);
            } else {
                EXPECT_EQ(ref.matchA[a], r.index);
            }
        }
    }
    EXPECT_GT(accepted, 100);
    EXPECT_GE(crossRemoved, 5);
    EXPECT_GE(tiesSeen, 10);
}

TEST(SiftMatch, EdgeDescriptors) {
    // A: [exact unit, all zero, over-long unit]; B: [all zero, exact unit, over-long, over-long].
    Descriptor over = exactUnit(5);
    over[5] = 129;
    Fixture f;
    f.a = {exactUnit(3), Descriptor{}, over};
    f.b = {Descriptor{}, exactUnit(3), over, over};
    GpuAnswer g = runKernels(f, {}, {}, true);
    // Identical descriptors of length 512: score exactly 1, nothing else above 0.
    EXPECT_EQ(asFloat(g.rowPartials[0]), 1.0f);
    EXPECT_EQ(asFloat(g.rowPartials[1]), 0.0f);
    EXPECT_EQ(g.matchA, (std::vector<int32_t>{1, -1, -1}));
    // An all-zero descriptor never has a candidate.
    EXPECT_EQ(int32_t(g.rowPartials[4 + 2]), -1);
    EXPECT_EQ(int32_t(g.columnPartials[0 + 2]), -1);
    // Two equal scores above 1: the lower index is best, the second equals it,
    // both clamp to an angle of 0 and the ratio test rejects the match.
    EXPECT_GT(asFloat(g.rowPartials[8]), 1.0f);
    EXPECT_EQ(g.rowPartials[8], g.rowPartials[9]);
    EXPECT_EQ(int32_t(g.rowPartials[10]), 2);
    // B's over-long descriptors each see only A's over-long one: accepted at angle 0.
    EXPECT_EQ(g.matchB, (std::vector<int32_t>{-1, 0, 2, 2}));
    EXPECT_EQ(std::vector<int32_t>(g.results.begin(), g.results.begin() + 3), (std::vector<int32_t>{1, -1, -1}));
}

TEST(SiftMatch, TileKernelIsRefusedAboveTheSharedMemoryLimit) {
    VkContext& ctx = gpu();
    const uint32_t saved = ctx.info.maxComputeSharedMemorySize;
    ctx.info.maxComputeSharedMemorySize = 16384;  // Vulkan's guaranteed minimum: every GPU runs it
    EXPECT_NO_THROW(KernelRegistry(ctx).get("sift_match_tiles"));
    ctx.info.maxComputeSharedMemorySize = 4096;
    KernelRegistry reg(ctx);
    std::string message;
    try {
        reg.get("sift_match_tiles");
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    EXPECT_NO_THROW(reg.get("sift_match_reduce"));  // no workgroup memory
    EXPECT_NO_THROW(reg.get("sift_match_cross"));
    ctx.info.maxComputeSharedMemorySize = saved;
    // 3 x 64 x 9 candidate tables.
    EXPECT_EQ(message,
              "shader 'sift_match_tiles' needs 6912 bytes of workgroup memory, above this GPU's limit of 4096 bytes");
    EXPECT_NO_THROW(reg.get("sift_match_tiles"));
}
