/*
 * Builds a room from a seed and finds what a ray hits in it. The constructor fills lists of
 * rectangles, boxes and spheres, each surface with its own texture seed. Scene::trace tests a ray
 * against all of them, keeps the nearest hit with its surface coordinates in metres, and only then
 * computes the colour from procedural noise and marks and applies fixed lights. Textures are pure
 * functions of seed and position, so nothing is stored for them, and a const scene can be traced
 * from several threads at once.
 */
#include "scene.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace scenegen {

Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// A zero vector is returned unchanged instead of being divided by zero.
Vec3 normalize(Vec3 a) {
    const double n = std::sqrt(dot(a, a));
    return n > 0 ? a * (1.0 / n) : a;
}

// Scrambles 64 bits so that neighbouring inputs give unrelated outputs. Every step can be undone,
// so different inputs never give the same result. Changing a constant changes every scene and
// texture.
uint64_t mix64(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

namespace {

constexpr double kPi = 3.14159265358979323846;

// Hash of a grid cell. The coordinates are mixed one inside the other, so (a, b) and (b, a)
// differ, and negative cells simply wrap to large unsigned values. `salt` separates uses that
// share a seed.
uint64_t hash3(uint64_t seed, int64_t a, int64_t b, uint64_t salt) {
    return mix64(seed ^ mix64(static_cast<uint64_t>(a) * 0x632BE59BD9B4E019ull ^
                              mix64(static_cast<uint64_t>(b) + salt * 0x8CB92BA72F3D8DD7ull)));
}

// Maps the top 53 bits to [0, 1); 1 itself is never reached.
double unit(uint64_t h) { return static_cast<double>(h >> 11) * (1.0 / 9007199254740992.0); }

Vec3 mixColor(Vec3 a, Vec3 b, double t) { return a * (1 - t) + b * t; }

// A saturated colour of random hue and brightness.
Vec3 randomColor(uint64_t h) {
    // Hue runs over [0, 6), one unit for each of the six sectors of the colour circle. Saturation
    // stays at 0.45 or more and brightness at 0.25 or more, so no surface is plain grey or black.
    const double hue = unit(mix64(h)) * 6.0;
    const double sat = 0.45 + 0.5 * unit(mix64(h + 1));
    const double val = 0.25 + 0.75 * unit(mix64(h + 2));
    const int sector = static_cast<int>(hue) % 6;
    const double f = hue - std::floor(hue);
    const double p = val * (1 - sat), q = val * (1 - sat * f), t = val * (1 - sat * (1 - f));
    switch (sector) {
    case 0: return {val, t, p};
    case 1: return {q, val, p};
    case 2: return {p, val, t};
    case 3: return {p, q, val};
    case 4: return {t, p, val};
    default: return {val, p, q};
    }
}

// Blends random values at the four corners of the grid cell around (u, v). Cells that touch hash
// the same corners, so the noise is continuous across their borders.
double valueNoise(uint64_t seed, double u, double v) {
    const double fu = std::floor(u), fv = std::floor(v);
    const auto iu = static_cast<int64_t>(fu), iv = static_cast<int64_t>(fv);
    double tu = u - fu, tv = v - fv;
    // Smooths the weights so that the slope is zero at grid lines, which hides the grid: 0.25
    // becomes 0.15625, while 0, 0.5 and 1 stay put.
    tu = tu * tu * (3 - 2 * tu);
    tv = tv * tv * (3 - 2 * tv);
    const double a = unit(hash3(seed, iu, iv, 1)), b = unit(hash3(seed, iu + 1, iv, 1));
    const double c = unit(hash3(seed, iu, iv + 1, 1)), d = unit(hash3(seed, iu + 1, iv + 1, 1));
    return (a * (1 - tu) + b * tu) * (1 - tv) + (c * (1 - tu) + d * tu) * tv;
}

double fractalNoise(uint64_t seed, double u, double v) {
    double sum = 0, amp = 0.5, freq = 1;
    for (int octave = 0; octave < 4; ++octave) {
        sum += amp * valueNoise(seed + octave, u * freq, v * freq);
        amp *= 0.5;
        // A factor slightly off 2 keeps the grid lines of the octaves from falling on top of each
        // other.
        freq *= 2.03;
    }
    // The four amplitudes 0.5, 0.25, 0.125 and 0.0625 add up to 0.9375, so this brings the result
    // back to the range 0 to 1.
    return sum / 0.9375;
}

// Random marks (discs or squares) scattered over cells of `cell` metres;
// returns true and the mark's colour when (u, v) lies inside one.
bool stamp(uint64_t seed, double u, double v, double cell, double fill, Vec3& color) {
    const auto cu = static_cast<int64_t>(std::floor(u / cell));
    const auto cv = static_cast<int64_t>(std::floor(v / cell));
    bool found = false;
    // A mark can reach over the border of its cell, but by at most 0.65 of a cell, so the eight
    // neighbours are enough. Raising the radius beyond one cell would cut marks off.
    for (int64_t dv = -1; dv <= 1; ++dv)
        for (int64_t du = -1; du <= 1; ++du) {
            const uint64_t h = hash3(seed, cu + du, cv + dv, 7);
            // `fill` is the share of cells that hold a mark: with 0.7, about seven in ten.
            if (unit(h) > fill) continue;
            const double mu = (static_cast<double>(cu + du) + unit(mix64(h + 1))) * cell;
            const double mv = (static_cast<double>(cv + dv) + unit(mix64(h + 2))) * cell;
            const double r = cell * (0.15 + 0.5 * unit(mix64(h + 3)));
            const double x = u - mu, y = v - mv;
            const bool square = unit(mix64(h + 4)) < 0.4;
            const bool inside = square ? std::max(std::abs(x), std::abs(y)) < r * 0.8 : x * x + y * y < r * r;
            if (inside) {
                // Where marks overlap, the last cell visited wins. The visiting order is fixed
                // relative to the grid, so the same mark stays on top from every point. `color` is
                // untouched when nothing is hit.
                color = randomColor(mix64(h + 5));
                found = true;
            }
        }
    return found;
}

// Intersects the ray with the rectangle's plane, then checks the bounds. `hit` is written only on
// success, but u and v may change on a miss too.
bool hitRect(const Rect& rect, Vec3 origin, Vec3 dir, double maxDist, Hit& hit, double& u, double& v) {
    const Vec3 n = cross(rect.axisU, rect.axisV);
    const double denom = dot(n, dir);
    if (std::abs(denom) < 1e-12) return false;
    const double s = dot(rect.origin - origin, n) / denom;
    // The lower limit drops hits behind or at the origin; maxDist is the best distance so far, so
    // only a nearer surface counts.
    if (s <= 1e-6 || s >= maxDist) return false;
    const Vec3 p = origin + dir * s;
    u = dot(p - rect.origin, rect.axisU);
    v = dot(p - rect.origin, rect.axisV);
    if (u < 0 || v < 0 || u > rect.sizeU || v > rect.sizeV) return false;
    hit.distance = s;
    hit.point = p;
    // Turns the normal towards the viewer, so a rectangle is lit correctly from either side and
    // the order of its axes doesn't matter.
    hit.normal = denom > 0 ? n * -1.0 : n;
    return true;
}

// Slab test in the box's own frame; `face` is 2·axis + (1 for the + side).
bool hitBox(const Box& box, Vec3 origin, Vec3 dir, double maxDist, Hit& hit, int& face, double& u, double& v) {
    const double c = std::cos(box.yaw), s = std::sin(box.yaw);
    // Turns by -yaw, which lines the box up with the axes. Lengths are unchanged, so distances
    // found in this frame hold in the world as well.
    auto toLocal = [&](Vec3 a) { return Vec3{c * a.x + s * a.z, a.y, -s * a.x + c * a.z}; };
    const Vec3 o = toLocal(origin - box.center), d = toLocal(dir);
    const double oa[3] = {o.x, o.y, o.z}, da[3] = {d.x, d.y, d.z}, ha[3] = {box.half.x, box.half.y, box.half.z};
    double tNear = -1e300, tFar = 1e300;
    int nearAxis = -1;
    for (int a = 0; a < 3; ++a) {
        // The ray runs parallel to this pair of faces: it either misses the box or this axis sets
        // no limit. Dividing would give infinities or NaN.
        if (std::abs(da[a]) < 1e-15) {
            if (std::abs(oa[a]) > ha[a]) return false;
            continue;
        }
        double t0 = (-ha[a] - oa[a]) / da[a], t1 = (ha[a] - oa[a]) / da[a];
        if (t0 > t1) std::swap(t0, t1);
        // The ray is inside the box from the last entry to the first exit over the three axes. The
        // axis with the last entry tells which face was hit.
        if (t0 > tNear) {
            tNear = t0;
            nearAxis = a;
        }
        tFar = std::min(tFar, t1);
    }
    // Only the entry point counts, so a ray that starts inside the box does not hit it.
    if (nearAxis < 0 || tNear > tFar || tNear <= 1e-6 || tNear >= maxDist) return false;
    const Vec3 pl = o + d * tNear;
    const double pa[3] = {pl.x, pl.y, pl.z};
    const bool positive = pa[nearAxis] > 0;
    face = 2 * nearAxis + (positive ? 1 : 0);
    // The two axes that span the face. Adding the half size moves the coordinates from [-half,
    // half] to [0, 2·half], so each texture starts at a corner of its face.
    const int a1 = (nearAxis + 1) % 3, a2 = (nearAxis + 2) % 3;
    u = pa[a1] + ha[a1];
    v = pa[a2] + ha[a2];
    double nl[3] = {0, 0, 0};
    nl[nearAxis] = positive ? 1 : -1;
    hit.distance = tNear;
    hit.point = origin + dir * tNear;
    // Turns the local normal back by +yaw, the reverse of toLocal.
    hit.normal = Vec3{c * nl[0] - s * nl[2], nl[1], s * nl[0] + c * nl[2]};
    return true;
}

bool hitSphere(const Sphere& sphere, Vec3 origin, Vec3 dir, double maxDist, Hit& hit, double& u, double& v) {
    const Vec3 oc = origin - sphere.center;
    // Half of the usual linear term; the quadratic one is 1 because `dir` must have unit length.
    const double b = dot(oc, dir);
    const double disc = b * b - (dot(oc, oc) - sphere.radius * sphere.radius);
    if (disc < 0) return false;
    const double root = std::sqrt(disc);
    double s = -b - root;
    // If the near crossing is behind the origin, the ray may start inside the sphere, so the far
    // one is tried.
    if (s <= 1e-6) s = -b + root;
    if (s <= 1e-6 || s >= maxDist) return false;
    hit.distance = s;
    hit.point = origin + dir * s;
    hit.normal = normalize(hit.point - sphere.center);
    // Angles times radius give arc lengths in metres, so marks are as large as on flat surfaces
    // around the equator; they narrow towards the poles.
    u = (std::atan2(hit.normal.z, hit.normal.x) + kPi) * sphere.radius;
    v = std::acos(std::clamp(hit.normal.y, -1.0, 1.0)) * sphere.radius;
    return true;
}

Vec3 shade(Vec3 albedo, Vec3 normal) {
    static const Vec3 key = normalize({0.35, 0.85, 0.4});
    static const Vec3 fill = normalize({-0.6, 0.3, -0.5});
    // Half of the light is ambient, so no side turns black: a ceiling seen from below gets exactly
    // 0.5, while a floor seen from above gets about 0.94.
    const double light = 0.5 + 0.45 * std::max(0.0, dot(normal, key)) + 0.15 * std::max(0.0, dot(normal, fill));
    return albedo * light;
}

}  // namespace

// `fine` keeps the strong grain and small marks that feature matching needs
// (captures of 320 pixels and wider); small training captures get calmer
// surfaces they can learn in a few hundred steps.
Vec3 surfaceTexture(uint64_t seed, double u, double v, bool fine) {
    const Vec3 a = randomColor(mix64(seed + 11)), b = randomColor(mix64(seed + 12));
    const double n = fractalNoise(seed, u * 1.7, v * 1.7);
    // Stretches the noise about its middle, since blended values gather near 0.5: 0.6 becomes
    // 0.72, and 0.8 is clamped to 1.
    Vec3 color = mixColor(a, b, std::clamp((n - 0.5) * 2.2 + 0.5, 0.0, 1.0));
    Vec3 mark;
    if (fine) {
        if (stamp(seed + 100, u, v, 0.32, 0.7, mark)) color = mark;
        // Layers go from large to small; small marks let 15 percent of what lies below show
        // through. The seed offsets keep the layers unrelated.
        if (stamp(seed + 200, u, v, 0.11, 0.45, mark)) color = mixColor(color, mark, 0.85);
    } else {
        if (stamp(seed + 100, u, v, 0.4, 0.7, mark)) color = mark;
        if (stamp(seed + 200, u, v, 0.18, 0.3, mark)) color = mixColor(color, mark, 0.85);
    }
    const double grain = valueNoise(seed + 300, u * 40, v * 40);
    return fine ? color * (0.85 + 0.3 * grain) : color * (0.95 + 0.1 * grain);
}

Scene::Scene(uint64_t seed, double textureDetail, bool openScene) : detail(textureDetail), open(openScene) {
    // One chain of random numbers serves layout and texture seeds alike. Adding, removing or
    // reordering any draw changes everything after it, for every seed.
    uint64_t next = mix64(seed ^ 0x5CE4E5B9ull);
    auto draw = [&] { return unit(next = mix64(next)); };
    auto newSeed = [&] { return next = mix64(next + 0x1234567ull); };

    const double half = 4.0, height = 3.0;
    const Vec3 X{1, 0, 0}, Y{0, 1, 0}, Z{0, 0, 1};
    rects.push_back({{-half, 0, -half}, X, Z, 2 * half, 2 * half, newSeed()});  // floor
    // The seeds are drawn in the open scene too, so that both have the same furniture.
    const Rect enclosure[] = {{{-half, height, -half}, X, Z, 2 * half, 2 * half, newSeed()},  // ceiling
                              {{-half, 0, -half}, X, Y, 2 * half, height, newSeed()},         // walls
                              {{-half, 0, half}, X, Y, 2 * half, height, newSeed()},
                              {{-half, 0, -half}, Z, Y, 2 * half, height, newSeed()},
                              {{half, 0, -half}, Z, Y, 2 * half, height, newSeed()}};
    if (!open) rects.insert(rects.end(), std::begin(enclosure), std::end(enclosure));

    // Furniture around the middle, placed on a jittered ring so that nothing overlaps.
    const int items = 6;
    const double phase = draw() * 2 * kPi;
    for (int i = 0; i < items; ++i) {
        const double angle = phase + 2 * kPi * i / items + (draw() - 0.5) * 0.4;
        // Either branch makes exactly one draw. Even items stand 0.35 to 0.55 metres from the
        // middle and odd ones 0.95 to 1.20.
        const double dist = (i % 2 == 0) ? 0.35 + 0.2 * draw() : 0.95 + 0.25 * draw();
        const Vec3 at{std::cos(angle) * dist, 0, std::sin(angle) * dist};
        // Items 2 and 5 are spheres and the other four are boxes.
        if (i % 3 == 2) {
            Sphere sphere;
            sphere.radius = 0.2 + 0.12 * draw();
            // The radius must be drawn first, as it sets the height at which the sphere rests on
            // the floor. About half of the spheres float 25 cm above it.
            sphere.center = {at.x, sphere.radius + (draw() < 0.5 ? 0.0 : 0.25), at.z};
            sphere.seed = newSeed();
            spheres.push_back(sphere);
        } else {
            Box box;
            box.half = {0.15 + 0.15 * draw(), 0.15 + 0.35 * draw(), 0.15 + 0.15 * draw()};
            box.center = {at.x, box.half.y, at.z};
            box.yaw = draw() * kPi;
            for (uint64_t& s : box.seeds) s = newSeed();
            boxes.push_back(box);
        }
    }
}

Vec3 Scene::background(Vec3 direction) const {
    if (!open) return {};
    // Directions below the horizon get the horizon colour. The square root makes the blue set in
    // quickly: a height of 0.25 is already half way.
    const double up = std::clamp(direction.y, 0.0, 1.0);
    return mixColor(Vec3{0.86, 0.9, 0.95}, Vec3{0.35, 0.55, 0.85}, std::sqrt(up));
}

// Passes the best distance so far to each test, so any success is a nearer hit and replaces the
// last one. On a miss `hit` is left as it was.
bool Scene::trace(Vec3 origin, Vec3 direction, Hit& hit) const {
    bool any = false;
    double best = 1e300;
    uint64_t seed = 0;
    double bu = 0, bv = 0;
    Hit h;
    double u, v;
    for (const Rect& rect : rects)
        if (hitRect(rect, origin, direction, best, h, u, v)) {
            hit = h, best = h.distance, seed = rect.seed, bu = u, bv = v, any = true;
        }
    for (const Box& box : boxes) {
        int face = 0;
        if (hitBox(box, origin, direction, best, h, face, u, v)) {
            hit = h, best = h.distance, seed = box.seeds[face], bu = u, bv = v, any = true;
        }
    }
    for (const Sphere& sphere : spheres)
        if (hitSphere(sphere, origin, direction, best, h, u, v)) {
            hit = h, best = h.distance, seed = sphere.seed, bu = u, bv = v, any = true;
        }
    // Texturing is the costly part, so it runs once, for the winning surface. Scaling the
    // coordinates by `detail` makes the pattern finer: at 2 every feature is half as large. From 1
    // upwards the strong grain is used.
    if (any) hit.color = shade(surfaceTexture(seed, bu * detail, bv * detail, detail >= 1.0), hit.normal);
    return any;
}

}  // namespace scenegen
