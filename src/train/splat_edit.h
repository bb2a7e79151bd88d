// Per-splat copies and resizing of host splats and their Adam moments.
#pragma once

#include <cstddef>

#include "gs/host_types.h"

namespace vexa::gs {

// Copies the 59 parameter floats of splat `from` to splat `to` (both exist).
void copySplat(const HostSplats& src, size_t from, HostSplats& dst, size_t to);
// Copies the 59 first and 59 second moments of splat `from` to splat `to`.
void copyMoments(const AdamMoments& src, size_t from, AdamMoments& dst, size_t to);
// Resizes every moment vector to `count` splats; new elements are zero.
void resizeMoments(AdamMoments& moments, size_t count);
// Resizes every parameter vector to `count` splats and sets the count.
void resizeSplats(HostSplats& splats, size_t count);
// Inserts the splats of `extra` before splat `at` (at most the count).
void insertSplats(HostSplats& splats, size_t at, const HostSplats& extra);
// Whether point p lies within `sigmas` standard deviations of splat i (in
// its own axes: the ellipsoid it draws out to).
bool withinSigmas(const HostSplats& splats, size_t i, const float* p, float sigmas);
// Zeroes both moments of every float of splat i.
void clearMoments(AdamMoments& moments, size_t i);
// Lowers splat i's log scales above logLimit to it; true when any was.
bool limitScales(HostSplats& splats, size_t i, float logLimit);
// Keeps the splats (and their moments, when given) for which keep(i) holds,
// in their order; returns how many went.
template <class Keep>
size_t keepSplats(HostSplats& splats, AdamMoments* moments, Keep keep) {
    size_t kept = 0;
    const size_t n = splats.count;
    for (size_t i = 0; i < n; ++i) {
        if (!keep(i)) continue;
        if (kept != i) {
            copySplat(splats, i, splats, kept);
            if (moments) copyMoments(*moments, i, *moments, kept);
        }
        ++kept;
    }
    resizeSplats(splats, kept);
    if (moments) resizeMoments(*moments, kept);
    return n - kept;
}

// Opacity 1 / (1 + e^-logit) and its inverse, with the inverse's input
// clamped to [1e-6, 0.999999].
float sigmoid(float logit);
float clampedLogit(float opacity);

}  // namespace vexa::gs
