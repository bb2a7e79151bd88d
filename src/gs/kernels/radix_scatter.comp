#version 450
// Stable scatter of one 1024-element block by a 4-bit digit: the block is
// sorted locally by four one-bit splits, then each element goes to its
// digit's scanned start plus its rank within the digit.
#include "common.glsl"
#include "push_blocks.h"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer KeysIn { uint keysIn[]; };
layout(std430, binding = 1) readonly buffer ValuesIn { uint valuesIn[]; };
layout(std430, binding = 2) writeonly buffer KeysOut { uint keysOut[]; };
layout(std430, binding = 3) writeonly buffer ValuesOut { uint valuesOut[]; };
layout(std430, binding = 4) readonly buffer Hist { uint hist[]; };
PUSH_BLOCK(RadixPush);

shared uint partial[256];
shared uint sharedKeys[1024];
shared uint sharedValues[1024];
shared uint digitStart[16];

uint digitOf(uint key) { return (key >> pc.shift) & 15u; }

void main() {
    uint g = groupIndex();
    uint t = gl_LocalInvocationIndex;
    uint base = g * 1024u;
    uint count = pc.n > base ? min(1024u, pc.n - base) : 0u;

    uint key[4];
    uint val[4];
    for (uint j = 0u; j < 4u; ++j) {
        uint i = base + 4u * t + j;
        bool real = 4u * t + j < count;
        key[j] = real ? keysIn[i] : 0xFFFFFFFFu;
        val[j] = real ? valuesIn[i] : 0u;
    }

    for (uint b = 0u; b < 4u; ++b) {
        uint bitShift = pc.shift + b;
        uint f[4];
        uint z = 0u;
        for (uint j = 0u; j < 4u; ++j) {
            f[j] = (key[j] >> bitShift) & 1u;
            z += 1u - f[j];
        }
        partial[t] = z;
        barrier();
        for (uint offset = 1u; offset < 256u; offset <<= 1u) {
            uint x = partial[t];
            if (t >= offset) x += partial[t - offset];
            barrier();
            partial[t] = x;
            barrier();
        }
        uint inclusive = partial[t];
        uint zeros = partial[255];
        barrier();
        uint before = inclusive - z;
        uint r = 0u;
        for (uint j = 0u; j < 4u; ++j) {
            uint p = 4u * t + j;
            uint dst = (f[j] == 0u) ? before + r : zeros + (p - (before + r));
            sharedKeys[dst] = key[j];
            sharedValues[dst] = val[j];
            r += 1u - f[j];
        }
        barrier();
        for (uint j = 0u; j < 4u; ++j) {
            key[j] = sharedKeys[4u * t + j];
            val[j] = sharedValues[4u * t + j];
        }
        barrier();
    }

    for (uint j = 0u; j < 4u; ++j) {
        uint p = 4u * t + j;
        uint d = digitOf(key[j]);
        if (p == 0u || digitOf(sharedKeys[p - 1u]) != d) digitStart[d] = p;
    }
    barrier();

    for (uint j = 0u; j < 4u; ++j) {
        uint p = 4u * t + j;
        if (p < count) {
            uint d = digitOf(key[j]);
            uint dst = hist[d * pc.blocks + g] + (p - digitStart[d]);
            keysOut[dst] = key[j];
            valuesOut[dst] = val[j];
        }
    }
}
