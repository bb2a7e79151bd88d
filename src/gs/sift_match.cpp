#include "gs/sift_match.h"

namespace vexa::gs {

void recordSiftMatch(Recorder& rec, const SiftMatchBuffers& b, const SiftMatchPair& p) {
    const uint32_t tilesA = (p.rowsA + 63) / 64, tilesB = (p.rowsB + 63) / 64;
    const uint32_t tiles[6] = {p.firstRowA, p.firstRowB, p.rowsA, p.rowsB, tilesA, tilesB};
    rec.dispatch(KernelId::SiftMatchTiles, {*b.descriptorsA, *b.descriptorsB, *b.rowPartials, *b.columnPartials}, tiles,
                 sizeof tiles, tilesB, tilesA, 1);
    struct {
        uint32_t countA, countB, tilesA, tilesB;
        float maxRatio, maxDistance;
    } reduce{p.rowsA, p.rowsB, tilesA, tilesB, p.maxRatio, p.maxDistance};
    rec.dispatch1D(KernelId::SiftMatchReduce, {*b.rowPartials, *b.columnPartials, *b.matchA, *b.matchB}, &reduce,
                   sizeof reduce, size_t(p.rowsA) + p.rowsB);
    const uint32_t cross[3] = {p.rowsA, p.resultOffset, p.crossCheck ? 1u : 0u};
    rec.dispatch1D(KernelId::SiftMatchCross, {*b.matchA, *b.matchB, *b.results}, cross, sizeof cross, p.rowsA);
}

}  // namespace vexa::gs
