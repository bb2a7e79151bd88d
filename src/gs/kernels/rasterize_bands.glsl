// The display rasteriser's compositing by bands (RGBA8=1, BANDS=1): a
// subgroup takes the columns of a half tile, one a lane, and draws its rows a
// band of kBandRows at a time. A band walks its tile's pairs and queues those
// whose key marks the band (tile_bins.glsl), so a chunk of eight is eight
// splats that reach it: a CPU driver runs every lane of a loop's body and both
// sides of a branch, and skips only the iterations no lane takes. Needs
// subgroups with ballot, one column of RASTER_ROWS = kTileSize rows a lane.
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_vote : require
#extension GL_KHR_shader_subgroup_ballot : require
#include "raster_subgroup.glsl"
layout(local_size_x = kTileSize, local_size_y = 1, local_size_z = 1) in;

// Pair indices queued by each subgroup: a chunk's leftover and one more
// subgroup's worth of candidates fit.
const uint kQueueSlots = 32u;
shared uint bandQueue[kQueueSlots * kTileSize];

// Composites band k of the part over the pairs [start, end) whose key has a
// bit of `bits` set.
void drawBand(uint k, uint bits, int start, int end) {
    const uint kB = kBandRows;
    uvec2 q0 = slotPixel(k * kB);
    float px = float(q0.x) + 0.5, py0 = float(q0.y) + 0.5;
    float T[kB];
    vec3 S[kB];
    for (uint r = 0u; r < kB; ++r) {
        T[r] = q0.x < pc.w && q0.y + r < pc.h ? 1.0 : 0.0;
        S[r] = vec3(0.0);
    }
    uint lane = gl_SubgroupInvocationID, queue = gl_SubgroupID * kQueueSlots;
    uint head = 0u, queued = 0u;
    int next = start;
    for (;;) {
        // Queue the band's pairs until a chunk is full or the tile's end.
        while (queued < uint(kChunk) && next < end) {
            int i = next + int(lane);
            bool hit = i < end && ((keys[min(i, end - 1)] >> kTileKeyBits) & bits) != 0u;
            uvec4 m = subgroupBallot(hit);
            if (hit) bandQueue[queue + (head + queued + subgroupBallotExclusiveBitCount(m)) % kQueueSlots] = uint(i);
            queued += subgroupBallotBitCount(m);
            next += int(gl_SubgroupSize);
        }
        if (queued == 0u) break;
        subgroupMemoryBarrierShared();
        uint n = min(queued, uint(kChunk)), j = min(lane % uint(kChunk), n - 1u);
        uint g = ids[bandQueue[queue + (head + j) % kQueueSlots]];
        vec2 mUv = records[4u * g].xy;
        vec4 exponent = records[4u * g + 2u];
        vec3 mConic = exponent.xyz, mColor = records[4u * g + 3u].xyz;
        float mLogOpacity = lane < n ? min(exponent.w, kLog2AlphaCap) : -1e30;
        // The chunk's splats, each with its terms of the lane's column.
        float sy[kChunk], cz[kChunk], lo[kChunk], xx[kChunk], xy[kChunk];
        vec3 sc[kChunk];
#define BAND_FETCH(j)                                                                             \
        {                                                                                         \
            vec2 su = subgroupBroadcast(mUv, j);                                                  \
            vec3 cq = subgroupBroadcast(mConic, j);                                               \
            float dx = px - su.x;                                                                 \
            sy[j] = su.y - py0;                                                                   \
            cz[j] = cq.z;                                                                         \
            lo[j] = subgroupBroadcast(mLogOpacity, j);                                            \
            sc[j] = subgroupBroadcast(mColor, j);                                                 \
            xx[j] = fma(cq.x * dx, dx, lo[j]);                                                    \
            xy[j] = cq.y * dx;                                                                    \
        }
        FOR_CHUNK_UP(BAND_FETCH)
        for (uint r = 0u; r < kB; ++r) {
            float t = T[r];
            vec3 sum = S[r];
            for (int j = 0; j < kChunk; ++j) {
                float dy = float(r) - sy[j];
                drawSplat(t, sum, fma(dy, fma(cz[j], dy, xy[j]), xx[j]), lo[j], sc[j]);
            }
            T[r] = t;
            S[r] = sum;
        }
        head += n;
        queued -= n;
        bool all = true;
        for (uint r = 0u; r < kB; ++r) all = all && T[r] < kMinTransmittance;
        if (subgroupAll(all)) break;
    }
    for (uint r = 0u; r < kB; ++r)
        if (q0.x < pc.w && q0.y + r < pc.h) drawPixel((q0.y + r) * pc.w + q0.x, S[r], T[r]);
}

// Composites one tile part: the half tile of the subgroup's columns (both
// halves for subgroups as wide as the tile).
void compositeTile(uint tile, uvec2 origin, uint part) {
    startPart(origin, part);
    int start = offsets[tile], end = offsets[tile + 1u];
    uint halves = gl_SubgroupSize >= kTileSize ? 3u : 1u << part;
    for (uint k = 0u; k < kTileBands; ++k) {
        uint bits = 0u;
        for (uint h = 0u; h < 2u; ++h)
            if ((halves & (1u << h)) != 0u) bits |= 1u << (h * kTileBands + k);
        drawBand(k, bits, start, end);
    }
}
