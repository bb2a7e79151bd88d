/*
 * Records descriptor matching for an image pair as three dispatches linked by buffers. The tile
 * step fills the row and column partials, the candidate step reduces them to matchA and matchB,
 * and the last step turns those into results, so the order is fixed.
 */
#include "gs/sift_match.h"

namespace vexa::gs {

namespace {
uint32_t tilesOf(uint32_t rows) { return (rows + 63) / 64; }
}  // namespace

void recordSiftTiles(Recorder& rec, const SiftMatchBuffers& b, const SiftMatchPair& p) {
    const uint32_t tilesA = tilesOf(p.rowsA), tilesB = tilesOf(p.rowsB);
    const uint32_t push[6] = {p.firstRowA, p.firstRowB, p.rowsA, p.rowsB, tilesA, tilesB};
    // One workgroup per pair of tiles: 100 rows in A and 200 in B give a grid 4 wide and 2 high.
    rec.dispatch(KernelId::SiftMatchTiles, {*b.descriptorsA, *b.descriptorsB, *b.rowPartials, *b.columnPartials}, push,
                 sizeof push, tilesB, tilesA, 1);
}

void recordSiftCandidates(Recorder& rec, const SiftMatchBuffers& b, const SiftMatchPair& p) {
    struct {
        uint32_t countA, countB, tilesA, tilesB;
        float maxRatio, maxDistance;
    } push{p.rowsA, p.rowsB, tilesOf(p.rowsA), tilesOf(p.rowsB), p.maxRatio, p.maxDistance};
    // One thread per descriptor, A's and B's together.
    rec.dispatch1D(KernelId::SiftMatchReduce, {*b.rowPartials, *b.columnPartials, *b.matchA, *b.matchB}, &push,
                   sizeof push, size_t(p.rowsA) + p.rowsB);
}

void recordSiftCrossCheck(Recorder& rec, const SiftMatchBuffers& b, const SiftMatchPair& p) {
    const uint32_t push[3] = {p.rowsA, p.resultOffset, p.crossCheck ? 1u : 0u};
    rec.dispatch1D(KernelId::SiftMatchCross, {*b.matchA, *b.matchB, *b.results}, push, sizeof push, p.rowsA);
}

void recordSiftMatch(Recorder& rec, const SiftMatchBuffers& b, const SiftMatchPair& p) {
    recordSiftTiles(rec, b, p);
    recordSiftCandidates(rec, b, p);
    recordSiftCrossCheck(rec, b, p);
}

}  // namespace vexa::gs
