#version 450
// Merges a descriptor's per-tile candidates and applies the distance limit
// and the ratio test on angles. Invocations 0 .. countA-1 answer for A,
// the next countB for B.
#include "common.glsl"
#include "sift_match_common.glsl"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer RowPartials { uint rowPartials[]; };
layout(std430, binding = 1) readonly buffer ColumnPartials { uint columnPartials[]; };
layout(std430, binding = 2) writeonly buffer MatchA { int matchA[]; };
layout(std430, binding = 3) writeonly buffer MatchB { int matchB[]; };
layout(push_constant) uniform Push {
    uint countA;
    uint countB;
    uint tilesA;
    uint tilesB;
    float maxRatio;
    float maxDistance;  // radians
} pc;

void main() {
    uint g = globalIndex();
    if (g >= pc.countA + pc.countB) return;
    bool sideA = g < pc.countA;

    Candidate c = noCandidate();
    if (sideA) {
        for (uint t = 0u; t < pc.tilesB; ++t) {
            uint w = (g * pc.tilesB + t) * 4u;
            offer(c, uintBitsToFloat(rowPartials[w]), uintBitsToFloat(rowPartials[w + 1u]),
                  int(rowPartials[w + 2u]));
        }
    } else {
        uint b = g - pc.countA;
        for (uint t = 0u; t < pc.tilesA; ++t) {
            uint w = (b * pc.tilesA + t) * 4u;
            offer(c, uintBitsToFloat(columnPartials[w]), uintBitsToFloat(columnPartials[w + 1u]),
                  int(columnPartials[w + 2u]));
        }
    }

    int answer = -1;
    if (c.index >= 0) {
        // Rounding can lift a score slightly above 1: that is an angle of 0.
        float angleBest = acos(min(c.best, 1.0));
        if (angleBest <= pc.maxDistance) {
            float angleSecond = acos(min(c.second, 1.0));
            if (angleBest < pc.maxRatio * angleSecond) answer = c.index;
        }
    }
    if (sideA) matchA[g] = answer;
    else matchB[g - pc.countA] = answer;
}
