#version 450
// Similarities of one 64 x 64 tile of descriptors (64 rows of A against 64
// rows of B), each invocation holding an 8 x 8 block of scores, then the best
// and second-best candidate of every row and every column of the tile.
// Scores are sums of byte products scaled by a power of two, exact in float
// whatever the order, so the layout does not change any result.
#include "sift_match_common.glsl"
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer DescriptorsA { uint descriptorsA[]; };
layout(std430, binding = 1) readonly buffer DescriptorsB { uint descriptorsB[]; };
layout(std430, binding = 2) writeonly buffer RowPartials { uint rowPartials[]; };
layout(std430, binding = 3) writeonly buffer ColumnPartials { uint columnPartials[]; };
layout(push_constant) uniform Push {
    uint offsetA;
    uint offsetB;
    uint countA;
    uint countB;
    uint tilesA;
    uint tilesB;
} pc;

// One 16-dimension chunk per side: [dimension][group of 4 descriptors].
shared vec4 chunkA[16][16];
shared vec4 chunkB[16][16];
// Per-tile-row (or column) candidates of each of the 8 invocations on it;
// padded to 9 against bank conflicts.
shared float tableBest[64][9];
shared float tableSecond[64][9];
shared int tableIndex[64][9];

const float kByteScale = 0.001953125;  // 1/512

void storeWord(uint word, uint row, uint quarter, bool side) {
    for (uint b = 0u; b < 4u; ++b) {
        float v = float((word >> (8u * b)) & 0xFFu) * kByteScale;
        uint d = quarter * 4u + b;
        if (side) chunkB[d][row >> 2u][row & 3u] = v;
        else chunkA[d][row >> 2u][row & 3u] = v;
    }
}

void writeRecord(bool rows, uint record, Candidate c) {
    uint w = record * 4u;
    if (rows) {
        rowPartials[w] = floatBitsToUint(c.best);
        rowPartials[w + 1u] = floatBitsToUint(c.second);
        rowPartials[w + 2u] = uint(c.index);
    } else {
        columnPartials[w] = floatBitsToUint(c.best);
        columnPartials[w + 1u] = floatBitsToUint(c.second);
        columnPartials[w + 2u] = uint(c.index);
    }
}

void main() {
    uint lx = gl_LocalInvocationID.x;
    uint ly = gl_LocalInvocationID.y;
    uint t = ly * 8u + lx;
    uint tileRow = gl_WorkGroupID.y;     // A descriptors tileRow * 64 ...
    uint tileColumn = gl_WorkGroupID.x;  // B descriptors tileColumn * 64 ...

    float acc[8][8];
    for (uint i = 0u; i < 8u; ++i)
        for (uint j = 0u; j < 8u; ++j) acc[i][j] = 0.0;

    // Invocation t loads descriptor t of each side, 16 dimensions a round.
    uint rowA = tileRow * 64u + t;
    uint rowB = tileColumn * 64u + t;
    for (uint k = 0u; k < 8u; ++k) {
        for (uint quarter = 0u; quarter < 4u; ++quarter) {
            uint w = k * 4u + quarter;
            uint wordA = rowA < pc.countA ? descriptorsA[(pc.offsetA + rowA) * 32u + w] : 0u;
            uint wordB = rowB < pc.countB ? descriptorsB[(pc.offsetB + rowB) * 32u + w] : 0u;
            storeWord(wordA, t, quarter, false);
            storeWord(wordB, t, quarter, true);
        }
        barrier();
        for (uint d = 0u; d < 16u; ++d) {
            vec4 a0 = chunkA[d][ly * 2u];
            vec4 a1 = chunkA[d][ly * 2u + 1u];
            vec4 b0 = chunkB[d][lx * 2u];
            vec4 b1 = chunkB[d][lx * 2u + 1u];
            for (uint i = 0u; i < 4u; ++i) {
                for (uint j = 0u; j < 4u; ++j) {
                    acc[i][j] = fma(a0[i], b0[j], acc[i][j]);
                    acc[i][j + 4u] = fma(a0[i], b1[j], acc[i][j + 4u]);
                    acc[i + 4u][j] = fma(a1[i], b0[j], acc[i + 4u][j]);
                    acc[i + 4u][j + 4u] = fma(a1[i], b1[j], acc[i + 4u][j + 4u]);
                }
            }
        }
        barrier();
    }

    // Best B candidate of each of the invocation's 8 rows.
    for (uint i = 0u; i < 8u; ++i) {
        Candidate c = noCandidate();
        for (uint j = 0u; j < 8u; ++j) {
            uint column = tileColumn * 64u + lx * 8u + j;
            if (column < pc.countB) offer(c, acc[i][j], 0.0, int(column));
        }
        uint r = ly * 8u + i;
        tableBest[r][lx] = c.best;
        tableSecond[r][lx] = c.second;
        tableIndex[r][lx] = c.index;
    }
    barrier();
    {
        Candidate c = noCandidate();
        for (uint x = 0u; x < 8u; ++x)
            offer(c, tableBest[t][x], tableSecond[t][x], tableIndex[t][x]);
        uint a = tileRow * 64u + t;
        if (a < pc.countA) writeRecord(true, a * pc.tilesB + tileColumn, c);
    }
    barrier();

    // Best A candidate of each of the invocation's 8 columns.
    for (uint j = 0u; j < 8u; ++j) {
        Candidate c = noCandidate();
        for (uint i = 0u; i < 8u; ++i) {
            uint row = tileRow * 64u + ly * 8u + i;
            if (row < pc.countA) offer(c, acc[i][j], 0.0, int(row));
        }
        uint col = lx * 8u + j;
        tableBest[col][ly] = c.best;
        tableSecond[col][ly] = c.second;
        tableIndex[col][ly] = c.index;
    }
    barrier();
    {
        Candidate c = noCandidate();
        for (uint y = 0u; y < 8u; ++y)
            offer(c, tableBest[t][y], tableSecond[t][y], tableIndex[t][y]);
        uint b = tileColumn * 64u + t;
        if (b < pc.countB) writeRecord(false, b * pc.tilesA + tileRow, c);
    }
}
