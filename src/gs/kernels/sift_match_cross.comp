#version 450
// Writes each A descriptor's match into the batch's results, keeping only
// mutual matches when the cross check is on.
#include "common.glsl"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer MatchA { int matchA[]; };
layout(std430, binding = 1) readonly buffer MatchB { int matchB[]; };
layout(std430, binding = 2) writeonly buffer Results { int results[]; };
layout(push_constant) uniform Push {
    uint countA;
    uint outOffset;
    uint crossCheck;  // 0: off
} pc;

void main() {
    uint i = globalIndex();
    if (i >= pc.countA) return;
    int j = matchA[i];
    bool keep = j >= 0 && (pc.crossCheck == 0u || matchB[j] == int(i));
    results[pc.outOffset + i] = keep ? j : -1;
}
