#version 450
// Derivatives of the SSIM term with respect to the five blurred statistics of
// each value, times `scale` (the weight of one SSIM value in the loss).
#include "common.glsl"
#include "push_blocks.h"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer Stats { float stats[]; };
layout(std430, binding = 1) writeonly buffer Deriv { float deriv[]; };
PUSH_BLOCK(SsimTailPush);

const float C1 = 0.0001;
const float C2 = 0.0009;

void main() {
    uint i = globalIndex();
    if (i >= 3u * pc.p) return;
    uint c = i / pc.p;
    uint j = i - c * pc.p;
    float mx = stats[c * pc.p + j];
    float my = stats[(3u + c) * pc.p + j];
    float exx = stats[(6u + c) * pc.p + j];
    float eyy = stats[(9u + c) * pc.p + j];
    float exy = stats[(12u + c) * pc.p + j];

    float numA = 2.0 * mx * my + C1;
    float numB = 2.0 * (exy - mx * my) + C2;
    float denA = mx * mx + my * my + C1;
    float denB = (exx - mx * mx) + (eyy - my * my) + C2;
    float inv = 1.0 / (denA * denB);
    float r = numA * inv;
    float negS = -(numA * numB * inv);
    float t = negS / denB;
    float dd = numB * inv - r;
    float e = negS / denA - t;

    deriv[(6u + c) * pc.p + j] = t * pc.scale;
    deriv[(9u + c) * pc.p + j] = t * pc.scale;
    deriv[(12u + c) * pc.p + j] = 2.0 * r * pc.scale;
    deriv[c * pc.p + j] = (2.0 * my * dd + 2.0 * mx * e) * pc.scale;
    deriv[(3u + c) * pc.p + j] = (2.0 * mx * dd + 2.0 * my * e) * pc.scale;
}
