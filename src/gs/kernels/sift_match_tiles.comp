#version 450
// Similarities of one 64 x 64 tile of descriptors (64 rows of A against 64
// rows of B), each invocation holding an 8 x 8 block of scores, then the best
// and second-best candidate of every row and every column of the tile.
// Scores are integer sums of byte products (below 2^24, exact in float)
// scaled by 2^-18: the same values whatever the order of the sums.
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

// Per-tile-row (or column) candidates of each of the 8 invocations on it;
// padded to 9 against bank conflicts.
shared float tableBest[64][9];
shared float tableSecond[64][9];
shared int tableIndex[64][9];

const float kProductScale = 0.000003814697265625;  // 2^-18

// Word w of descriptor `index` (0 past `count`) as four byte values.
vec4 bytesA(uint index, uint w) {
    uint word = descriptorsA[(pc.offsetA + min(index, pc.countA - 1u)) * 32u + w];
    return index < pc.countA ? vec4(word & 0xFFu, (word >> 8u) & 0xFFu, (word >> 16u) & 0xFFu, word >> 24u) : vec4(0.0);
}

vec4 bytesB(uint index, uint w) {
    uint word = descriptorsB[(pc.offsetB + min(index, pc.countB - 1u)) * 32u + w];
    return index < pc.countB ? vec4(word & 0xFFu, (word >> 8u) & 0xFFu, (word >> 16u) & 0xFFu, word >> 24u) : vec4(0.0);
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

    // Each invocation reads its own 8 + 8 descriptors, 16 dimensions a round,
    // into private arrays: on CPU drivers these stay in registers and the
    // stack, where reads cost far less than workgroup-memory reads.
    uint firstA = tileRow * 64u + ly * 8u;
    uint firstB = tileColumn * 64u + lx * 8u;
    for (uint k = 0u; k < 8u; ++k) {
        vec4 a[8][4], b[8][4];
        for (uint i = 0u; i < 8u; ++i)
            for (uint q = 0u; q < 4u; ++q) {
                a[i][q] = bytesA(firstA + i, k * 4u + q);
                b[i][q] = bytesB(firstB + i, k * 4u + q);
            }
        for (uint i = 0u; i < 8u; ++i)
            for (uint q = 0u; q < 4u; ++q)
                for (uint j = 0u; j < 8u; ++j) {
                    acc[i][j] = fma(a[i][q].x, b[j][q].x, acc[i][j]);
                    acc[i][j] = fma(a[i][q].y, b[j][q].y, acc[i][j]);
                    acc[i][j] = fma(a[i][q].z, b[j][q].z, acc[i][j]);
                    acc[i][j] = fma(a[i][q].w, b[j][q].w, acc[i][j]);
                }
    }
    for (uint i = 0u; i < 8u; ++i)
        for (uint j = 0u; j < 8u; ++j) acc[i][j] *= kProductScale;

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
