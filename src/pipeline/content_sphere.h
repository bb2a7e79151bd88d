// Where a splat scene's content lies, for framing it in the viewport: the
// bulk of its splats, without the farthest few per cent and without a far
// shell of sky splats around the scene, however many splats that shell holds.
#pragma once

#include <cstddef>
#include <optional>

namespace vexa {

struct ContentSphere {
    float centre[3] = {0, 0, 0};
    float radius = 0;
};

// `positions` holds x, y, z of `count` splats. Nothing without a splat with
// finite coordinates.
//
// The content is found from the densest part of the scene outwards: from the
// splat (or the median point) whose nearest tenth of the splats lies closest
// around it, the splats are taken in order of distance for as long as each
// radius r finds a further share of splats between r and 3r; a shell far out
// beyond an empty gap is left out, as are far strays. The sphere is centred
// on the median of what was taken and holds 98 % of it.
std::optional<ContentSphere> contentSphere(const float* positions, size_t count);

}  // namespace vexa
