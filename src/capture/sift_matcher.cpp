#include "capture/sift_matcher.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <stdexcept>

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
    int64_t chunk = -1;
};

void load(Slot& slot, uint32_t chunk, const std::vector<std::vector<uint8_t>>& chunks, gs::VkContext& gpu,
          gs::Transfer& transfer) {
    if (slot.chunk == int64_t(chunk)) return;
    const std::vector<uint8_t>& bytes = chunks[chunk];
    slot.buffer = gs::GpuBuffer(gpu, std::max<size_t>(bytes.size(), 128), gs::MemoryKind::DeviceLocal, "descriptors");
    if (!bytes.empty()) transfer.upload(slot.buffer, bytes.data(), bytes.size(), 0);
    slot.chunk = chunk;
}

}  // namespace

GpuMatchResult matchFeaturesOnGpu(const GpuMatchContext& context, const std::string& databasePath,
                                  const std::vector<std::pair<uint32_t, uint32_t>>& pairs,
                                  const GpuMatchOptions& options, const MatchProgress& progress) {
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

    std::set<uint32_t> ids;
    for (const auto& [a, b] : pairs) {
        ids.insert(a);
        ids.insert(b);
    }

    // Read every image's descriptors, packed into chunks in ascending id order.
    std::vector<std::vector<uint8_t>> chunks(1);
    std::map<uint32_t, ImageRows> images;
    uint32_t maxRows = 0;
    for (uint32_t id : ids) {
        std::vector<uint8_t> bytes;
        const uint32_t rows = uint32_t(std::max(db.descriptors(id, bytes), 0));
        if (!chunks.back().empty() && chunks.back().size() + bytes.size() > limits.chunkBytes) chunks.emplace_back();
        images[id] = ImageRows{uint32_t(chunks.size() - 1), uint32_t(chunks.back().size() / 128), rows};
        chunks.back().insert(chunks.back().end(), bytes.begin(), bytes.end());
        maxRows = std::max(maxRows, rows);
        checkCancel(context.cancel);
    }
    if (maxRows == 0) return result;
    if (!context.gpu) throw std::runtime_error("no GPU for matching");

    // Results buffer: the planned capacity, never above what one binding can hold.
    uint64_t capacity = std::max<uint64_t>(uint64_t(limits.productsPerSubmission / double(maxRows)), maxRows);
    if (limits.storageRange > 0) capacity = std::min<uint64_t>(capacity, limits.storageRange / 4);
    capacity = std::min<uint64_t>(std::max<uint64_t>(capacity, maxRows), 0x7fffffffu);

    const std::vector<std::pair<uint32_t, uint32_t>> ordered = orderPairs(pairs, images);
    const std::vector<MatchBatch> batches = planBatches(ordered, images, limits.productsPerSubmission, capacity);
    uint64_t resultRows = 1;
    for (const MatchBatch& batch : batches) resultRows = std::max(resultRows, batch.resultRows);

    const uint64_t tiles = (maxRows + 63) / 64;
    const uint64_t partialBytes = uint64_t(maxRows) * tiles * 16;
    for (const auto& chunk : chunks)
        checkBindable(std::max<size_t>(chunk.size(), 128), limits.storageRange, "descriptors");
    checkBindable(partialBytes, limits.storageRange, "match row partials");
    checkBindable(resultRows * 4, limits.storageRange, "match results");

    gs::VkContext& gpu = *context.gpu;
    gs::KernelRegistry registry(gpu);
    gs::Recorder recorder(gpu, registry);
    gs::Transfer transfer(gpu);
    gs::GpuBuffer rowPartials(gpu, partialBytes, gs::MemoryKind::DeviceLocal, "match row partials");
    gs::GpuBuffer columnPartials(gpu, partialBytes, gs::MemoryKind::DeviceLocal, "match column partials");
    gs::GpuBuffer matchA(gpu, uint64_t(maxRows) * 4, gs::MemoryKind::DeviceLocal, "match A");
    gs::GpuBuffer matchB(gpu, uint64_t(maxRows) * 4, gs::MemoryKind::DeviceLocal, "match B");
    gs::GpuBuffer results(gpu, resultRows * 4, gs::MemoryKind::DeviceLocal, "match results");
    Slot slotA, slotB;

    db.begin();
    auto lastReport = Clock::now();
    bool reported = false;
    uint64_t processed = 0;
    size_t position = 0;
    std::vector<int32_t> answers;
    for (const MatchBatch& batch : batches) {
        checkCancel(context.cancel);
        load(slotA, batch.lo, chunks, gpu, transfer);
        if (batch.hi != batch.lo) load(slotB, batch.hi, chunks, gpu, transfer);
        const gs::GpuBuffer& sideB = batch.hi == batch.lo ? slotA.buffer : slotB.buffer;
        const gs::SiftMatchBuffers buffers{&slotA.buffer, &sideB,  &rowPartials, &columnPartials,
                                           &matchA,       &matchB, &results};
        position += batch.emptyPairs + batch.entries.size();
        processed += batch.emptyPairs;
        if (batch.entries.empty()) continue;

        for (const BatchEntry& e : batch.entries) {
            const ImageRows& a = images.at(e.imageA);
            const ImageRows& b = images.at(e.imageB);
            const gs::SiftMatchPair pair{
                a.firstRow,          b.firstRow,        a.rows, b.rows, e.offset, options.maxRatio,
                options.maxDistance, options.crossCheck};
            gs::recordSiftMatch(recorder, buffers, pair);
        }
        recorder.submitAndWait();
        answers.resize(batch.resultRows);
        transfer.download(results, answers.data(), batch.resultRows * 4, 0);

        for (const BatchEntry& e : batch.entries) {
            ++processed;
            std::vector<std::pair<uint32_t, uint32_t>> matches;
            for (uint32_t i = 0; i < e.rowsA; ++i) {
                const int32_t r = answers[e.offset + i];
                if (r >= 0) matches.emplace_back(i, uint32_t(r));
            }
            if (matches.empty()) continue;
            ++result.pairsWithMatches;
            result.totalMatches += matches.size();
            if (matches.size() >= options.minMatches) result.goodPairs.emplace_back(e.imageA, e.imageB);
            db.writeMatches(e.imageA, e.imageB, std::move(matches));
        }
        const auto now = Clock::now();
        if (!reported || now - lastReport > std::chrono::nanoseconds(250000000) || position >= ordered.size()) {
            reported = true;
            progress("Matching on the GPU " + std::to_string(processed) + "/" + std::to_string(ordered.size()),
                     double(processed) / double(ordered.size()));
            lastReport = now;
        }
    }
    checkCancel(context.cancel);
    db.commit();
    result.seconds = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count() / 1e9;

    if (context.log) {
        const std::string suffix = chunks.size() > 1 ? ", " + std::to_string(chunks.size()) + " chunks" : "";
        char line[200];
        std::snprintf(line, sizeof line, "GPU matching: %zu pairs in %.1f s (%zu with matches, %zu matches%s)",
                      size_t(result.pairsTotal), result.seconds, size_t(result.pairsWithMatches),
                      size_t(result.totalMatches), suffix.c_str());
        context.log->add(LogLevel::Info, line);
    }
    return result;
}

}  // namespace vexa
