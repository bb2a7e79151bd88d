/*
 * Matches the descriptors of the given image pairs on the GPU and stores the matches in the
 * database. matchFeaturesWithLimits drives the run: it packs descriptors into chunks, plans
 * batches and buffer sizes, creates the GPU objects, and then runs, writes and reports batch by
 * batch. The chunk numbers, first rows and result offsets worked out on the CPU are what the
 * kernels are given, so packing, planning and read-back must agree on them. All matches are
 * written between one begin and one commit, and a cancel leaves by exception before that commit.
 */
#include "capture/sift_matcher.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/cancelled.h"
#include "base/log_store.h"
#include "capture/colmap_database.h"
#include "capture/sift_match_plan.h"
#include "gs/sift_match.h"
#include "gs/gpu_buffer.h"
#include "gs/kernel_registry.h"
#include "gs/recorder.h"
#include "gs/transfer.h"
#include "gs/vk_context.h"

namespace vexa {

namespace {

using Clock = std::chrono::steady_clock;

void checkCancel(const std::atomic<bool>* cancel) {
    if (cancel && cancel->load()) throw CancelledAs<>();
}

// Rounds up, so a single byte reads as 1 MB and 1048577 bytes as 2 MB.
std::string megabytes(uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB"; }

// Refuses, before anything is allocated, a buffer the kernels could not bind.
void checkBindable(uint64_t bytes, uint64_t range, const char* name) {
    if (range == 0 || gs::GpuBuffer::roundedSize(bytes) <= range) return;
    throw std::runtime_error("the images have too many features for this GPU: the buffer '" + std::string(name) +
                             "' would need " + megabytes(bytes) + ", above its storage-buffer limit of " +
                             megabytes(range));
}

// One "descriptors" buffer and the chunk it holds.
struct Slot {
    gs::GpuBuffer buffer;
    // No chunk number equals -1, so the first load of a slot is not skipped.
    int64_t chunk = -1;
};

void load(Slot& slot, uint32_t chunk, const std::vector<std::vector<uint8_t>>& chunks, gs::VkContext& gpu,
          gs::Transfer& transfer) {
    // Consecutive batches often share a chunk, as the pairs are sorted by chunk; a chunk still in
    // place is not uploaded again.
    if (slot.chunk == int64_t(chunk)) return;
    const std::vector<uint8_t>& bytes = chunks[chunk];
    // At least one descriptor of 128 bytes, so that an empty chunk still gives a buffer that can
    // be bound.
    slot.buffer = gs::GpuBuffer(gpu, std::max<size_t>(bytes.size(), 128), gs::MemoryKind::DeviceLocal, "descriptors");
    if (!bytes.empty()) transfer.upload(slot.buffer, bytes.data(), bytes.size(), 0);
    slot.chunk = chunk;
}

// Every image's descriptors, packed into chunks in ascending id order.
struct Descriptors {
    // Starts with one empty chunk, so back() is valid for the first image.
    std::vector<std::vector<uint8_t>> chunks{1};
    std::map<uint32_t, ImageRows> images;
    uint32_t maxRows = 0;
};

Descriptors readDescriptors(ColmapDatabase& db, const std::vector<std::pair<uint32_t, uint32_t>>& pairs,
                            uint64_t chunkBytes, const std::atomic<bool>* cancel) {
    // The set drops repeats, so an image found in many pairs is read and stored once.
    std::set<uint32_t> ids;
    for (const auto& [a, b] : pairs) {
        ids.insert(a);
        ids.insert(b);
    }
    Descriptors read;
    std::vector<std::vector<uint8_t>>& chunks = read.chunks;
    for (uint32_t id : ids) {
        std::vector<uint8_t> bytes;
        // A negative count is taken as no descriptors, and the image then ends up in empty pairs.
        const uint32_t rows = uint32_t(std::max(db.descriptors(id, bytes), 0));
        // An image is not divided between chunks: the current one is closed before an image that
        // would overfill it. An image larger than chunkBytes still goes in whole, so a chunk can
        // exceed the budget and is checked against the binding limit later.
        if (!chunks.back().empty() && chunks.back().size() + bytes.size() > chunkBytes) chunks.emplace_back();
        // Recorded before the bytes are appended, so firstRow counts the rows already there: after
        // images of 100 and 50 rows, the next one starts at row 150.
        read.images[id] = ImageRows{uint32_t(chunks.size() - 1), uint32_t(chunks.back().size() / 128), rows};
        chunks.back().insert(chunks.back().end(), bytes.begin(), bytes.end());
        read.maxRows = std::max(read.maxRows, rows);
        checkCancel(cancel);
    }
    return read;
}

// The pairs in batches, and the sizes of the buffers they need, each checked
// against the binding limit before anything is allocated.
struct MatchPlan {
    std::vector<std::pair<uint32_t, uint32_t>> ordered;
    std::vector<MatchBatch> batches;
    // Starts at 1 so that the results buffer has a size even when no batch has entries.
    uint64_t resultRows = 1;
    uint64_t partialBytes = 0;
};

MatchPlan planMatching(const std::vector<std::pair<uint32_t, uint32_t>>& pairs, const Descriptors& read,
                       const MatchLimits& limits) {
    // The caller returns early when no image has rows, so the division below does not meet zero.
    // With 1.5e9 products and 10000 rows the capacity is 150000 results.
    const uint32_t maxRows = read.maxRows;
    // Results buffer: the planned capacity, never above what one binding can hold.
    uint64_t capacity = std::max<uint64_t>(uint64_t(limits.productsPerSubmission / double(maxRows)), maxRows);
    // A result is a 4-byte integer, hence the quarter of the range.
    if (limits.storageRange > 0) capacity = std::min<uint64_t>(capacity, limits.storageRange / 4);
    // maxRows is put back after the range cap, so the capacity holds the largest image's results;
    // if the binding cannot, the check below refuses it. The upper bound keeps the offsets within
    // 32 bits.
    capacity = std::min<uint64_t>(std::max<uint64_t>(capacity, maxRows), 0x7fffffffu);

    MatchPlan plan;
    plan.ordered = orderPairs(pairs, read.images);
    plan.batches = planBatches(plan.ordered, read.images, limits.productsPerSubmission, capacity);
    // One results buffer serves all batches, so it takes the size of the largest.
    for (const MatchBatch& batch : plan.batches) plan.resultRows = std::max(plan.resultRows, batch.resultRows);

    // One tile for every 64 rows, rounded up: 130 rows need 3 tiles, and the partials take 130 * 3
    // * 16 = 6240 bytes.
    const uint64_t tiles = (maxRows + 63) / 64;
    plan.partialBytes = uint64_t(maxRows) * tiles * 16;
    for (const auto& chunk : read.chunks)
        checkBindable(std::max<size_t>(chunk.size(), 128), limits.storageRange, "descriptors");
    // The row and column partials have the same size, so one check covers both.
    checkBindable(plan.partialBytes, limits.storageRange, "match row partials");
    checkBindable(plan.resultRows * 4, limits.storageRange, "match results");
    return plan;
}

// The GPU objects of a matching run: the kernels, the two descriptor slots
// and the work and result buffers.
struct MatchGpu {
    MatchGpu(gs::VkContext& gpu, const MatchPlan& plan, uint32_t maxRows)
        : gpu(gpu),
          registry(gpu),
          recorder(gpu, registry),
          transfer(gpu),
          rowPartials(gpu, plan.partialBytes, gs::MemoryKind::DeviceLocal, "match row partials"),
          columnPartials(gpu, plan.partialBytes, gs::MemoryKind::DeviceLocal, "match column partials"),
          matchA(gpu, uint64_t(maxRows) * 4, gs::MemoryKind::DeviceLocal, "match A"),
          matchB(gpu, uint64_t(maxRows) * 4, gs::MemoryKind::DeviceLocal, "match B"),
          results(gpu, plan.resultRows * 4, gs::MemoryKind::DeviceLocal, "match results") {}

    // Runs one batch's pairs and reads back its results.
    void run(const MatchBatch& batch, const Descriptors& read, const GpuMatchOptions& options,
             std::vector<int32_t>& answers) {
        load(slotA, batch.lo, read.chunks, gpu, transfer);
        // When both sides lie in one chunk, slot A serves for both, and slot B keeps its chunk for
        // a later batch.
        if (batch.hi != batch.lo) load(slotB, batch.hi, read.chunks, gpu, transfer);
        const gs::GpuBuffer& sideB = batch.hi == batch.lo ? slotA.buffer : slotB.buffer;
        const gs::SiftMatchBuffers buffers{&slotA.buffer, &sideB,  &rowPartials, &columnPartials,
                                           &matchA,       &matchB, &results};
        // The pairs of a batch go into one submission and share the work buffers; only the results
        // buffer is divided among them, by offset.
        for (const BatchEntry& e : batch.entries) {
            const ImageRows& a = read.images.at(e.imageA);
            const ImageRows& b = read.images.at(e.imageB);
            const gs::SiftMatchPair pair{
                a.firstRow,          b.firstRow,        a.rows, b.rows, e.offset, options.maxRatio,
                options.maxDistance, options.crossCheck};
            gs::recordSiftMatch(recorder, buffers, pair);
        }
        recorder.submitAndWait();
        // The results buffer is sized for the largest batch, so only the rows of this one are read
        // back, and only after the wait above.
        answers.resize(batch.resultRows);
        transfer.download(results, answers.data(), batch.resultRows * 4, 0);
    }

    // Members are built in this order, whatever the initialiser list says: the recorder is given
    // the registry, which therefore has to stand before it.
    gs::VkContext& gpu;
    gs::KernelRegistry registry;
    gs::Recorder recorder;
    gs::Transfer transfer;
    gs::GpuBuffer rowPartials, columnPartials, matchA, matchB, results;
    Slot slotA, slotB;
};

// Writes each pair's matches from a batch's results and counts them.
void writeMatches(ColmapDatabase& db, const MatchBatch& batch, const std::vector<int32_t>& answers,
                  const GpuMatchOptions& options, GpuMatchResult& result) {
    for (const BatchEntry& e : batch.entries) {
        std::vector<std::pair<uint32_t, uint32_t>> matches;
        for (uint32_t i = 0; i < e.rowsA; ++i) {
            // The position gives the row in image A and the value the row in image B, negative for
            // no match. With an offset of 30, row 2 of A is answered at index 32.
            const int32_t r = answers[e.offset + i];
            if (r >= 0) matches.emplace_back(i, uint32_t(r));
        }
        if (matches.empty()) continue;
        ++result.pairsWithMatches;
        result.totalMatches += matches.size();
        // A pair below minMatches is still counted and written; it is only left out of goodPairs.
        if (matches.size() >= options.minMatches) result.goodPairs.emplace_back(e.imageA, e.imageB);
        // The list is moved away here, so its size has to be used before this line.
        db.writeMatches(e.imageA, e.imageB, std::move(matches));
    }
}

// Reports progress after the first batch, then at most every 250 ms, and
// after the last pair.
class ProgressPacer {
public:
    ProgressPacer(const MatchProgress& progress, size_t total) : progress(progress), total(total) {}
    void report(uint64_t processed, size_t position) {
        const auto now = Clock::now();
        if (reported && now - last <= std::chrono::nanoseconds(250000000) && position < total) return;
        reported = true;
        progress("Matching on the GPU " + std::to_string(processed) + "/" + std::to_string(total),
                 double(processed) / double(total));
        last = now;
    }

private:
    // Held by reference, so the callback has to outlive the pacer.
    const MatchProgress& progress;
    size_t total;
    bool reported = false;
    Clock::time_point last = Clock::now();
};

void logMatching(LogStore* log, const GpuMatchResult& result, size_t chunkCount) {
    if (!log) return;
    const std::string suffix = chunkCount > 1 ? ", " + std::to_string(chunkCount) + " chunks" : "";
    char line[200];
    // snprintf cuts a longer text to the size of the buffer.
    std::snprintf(line, sizeof line, "GPU matching: %zu pairs in %.1f s (%zu with matches, %zu matches%s)",
                  size_t(result.pairsTotal), result.seconds, size_t(result.pairsWithMatches),
                  size_t(result.totalMatches), suffix.c_str());
    log->add(LogLevel::Info, line);
}

}  // namespace

GpuMatchResult matchFeaturesOnGpu(const GpuMatchContext& context, const std::string& databasePath,
                                  const std::vector<std::pair<uint32_t, uint32_t>>& pairs,
                                  const GpuMatchOptions& options, const MatchProgress& progress) {
    // An empty list is settled before a GPU is asked for, so it succeeds without one; the default
    // limits are not used, as the callee returns at once.
    if (pairs.empty()) return matchFeaturesWithLimits(context, databasePath, pairs, options, progress, {});
    if (!context.gpu) throw std::runtime_error("no GPU for matching");
    return matchFeaturesWithLimits(context, databasePath, pairs, options, progress, matchLimits(context.gpu->info));
}

GpuMatchResult matchFeaturesWithLimits(const GpuMatchContext& context, const std::string& databasePath,
                                       const std::vector<std::pair<uint32_t, uint32_t>>& pairs,
                                       const GpuMatchOptions& options, const MatchProgress& progress,
                                       const MatchLimits& limits) {
    const auto start = Clock::now();
    GpuMatchResult result;
    result.pairsTotal = pairs.size();
    if (pairs.empty()) return result;

    ColmapDatabase db(databasePath);
    progress("Reading features", std::nullopt);
    const Descriptors read = readDescriptors(db, pairs, limits.chunkBytes, context.cancel);
    // Without descriptors there is nothing to match: the result carries only the pair total, and
    // neither the GPU nor a transaction is needed.
    if (read.maxRows == 0) return result;
    if (!context.gpu) throw std::runtime_error("no GPU for matching");
    const MatchPlan plan = planMatching(pairs, read, limits);
    MatchGpu gpu(*context.gpu, plan, read.maxRows);

    // Begun after the GPU buffers exist, so a failed allocation happens before a transaction is
    // open.
    db.begin();
    ProgressPacer pacer(progress, plan.ordered.size());
    uint64_t processed = 0;
    size_t position = 0;
    std::vector<int32_t> answers;
    for (const MatchBatch& batch : plan.batches) {
        // A running submission is not interrupted, so a cancel waits for the current batch at
        // most.
        checkCancel(context.cancel);
        // Advanced before the batch runs, so that the pacer sees position reach the total on the
        // last pairs and reports them without waiting for its interval.
        position += batch.emptyPairs + batch.entries.size();
        processed += batch.emptyPairs;
        if (batch.entries.empty()) continue;
        gpu.run(batch, read, options, answers);
        writeMatches(db, batch, answers, options, result);
        processed += batch.entries.size();
        pacer.report(processed, position);
    }
    // Catches a cancel that came during the last batch, before the matches are committed.
    checkCancel(context.cancel);
    db.commit();
    result.seconds = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count() / 1e9;
    logMatching(context.log, result, read.chunks.size());
    return result;
}

}  // namespace vexa
