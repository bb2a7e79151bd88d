#version 450
// Front-to-back compositing of one 16x16 tile per workgroup, one pixel per
// invocation; splats are fetched 256 at a time into shared memory.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer Uv { float uv[]; };
layout(std430, binding = 1) readonly buffer Conic { float conic[]; };
layout(std430, binding = 2) readonly buffer Opacity { float opacity[]; };
layout(std430, binding = 3) readonly buffer Color { float color[]; };
layout(std430, binding = 4) readonly buffer Ids { uint ids[]; };
layout(std430, binding = 5) readonly buffer Offsets { int offsets[]; };
layout(std430, binding = 6) writeonly buffer Rgb { float rgb[]; };
layout(std430, binding = 7) writeonly buffer Alpha { float alphaOut[]; };
layout(std430, binding = 8) writeonly buffer Transmittance { float transmittanceOut[]; };
layout(std430, binding = 9) writeonly buffer StopIndex { int stopIndex[]; };
layout(push_constant) uniform Push { uint w; uint h; uint tileSize; uint tilesX; } pc;

shared uint doneCount;
shared vec2 sUv[256];
shared vec3 sConic[256];
shared float sOpacity[256];
shared vec3 sColor[256];

void main() {
    uint gx = gl_GlobalInvocationID.x, gy = gl_GlobalInvocationID.y;
    bool inside = gx < pc.w && gy < pc.h;
    uint tile = gl_WorkGroupID.y * pc.tilesX + gl_WorkGroupID.x;
    int start = offsets[tile], end = offsets[tile + 1u];
    vec2 P = vec2(float(gx) + 0.5, float(gy) + 0.5);
    uint l = gl_LocalInvocationIndex;
    if (l == 0u) doneCount = 0u;

    float T = 1.0;
    vec3 S = vec3(0.0);
    float acc = 0.0;
    int stop = start;
    bool done = !inside;
    bool counted = false;

    for (int b = start; b < end; b += 256) {
        int batch = min(256, end - b);
        barrier();
        for (int k = int(l); k < batch; k += 256) {
            uint g = ids[b + k];
            sUv[k] = vec2(uv[2u * g], uv[2u * g + 1u]);
            sConic[k] = vec3(conic[3u * g], conic[3u * g + 1u], conic[3u * g + 2u]);
            sOpacity[k] = opacity[g];
            sColor[k] = vec3(color[3u * g], color[3u * g + 1u], color[3u * g + 2u]);
        }
        barrier();
        if (!done) {
            for (int k = 0; k < batch; ++k) {
                vec2 d = P - sUv[k];
                vec3 cq = sConic[k];
                float power = -0.5 * fma(cq.z * d.y, d.y, fma(cq.x * d.x, d.x, (2.0 * cq.y) * d.x * d.y));
                if (power > 0.0) continue;
                float a = min(0.999, sOpacity[k] * exp(power));
                if (a < 0.003921569) continue;
                S += sColor[k] * (a * T);
                acc = fma(a, T, acc);
                float Tn = T * (1.0 - a);
                stop = b + k + 1;
                T = Tn;
                if (Tn < 0.0001) {
                    done = true;
                    break;
                }
            }
        }
        if (done && !counted) {
            atomicAdd(doneCount, 1u);
            counted = true;
        }
        barrier();
        if (doneCount >= 256u) break;
    }

    if (inside) {
        uint q = gy * pc.w + gx;
        rgb[3u * q] = S.x;
        rgb[3u * q + 1u] = S.y;
        rgb[3u * q + 2u] = S.z;
        alphaOut[q] = acc;
        transmittanceOut[q] = T;
        stopIndex[q] = stop;
    }
}
