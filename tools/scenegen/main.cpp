// scenegen: renders the synthetic room from a ring of cameras and writes
//   <out>/images/view_NNN.jpg
//   <out>/sparse/0/cameras.txt   (one PINHOLE camera)
//   <out>/sparse/0/images.txt    (the true world-to-camera poses)
//   <out>/sparse/0/points3D.txt  (surface points with colours and tracks)
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "scene.h"
#include "scene/image_files.h"

namespace fs = std::filesystem;
using scenegen::Vec3;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Filled by parseOptions; a field keeps its default unless its option is given. After parsing,
// `out` may be empty only when `help` is set.
struct Options {
    std::string out;
    int views = 24;
    int width = 320;
    int height = 240;
    uint64_t seed = 1;
    bool open = false;
    double panorama = -1;  // the rig's jitter in metres; below 0: the ring
    bool help = false;
};

// A camera pose that maps a world point X to R·X + t. setPose fills all three fields together: t
// is -R·position, and position is kept as the origin for rays.
struct View {
    double R[9];  // world to camera, rows: right, down, forward
    Vec3 position;
    double t[3];
};

// One camera model shared by all the views. The focal length f is in pixels and serves both axes,
// so pixels are square.
struct Intrinsics {
    int width, height;
    double f, cx, cy;
};

// `view` counts from 0 here; writeModel adds 1 to make the IMAGE_ID. x and y are in pixels, with
// (0, 0) at the outer corner of the first pixel.
struct Observation {
    int view;
    double x, y;
};

// A track has at most one entry per view, in rising view order, and samplePoints keeps a point
// only if its track has two or more.
struct Point {
    Vec3 position;
    uint8_t rgb[3];
    std::vector<Observation> track;
};

const char* kUsage =
    "usage: scenegen <output folder> [--views N] [--size WxH] [--seed S] [--open] [--panorama JITTER]\n"
    "       scenegen --help\n"
    "Renders a textured synthetic room from a ring of N cameras (default 24, 320x240, seed 1)\n"
    "and writes images/ and a COLMAP text model with the true poses in sparse/0/.\n"
    "--open leaves out the walls and ceiling: the furniture stands on the floor under a sky.\n"
    "--panorama puts the cameras at one point (each moved up to JITTER metres from it), turned\n"
    "360/N degrees apart and 90 degrees wide, as a tripod panorama or a 360-degree rig.\n"
    "The texture detail grows with the image width (smaller images get coarser textures);\n"
    "COLMAP solves captures of 320x240 and larger from the images alone.\n";

// Accepts a whole decimal number from lo to hi, both included. An overflowing number is clamped by
// strtol to the limits of long, which lie outside the ranges used here, so it is rejected as well.
long parseNumber(const std::string& text, const char* what, long lo, long hi) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // `end` stops at the first character that is no digit, so "12a" fails on the 'a'. The empty
    // text needs its own test because there `end` also points at the terminator.
    if (text.empty() || *end != '\0' || value < lo || value > hi)
        throw std::invalid_argument(std::string("Invalid ") + what + ": " + text);
    return value;
}

// Reads the arguments from left to right, and a repeated option overrides its earlier value. Any
// mistake throws std::invalid_argument, which main turns into the usage text and exit code 2.
Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the value of the current option. It advances the loop's own
        // `i`, so the loop doesn't read the value again as an option or folder. Call it once per
        // option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument("Missing value after " + arg);
            return argv[++i];
        };
        if (arg == "--help") {
            o.help = true;
            // Returns before the folder check below, so --help works without an output folder.
            return o;
        }
        if (arg == "--views") {
            o.views = static_cast<int>(parseNumber(value(), "view count", 2, 1000));
        } else if (arg == "--size") {
            const std::string v = value();
            // Splits at the first 'x': "640x480" gives "640" and "480". In "320x240x2" the height
            // text becomes "240x2", which parseNumber rejects.
            const size_t x = v.find('x');
            if (x == std::string::npos) throw std::invalid_argument("Invalid size (want WxH): " + v);
            o.width = static_cast<int>(parseNumber(v.substr(0, x), "width", 16, 8192));
            o.height = static_cast<int>(parseNumber(v.substr(x + 1), "height", 16, 8192));
        } else if (arg == "--seed") {
            const std::string v = value();
            char* end = nullptr;
            o.seed = std::strtoull(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0') throw std::invalid_argument("Invalid seed: " + v);
        } else if (arg == "--open") {
            o.open = true;
        } else if (arg == "--panorama") {
            const std::string v = value();
            char* end = nullptr;
            o.panorama = std::strtod(v.c_str(), &end);
            // The range test is written as a negated "inside" so that NaN, which strtod accepts
            // and which fails every comparison, is refused too.
            if (v.empty() || *end != '\0' || !(o.panorama >= 0 && o.panorama <= 0.1))
                throw std::invalid_argument("Invalid jitter (0 to 0.1 metres): " + v);
        } else if (!arg.empty() && arg[0] == '-') {
            throw std::invalid_argument("Unknown option " + arg);
        } else if (o.out.empty()) {
            o.out = arg;
        } else {
            throw std::invalid_argument("More than one output folder given");
        }
    }
    if (o.out.empty()) throw std::invalid_argument("No output folder given");
    return o;
}

// Advances the state and returns a number in [0, 1). The shift keeps the top 53 bits, as many as a
// double holds exactly, and the factor is 2 to the power -53, so 1 is never reached.
double unitDraw(uint64_t& state) {
    state = scenegen::mix64(state);
    return static_cast<double>(state >> 11) * (1.0 / 9007199254740992.0);
}

// Builds the rotation from the viewing direction and the world's up axis. The direction must not
// be vertical: the cross product would then be zero and leave no usable right vector.
void setPose(View& v, Vec3 pos, Vec3 target) {
    const Vec3 forward = scenegen::normalize(target - pos);
    const Vec3 right = scenegen::normalize(scenegen::cross(forward, {0, 1, 0}));
    // forward and right are perpendicular unit vectors, so their product already has unit length.
    // The order of the factors makes it point down, as image y does.
    const Vec3 down = scenegen::cross(forward, right);
    const Vec3 rows[3] = {right, down, forward};
    for (int r = 0; r < 3; ++r) {
        v.R[3 * r] = rows[r].x, v.R[3 * r + 1] = rows[r].y, v.R[3 * r + 2] = rows[r].z;
        // Makes the camera's own position map to the origin: R·pos + t = 0.
        v.t[r] = -scenegen::dot(rows[r], pos);
    }
    v.position = pos;
}

// Cameras at one point of the room, each moved up to `jitter` from it,
// turned evenly about the vertical and looking a little down.
std::vector<View> panoramaViews(const Options& o) {
    // The added constant differs from the one in makeViews, so the two kinds of rig draw different
    // jitter from the same seed.
    uint64_t rng = o.seed * 0x2545F4914F6CDD1Dull + 29;
    const Vec3 rig{1.5, 1.4, 1.0};
    std::vector<View> views(o.views);
    for (int i = 0; i < o.views; ++i) {
        // The members of a braced list are evaluated from left to right, so the three draws always
        // land on the same axes and a seed gives the same rig with any compiler.
        const Vec3 shift{unitDraw(rng) - 0.5, unitDraw(rng) - 0.5, unitDraw(rng) - 0.5};
        // Each shift component lies in [-0.5, 0.5), so doubling the jitter gives up to ±JITTER per
        // axis: 0.05 moves a camera by at most 5 cm along x, y and z.
        const Vec3 pos = rig + shift * (2 * o.panorama);
        const double yaw = 2 * kPi * i / o.views;
        // The target is relative to the shifted position, so jitter moves a camera without turning
        // it. A drop of 0.3 over a horizontal distance of 1 tilts the view down by about 17
        // degrees.
        setPose(views[i], pos, pos + Vec3{std::cos(yaw), -0.3, std::sin(yaw)});
    }
    return views;
}

// Cameras on a jittered ring at two alternating heights, looking at the middle.
std::vector<View> makeViews(const Options& o, const scenegen::Scene& scene) {
    if (o.panorama >= 0) return panoramaViews(o);
    uint64_t rng = o.seed * 0x2545F4914F6CDD1Dull + 17;
    std::vector<View> views(o.views);
    for (int i = 0; i < o.views; ++i) {
        // The jitter is at most ±0.04 radians, about 2.3 degrees; the default 24 views are 15
        // degrees apart, so they keep their order around the ring.
        const double angle = 2 * kPi * i / o.views + (unitDraw(rng) - 0.5) * 0.08;
        const double radius = 2.3 + (unitDraw(rng) - 0.5) * 0.3;
        // Even views sit at 1.20 to 1.30 metres and odd ones at 1.60 to 1.70, so neighbours also
        // differ in height.
        const double height = (i % 2 == 0 ? 1.25 : 1.65) + (unitDraw(rng) - 0.5) * 0.1;
        const Vec3 pos{std::cos(angle) * radius, height, std::sin(angle) * radius};
        const Vec3 target =
            scene.focus() + Vec3{(unitDraw(rng) - 0.5) * 0.3, (unitDraw(rng) - 0.5) * 0.2, (unitDraw(rng) - 0.5) * 0.3};
        setPose(views[i], pos, target);
    }
    return views;
}

// The inverse of project: turns a pixel position into a world direction. The result has unit
// length, as Scene::trace requires, so hit distances come out in metres.
Vec3 rayDirection(const View& v, const Intrinsics& k, double px, double py) {
    const double x = (px - k.cx) / k.f, y = (py - k.cy) / k.f;
    // Camera to world is the transpose of R.
    return scenegen::normalize(
        {v.R[0] * x + v.R[3] * y + v.R[6], v.R[1] * x + v.R[4] * y + v.R[7], v.R[2] * x + v.R[5] * y + v.R[8]});
}

// Returns whether p falls inside the image of view v. When p is too close or behind the camera, x
// and y are left unset, so use them only after a true result.
bool project(const View& v, const Intrinsics& k, Vec3 p, double& x, double& y) {
    const double c[3] = {v.R[0] * p.x + v.R[1] * p.y + v.R[2] * p.z + v.t[0],
                         v.R[3] * p.x + v.R[4] * p.y + v.R[5] * p.z + v.t[1],
                         v.R[6] * p.x + v.R[7] * p.y + v.R[8] * p.z + v.t[2]};
    // Depth along the viewing axis. The limit of 5 cm rejects points behind the camera and keeps
    // the divisions below away from zero.
    if (c[2] < 0.05) return false;
    x = k.f * c[0] / c[2] + k.cx;
    y = k.f * c[1] / c[2] + k.cy;
    // The right and bottom edges are excluded: with a width of 320, x = 319.9 is inside and x =
    // 320 is not.
    return x >= 0 && y >= 0 && x < k.width && y < k.height;
}

// Clamps first because the texture grain can lift a shaded colour above 1, which would wrap around
// in a byte. 0.5 becomes 127.5 and rounds to 128.
uint8_t toByte(double value) { return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0)); }

// 3 × 3 supersampled render; pixel (i, j) covers [i, i + 1) × [j, j + 1).
vexa::gs::ImageRGB render(const scenegen::Scene& scene, const View& v, const Intrinsics& k) {
    vexa::gs::ImageRGB image;
    image.width = k.width;
    image.height = k.height;
    image.pixels.resize(static_cast<size_t>(k.width) * k.height * 3);
    // Hands out the rows. Each fetch gives a different row, so threads never write the same
    // pixels, and the image does not depend on the number of threads or their timing.
    std::atomic<int> nextRow{0};
    auto worker = [&] {
        // A thread that finishes early just takes the next row, which balances cheap and costly
        // rows. Once the counter has reached the height, each worker stops at its next fetch.
        for (int y = nextRow++; y < k.height; y = nextRow++)
            for (int x = 0; x < k.width; ++x) {
                Vec3 sum;
                for (int sy = 0; sy < 3; ++sy)
                    for (int sx = 0; sx < 3; ++sx) {
                        scenegen::Hit hit;
                        // The nine samples lie at 1/6, 1/2 and 5/6 of the pixel in each direction,
                        // evenly spaced and symmetric about its centre.
                        const Vec3 dir = rayDirection(v, k, x + (sx + 0.5) / 3, y + (sy + 0.5) / 3);
                        sum = sum + (scene.trace(v.position, dir, hit) ? hit.color : scene.background(dir));
                    }
                uint8_t* px = &image.pixels[(static_cast<size_t>(y) * k.width + x) * 3];
                px[0] = toByte(sum.x / 9), px[1] = toByte(sum.y / 9), px[2] = toByte(sum.z / 9);
            }
    };
    // hardware_concurrency may return 0 when the count is unknown; at least one worker is needed
    // to fill the image.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
    // The workers hold references to this function's locals, so all must have finished before the
    // image is returned.
    for (std::thread& t : pool) t.join();
    return image;
}

// Surface points seen from random pixels of every view, with their tracks:
// every view that sees the point unoccluded observes it. Points seen by fewer
// than two views are dropped, as a reconstruction would.
std::vector<Point> samplePoints(const scenegen::Scene& scene, const std::vector<View>& views, const Intrinsics& k,
                                uint64_t seed) {
    // Upper limit per view: 24 views give at most 4800 points. Each candidate is tested against
    // all views, so the cost grows with the square of the view count.
    const int perView = 200;
    uint64_t rng = seed * 0x9E3779B97F4A7C15ull + 3;
    std::vector<Point> points;
    for (size_t i = 0; i < views.size(); ++i)
        for (int s = 0; s < perView; ++s) {
            const double px = unitDraw(rng) * k.width, py = unitDraw(rng) * k.height;
            scenegen::Hit hit;
            // A ray can miss everything, for example into the sky of an open scene. The sample is
            // skipped and not drawn again.
            if (!scene.trace(views[i].position, rayDirection(views[i], k, px, py), hit)) continue;
            Point p;
            p.position = hit.point;
            // Shading depends on the surface normal and fixed lights and not on the viewer, so the
            // colour from this one view holds for the whole track.
            p.rgb[0] = toByte(hit.color.x), p.rgb[1] = toByte(hit.color.y), p.rgb[2] = toByte(hit.color.z);
            // The view that produced the point goes through the same tests as the others, so its
            // observation is computed in the same way.
            for (size_t j = 0; j < views.size(); ++j) {
                double x, y;
                if (!project(views[j], k, p.position, x, y)) continue;
                const Vec3 toPoint = p.position - views[j].position;
                const double dist = std::sqrt(scenegen::dot(toPoint, toPoint));
                scenegen::Hit seen;
                // The division gives trace its unit direction. dist cannot be zero, because
                // project accepted only points at least 5 cm in front of the camera.
                if (!scene.trace(views[j].position, toPoint * (1.0 / dist), seen)) continue;
                // The ray must end at the point itself; a nearer hit means something hides it. The
                // tolerance absorbs rounding and grows with distance: about 0.3 mm at 3 metres.
                if (std::abs(seen.distance - dist) > 1e-4 * dist + 1e-6) continue;
                p.track.push_back({static_cast<int>(j), x, y});
            }
            if (p.track.size() >= 2) points.push_back(std::move(p));
        }
    return points;
}

// The unit quaternion (w, x, y, z) of a rotation matrix.
void toQuaternion(const double R[9], double q[4]) {
    // The trace equals 4w² - 1, and each diagonal element gives a similar formula for x, y or z.
    // The branches choose a component that is well away from zero, because the other three are
    // divided by it. The identity has trace 3, so s = 4 and w = 1.
    const double trace = R[0] + R[4] + R[8];
    if (trace > 0) {
        const double s = std::sqrt(trace + 1.0) * 2;
        q[0] = 0.25 * s, q[1] = (R[7] - R[5]) / s, q[2] = (R[2] - R[6]) / s, q[3] = (R[3] - R[1]) / s;
    } else if (R[0] > R[4] && R[0] > R[8]) {
        const double s = std::sqrt(1.0 + R[0] - R[4] - R[8]) * 2;
        q[0] = (R[7] - R[5]) / s, q[1] = 0.25 * s, q[2] = (R[1] + R[3]) / s, q[3] = (R[2] + R[6]) / s;
    } else if (R[4] > R[8]) {
        const double s = std::sqrt(1.0 + R[4] - R[0] - R[8]) * 2;
        q[0] = (R[2] - R[6]) / s, q[1] = (R[1] + R[3]) / s, q[2] = 0.25 * s, q[3] = (R[5] + R[7]) / s;
    } else {
        const double s = std::sqrt(1.0 + R[8] - R[0] - R[4]) * 2;
        q[0] = (R[3] - R[1]) / s, q[1] = (R[2] + R[6]) / s, q[2] = (R[5] + R[7]) / s, q[3] = 0.25 * s;
    }
    // q and -q describe the same rotation; the one with w not negative is chosen so that the
    // output is unique in sign.
    if (q[0] < 0)
        for (int i = 0; i < 4; ++i) q[i] = -q[i];
}

// Used both for the image files and for the names in images.txt, which must match. At most 1000
// views are allowed, so the index never needs more than three digits.
std::string viewName(size_t i) {
    char name[32];
    std::snprintf(name, sizeof name, "view_%03zu.jpg", i);
    return name;
}

// Binary mode keeps "\n" line ends on every platform. The stream is closed before the check so
// that an error in the final flush is noticed as well as a failed open or write.
void writeText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw std::runtime_error("Could not write " + path.string());
}

// Builds the point and image texts in one pass over the points, because each refers to the other
// by index. IDs in the files start at 1, while POINT2D_IDX starts at 0.
void writeModel(const fs::path& folder, const std::vector<View>& views, const Intrinsics& k,
                const std::vector<Point>& points) {
    fs::create_directories(folder);
    char line[512];
    // f is written twice because PINHOLE has a separate focal length for each axis. 17 significant
    // digits let a reader restore the exact doubles.
    std::snprintf(line, sizeof line, "1 PINHOLE %d %d %.17g %.17g %.17g %.17g\n", k.width, k.height, k.f, k.f, k.cx,
                  k.cy);
    writeText(folder / "cameras.txt",
              "# Camera list with one line of data per camera:\n"
              "#   CAMERA_ID, MODEL, WIDTH, HEIGHT, PARAMS[]\n" +
                  std::string(line));

    // Per view, the 2D observations in point order; their index is POINT2D_IDX.
    std::vector<std::string> obsLines(views.size());
    std::vector<size_t> obsCount(views.size(), 0);
    std::string pointsText =
        "# 3D point list with one line of data per point:\n"
        "#   POINT3D_ID, X, Y, Z, R, G, B, ERROR, TRACK[] as (IMAGE_ID, POINT2D_IDX)\n";
    for (size_t p = 0; p < points.size(); ++p) {
        const Point& pt = points[p];
        std::snprintf(line, sizeof line, "%zu %.9g %.9g %.9g %d %d %d 0", p + 1, pt.position.x, pt.position.y,
                      pt.position.z, pt.rgb[0], pt.rgb[1], pt.rgb[2]);
        pointsText += line;
        for (const Observation& o : pt.track) {
            // The counter gives the position this observation takes in its view's line, so it must
            // rise exactly once for each entry appended to obsLines below. If the first point is
            // seen by views 0 and 2, its track reads "1 0 3 0".
            std::snprintf(line, sizeof line, " %d %zu", o.view + 1, obsCount[o.view]++);
            pointsText += line;
            std::snprintf(line, sizeof line, "%s%.6f %.6f %zu", obsLines[o.view].empty() ? "" : " ", o.x, o.y, p + 1);
            obsLines[o.view] += line;
        }
        pointsText += "\n";
    }
    std::string imagesText =
        "# Image list with two lines of data per image:\n"
        "#   IMAGE_ID, QW, QX, QY, QZ, TX, TY, TZ, CAMERA_ID, NAME\n"
        "#   POINTS2D[] as (X, Y, POINT3D_ID)\n";
    for (size_t i = 0; i < views.size(); ++i) {
        double q[4];
        toQuaternion(views[i].R, q);
        std::snprintf(line, sizeof line, "%zu %.17g %.17g %.17g %.17g %.17g %.17g %.17g 1 %s\n", i + 1, q[0], q[1],
                      q[2], q[3], views[i].t[0], views[i].t[1], views[i].t[2], viewName(i).c_str());
        imagesText += line;
        // A view without observations still gets its empty second line; the format has two lines
        // per image, and leaving one out would shift all that follow.
        imagesText += obsLines[i] + "\n";
    }
    writeText(folder / "images.txt", imagesText);
    writeText(folder / "points3D.txt", pointsText);
}

// Renders and saves one image at a time, so only one is in memory, then samples the points and
// writes the model from the same views and intrinsics. Failures are thrown to main, and files
// written before that stay on disk.
void run(const Options& o) {
    // Small captures (training tests) get coarser textures than the 320-pixel
    // detail; larger ones (camera solves) get finer ones.
    const scenegen::Scene scene(o.seed, std::pow(o.width / 320.0, 1.5), o.open);
    // A panorama's views are 90 degrees wide.
    const double f = o.panorama >= 0 ? 0.5 * o.width : 0.85 * o.width;
    // The principal point is the image centre. At 320 pixels wide f is 272, a view of about 61
    // degrees, or 160 for a panorama, where half the width over f is 1 and so each half spans 45
    // degrees.
    const Intrinsics k{o.width, o.height, f, 0.5 * o.width, 0.5 * o.height};
    const std::vector<View> views = makeViews(o, scene);
    const fs::path root(o.out);
    fs::create_directories(root / "images");
    for (size_t i = 0; i < views.size(); ++i) {
        const vexa::gs::ImageRGB image = render(scene, views[i], k);
        const fs::path file = root / "images" / viewName(i);
        if (!vexa::gs::saveJpeg(file.string(), image, 95)) throw std::runtime_error("Could not write " + file.string());
    }
    const std::vector<Point> points = samplePoints(scene, views, k, o.seed);
    writeModel(root / "sparse" / "0", views, k, points);
    std::printf("scenegen: %zu views of %dx%d and %zu points in %s\n", views.size(), o.width, o.height, points.size(),
                o.out.c_str());
}

}  // namespace

// Exit codes: 0 for success or --help, 1 when generating fails, 2 for wrong arguments. Only wrong
// arguments print the usage text to stderr.
int main(int argc, char** argv) {
    Options options;
    try {
        options = parseOptions(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scenegen: %s\n%s", e.what(), kUsage);
        return 2;
    }
    // Must come before run, since with --help the output folder may be empty.
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    try {
        run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scenegen: %s\n", e.what());
        return 1;
    }
    return 0;
}
