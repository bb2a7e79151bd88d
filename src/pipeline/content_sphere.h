// Where a splat scene's content lies, for framing it in the viewport: the
// bulk of its splats, without the farthest few per cent and without far
// content (a shell of sky splats, far ground) around it, however many splats
// that holds; where the far content begins; and which way is up.
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>

namespace vexa {

struct ContentSphere {
    float centre[3] = {0, 0, 0};
    float radius = 0;  // above 0
    // The far content begins this far from the centre; infinity when the
    // scene has none worth the name (a few strays).
    float clear = INFINITY;
    // The scene's up direction: the normal of the plane the content spreads
    // along when it is clearly flatter one way, turned to the side of -y;
    // else -y.
    float up[3] = {0, -1, 0};
    // Heights along `up` from the centre of the content's lowest and highest
    // layers (2 % and 98 % of it): a ground or floor, and a ceiling or tops.
    float floor = 0, ceiling = 0;
    // Of the content's horizontal distances from the centre, 90 % lie within this.
    float across = 0;
    // A room: the content's top layer covers its ground the way a ceiling
    // does, not as the tops of a few objects or of walls around a yard.
    bool enclosed = false;
};

// `positions` holds x, y, z of `count` splats, `logScales` (when given) their
// three log scales. Nothing without a splat with finite coordinates.
//
// The content is found from the densest part of the scene outwards: from the
// splat (or the median point) whose nearest tenth of the splats lies closest
// around it, the splats are taken in order of distance for as long as the
// splats between each distance r and 2r fill that layer at least 1/100 as
// densely as the nearest tenth fills its ball; a shell far out beyond an
// empty or sparse stretch is left out, as are far strays. The sphere is
// centred on the median of what was taken and holds 98 % of it, and at least
// three times the splats' median size (a scene of one point still has one).
// When the splats left out are 5 % of the scene or more, the far content
// begins at the nearest layer from r to 2r (beyond two radii) that holds a
// quarter of the splats out there and lies in a third of the directions
// from the centre: a sky or walls around the scene, not ground going on
// below it or a few floaters.
std::optional<ContentSphere> contentSphere(const float* positions, size_t count, const float* logScales = nullptr);

}  // namespace vexa
