// A textured synthetic room (floor, walls, ceiling, boxes and spheres) and a
// CPU ray caster for it. World units are metres, y points up.
#pragma once

#include <cstdint>
#include <vector>

namespace scenegen {

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

Vec3 operator+(Vec3 a, Vec3 b);
Vec3 operator-(Vec3 a, Vec3 b);
Vec3 operator*(Vec3 a, double s);
double dot(Vec3 a, Vec3 b);
Vec3 cross(Vec3 a, Vec3 b);
Vec3 normalize(Vec3 a);

struct Hit {
    double distance = 0;
    Vec3 point;
    Vec3 normal;
    Vec3 color;  // shaded, 0..1
};

// Axis-aligned rectangle: points `origin + u·axisU + v·axisV` for u, v in
// [0, sizeU] × [0, sizeV], with unit axes.
struct Rect {
    Vec3 origin, axisU, axisV;
    double sizeU = 0, sizeV = 0;
    uint64_t seed = 0;
};

// Box standing on the floor, turned about the vertical axis.
struct Box {
    Vec3 center;
    Vec3 half;
    double yaw = 0;
    uint64_t seeds[6] = {};
};

struct Sphere {
    Vec3 center;
    double radius = 0;
    uint64_t seed = 0;
};

class Scene {
public:
    // The room with its furniture; `seed` chooses the layout and textures.
    // `detail` scales the texture frequencies (1 = the detail meant for
    // images 320 pixels wide). An open scene has the floor and furniture but
    // no walls or ceiling: rays that leave it see the sky.
    Scene(uint64_t seed, double detail, bool open = false);

    // Nearest surface along origin + s·direction (direction of unit length)
    // for s > 1e-6, or false when the ray leaves the scene.
    bool trace(Vec3 origin, Vec3 direction, Hit& hit) const;

    // Colour seen along a ray that leaves the scene: black in the closed
    // room, a bright sky over the open scene.
    Vec3 background(Vec3 direction) const;

    // Centre of the region the cameras look at.
    Vec3 focus() const { return {0, 0.6, 0}; }

private:
    std::vector<Rect> rects;
    std::vector<Box> boxes;
    std::vector<Sphere> spheres;
    double detail = 1;
    bool open = false;
};

// Albedo of a surface with its own seed at texture coordinates (u, v) in metres.
Vec3 surfaceTexture(uint64_t seed, double u, double v);

uint64_t mix64(uint64_t x);

}  // namespace scenegen
