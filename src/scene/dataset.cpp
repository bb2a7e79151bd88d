/*
 * Turns a COLMAP model and its images folder into views ready for training, all expressed in one
 * recentred and rescaled world frame. Loading first checks the cameras, then derives the frame
 * from their centres and moves the sparse points into it, and only then starts worker threads that
 * build one view per image. The workers share a decode budget and a counter that hands out image
 * indices, and each writes its result to the slots of its own index. After the join, results are
 * read in model order, so errors, warnings and the split between training and held-out views do
 * not depend on thread timing.
 */
#include "scene/dataset.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "base/cancelled.h"
#include "scene/image_files.h"
#include "scene/image_resample.h"
#include "scene/model_search.h"

namespace vexa::gs {

namespace fs = std::filesystem;

namespace {

// The model's image names come from outside: only a relative name without
// ".." that names a regular file inside the images folder is read.
bool safeImagePath(const std::string& imagesDir, const std::string& name, fs::path& out) {
    // The name is tested part by part, so "a/../b.jpg" is refused although it would stay inside
    // the folder, while "cam1/b.jpg" passes. The error_code overload makes a missing file return
    // false instead of throwing.
    const fs::path rel(name);
    if (name.empty() || rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) return false;
    for (const fs::path& part : rel)
        if (part == "..") return false;
    out = fs::path(imagesDir) / rel;
    std::error_code ec;
    return fs::is_regular_file(fs::status(out, ec));
}

// Guards the arithmetic in prepareView, which divides by the camera's width and height and scales
// its focal lengths. The parameter count is tested before the parameters are used, and isfinite
// rejects NaN as well as infinity.
bool validCamera(const colmap::Camera& cam) {
    double fx, fy, cx, cy;
    if (cam.width == 0 || cam.height == 0) return false;
    if (static_cast<int>(cam.params.size()) < colmap::cameraModelParamCount(cam.model)) return false;
    if (!cam.focalAndCenter(fx, fy, cx, cy)) return false;
    return std::isfinite(fx) && std::isfinite(fy) && fx > 0 && fy > 0 && std::isfinite(cx) && std::isfinite(cy);
}

// The view of one image; null when the image cannot be read, and then
// `tooLarge` says whether it was for its size.
std::unique_ptr<TrainingView> prepareView(const colmap::Image& image, const colmap::Camera& camera,
                                          const std::string& imagesDir, const DatasetOptions& options,
                                          const WorldFrame& frame, DecodeBudget& budget,
                                          const std::atomic<bool>* cancel, bool& tooLarge) {
    fs::path file;
    if (!safeImagePath(imagesDir, image.name, file)) return nullptr;
    // The EXIF turn is not applied: the pixels stay as stored, and the shape test and intrinsics
    // below work on that layout.
    DecodedImage decoded = loadImageWithin(file.string(), false, budget, cancel);
    tooLarge = decoded.tooLarge;
    if (!decoded.image) return nullptr;
    // Only the picture is moved out. `decoded` lives until the function returns, and its hold
    // keeps the bytes reserved while the picture is undistorted and resized.
    ImageRGB img = std::move(*decoded.image);
    // A resized copy of the camera's image keeps its shape, to the rounding of
    // a pixel a side: a picture of another shape is not the camera's, and its
    // intrinsics scaled anyway would train nonsense.
    const double skew = std::fabs(double(img.height) * camera.width - double(img.width) * camera.height);
    // For a camera of 4000 x 3000 the limit is 7000: a picture of 1000 x 751 gives 4000 and
    // passes, one of 1000 x 752 gives 8000 and throws. The worker records the exception, and it
    // fails the whole load once the threads have joined.
    if (skew > double(camera.width) + double(camera.height))
        throw std::runtime_error("The image " + image.name + " is " + std::to_string(img.width) + " x " +
                                 std::to_string(img.height) + " pixels, not the shape of its camera in the COLMAP " +
                                 "model (" + std::to_string(camera.width) + " x " + std::to_string(camera.height) +
                                 "). The images folder does not belong to this model.");

    double fx, fy, cx, cy;
    camera.focalAndCenter(fx, fy, cx, cy);
    // The intrinsics refer to the camera's size in the model, so they are scaled to the picture
    // actually found. With a camera 4000 wide and a picture 1000 wide, sx is 0.25 and an fx of
    // 3200 becomes 800.
    const double sx = double(img.width) / double(camera.width);
    const double sy = double(img.height) / double(camera.height);
    fx *= sx;
    cx *= sx;
    fy *= sy;
    cy *= sy;

    double k1, k2, p1, p2;
    camera.distortion(k1, k2, p1, p2);
    // Undistortion needs the intrinsics at the picture's present size, so it comes after the
    // scaling above and before the size limit below. The coefficients act on normalised
    // coordinates and need no scaling themselves.
    if (k1 != 0 || k2 != 0 || p1 != 0 || p2 != 0)
        img =
            undistortImage(img, float(fx), float(fy), float(cx), float(cy), float(k1), float(k2), float(p1), float(p2));

    const int M = options.maxImageSize;
    const int L = std::max(img.width, img.height);
    if (M > 0 && M < L) {
        const double s = double(M) / double(L);
        // Each side is rounded by itself and kept at 1 or more, so a very thin picture does not
        // vanish.
        const int nw = static_cast<int>(std::max(1L, std::lround(img.width * s)));
        const int nh = static_cast<int>(std::max(1L, std::lround(img.height * s)));
        // The true ratio of each side is used rather than s, because rounding can make them
        // differ: 1000 x 333 limited to 500 becomes 500 x 167, so fy is scaled by 167/333 and not
        // by 0.5. This has to precede the resize, which replaces the old width and height.
        fx *= double(nw) / img.width;
        cx *= double(nw) / img.width;
        fy *= double(nh) / img.height;
        cy *= double(nh) / img.height;
        img = resizeImage(img, nw, nh);
    }

    double R[9];
    colmap::rotationMatrix(image, R);

    auto view = std::make_unique<TrainingView>();
    view->name = image.name;
    view->camera.width = img.width;
    view->camera.height = img.height;
    view->camera.fx = float(fx);
    view->camera.fy = float(fy);
    view->camera.cx = float(cx);
    view->camera.cy = float(cy);
    for (int i = 0; i < 9; ++i) view->camera.R[i] = float(R[i]);
    // A world point is X = unit * X' + origin, so R X + t becomes unit * (R X' + (R origin + t) /
    // unit), and the bracketed term is the new translation. With R the identity, origin x 100,
    // unit 2 and t x -98, the result is 1. The sum is taken in double because R origin and t can
    // be large and nearly cancel; only the small result is narrowed to float.
    for (int r = 0; r < 3; ++r) {
        double t = image.tvec[r];
        for (int a = 0; a < 3; ++a) t += R[3 * r + a] * frame.origin[a];
        view->camera.t[r] = float(t / frame.unit);
    }
    view->image = std::move(img);
    return view;
}

// The camera centre -R^T t of an image, in the world.
std::array<double, 3> cameraCentre(const colmap::Image& image) {
    double R[9];
    colmap::rotationMatrix(image, R);
    std::array<double, 3> c{};
    // R is row-major, so R[a], R[3 + a] and R[6 + a] form column a, which is row a of the
    // transpose.
    for (int a = 0; a < 3; ++a) c[a] = -(R[a] * image.tvec[0] + R[3 + a] * image.tvec[1] + R[6 + a] * image.tvec[2]);
    return c;
}

// The frame of the images' cameras (and for cameras at one point, of the
// sparse points' distance); a warning names each stray camera.
WorldFrame chooseFrame(const std::vector<const colmap::Image*>& images, Dataset& ds) {
    std::vector<std::array<double, 3>> centres;
    // Centres are pushed in the order of `images`, which lets the stray indices below pick the
    // image names.
    for (const colmap::Image* image : images) centres.push_back(cameraCentre(*image));
    const CameraSpread spread = cameraSpread(centres);
    for (size_t i : spread.strays)
        ds.warnings.push_back("The camera of " + images[i]->name +
                              " stands far away from all the others; its pose is probably wrong, so it does not "
                              "count towards the scene's size.");
    // The points must still be in the model's own units here, like the centres, so this runs
    // before movePoints.
    const double size = sceneSize(spread, contentDistance(spread, ds.points.positions));
    const WorldFrame frame = frameFor(spread.centre, size);
    for (int a = 0; a < 3; ++a) ds.center[a] = float((spread.centre[a] - frame.origin[a]) / frame.unit);
    // A size of zero gives no scale to work with, so the radius falls back to 1.
    ds.radius = size > 0 ? float(size / frame.unit) : 1.f;
    return frame;
}

void movePoints(colmap::Points& points, const WorldFrame& frame) {
    // Positions are a flat x, y, z list, so i % 3 picks the axis: index 4 is the y of the second
    // point.
    for (size_t i = 0; i < points.positions.size(); ++i)
        points.positions[i] = float((points.positions[i] - frame.origin[i % 3]) / frame.unit);
}

// The up direction (the training views' mean of -y) and the largest view.
void computeUpAndSize(Dataset& ds) {
    float upSum[3] = {0, 0, 0};
    // R maps world to camera, so its second row is the camera's y axis in world coordinates. That
    // axis points down in the picture, hence the minus sign.
    for (const auto& view : ds.train)
        for (int a = 0; a < 3; ++a) upSum[a] += -view->camera.R[3 + a];

    const float len = std::sqrt(upSum[0] * upSum[0] + upSum[1] * upSum[1] + upSum[2] * upSum[2]);
    // Views whose up directions cancel out leave no usable sum. Written as a negated comparison,
    // the test also catches NaN, and the default up is used in both cases.
    bool useDefault = !(len > 1e-20f);
    float up[3] = {0, -1, 0};
    if (!useDefault) {
        for (int a = 0; a < 3; ++a) up[a] = upSum[a] / len;
        const float l2 = std::sqrt(up[0] * up[0] + up[1] * up[1] + up[2] * up[2]);
        if (l2 < 0.5f) useDefault = true;
    }
    if (useDefault) up[0] = 0, up[1] = -1, up[2] = 0;
    for (int a = 0; a < 3; ++a) ds.up[a] = up[a];

    for (const auto* list : {&ds.train, &ds.heldOut})
        for (const auto& view : *list) {
            ds.maxWidth = std::max(ds.maxWidth, view->camera.width);
            ds.maxHeight = std::max(ds.maxHeight, view->camera.height);
        }
}

}  // namespace

std::unique_ptr<Dataset> Dataset::open(const std::string& path, const DatasetOptions& options,
                                       const std::function<void(int, int)>& progress, const std::atomic<bool>* cancel) {
    const std::string modelDir = colmap::findModelDir(path);
    if (modelDir.empty())
        throw std::runtime_error("No COLMAP model found in " + path +
                                 " (expected sparse/0/cameras.bin and images.bin).");
    // An images folder that was not found is not reported here; it shows up in load as images that
    // cannot be read.
    return load(modelDir, colmap::findImagesDir(path), options, progress, cancel);
}

std::unique_ptr<Dataset> Dataset::load(const std::string& modelDir, const std::string& imagesDir,
                                       const DatasetOptions& options, const std::function<void(int, int)>& progress,
                                       const std::atomic<bool>* cancel) {
    auto ds = std::make_unique<Dataset>();
    ds->modelDir = modelDir;
    ds->imagesDir = imagesDir;

    colmap::Model model = colmap::readModel(modelDir, true);
    // Points and warnings are moved out, but the images and cameras stay in `model`: the pointers
    // collected below refer to them, so it must outlive the workers.
    ds->points = std::move(model.points);
    ds->warnings = std::move(model.warnings);
    const std::string noImages = "The COLMAP model has no registered images.";
    if (model.images.empty()) throw std::runtime_error(noImages);

    std::vector<const colmap::Image*> images;
    for (const colmap::Image& img : model.images) {
        const auto it = model.cameras.find(img.cameraId);
        // Images without a known camera are dropped silently, which is why the workers'
        // cameras.at() lookup finds an entry for each remaining image.
        if (it == model.cameras.end()) continue;
        const colmap::Camera& cam = it->second;
        if (!cam.canUndistort())
            throw std::runtime_error(std::string("Camera model ") + colmap::cameraModelName(cam.model) +
                                     " cannot be trained directly. Run COLMAP's image_undistorter "
                                     "first (the Camera Solve stage does this).");
        if (!validCamera(cam))
            throw std::runtime_error("Camera " + std::to_string(cam.id) +
                                     " of the COLMAP model has an invalid image size or focal "
                                     "length; the model is damaged.");
        images.push_back(&img);
    }
    if (images.empty()) throw std::runtime_error(noImages);
    const size_t n = images.size();
    // The order matters: the frame is chosen from unmoved points, and it must be final before the
    // workers start, since they read it without a lock.
    ds->frame = chooseFrame(images, *ds);
    movePoints(ds->points, ds->frame);

    std::vector<std::unique_ptr<TrainingView>> slots(n);
    // Of char and not bool, because vector<bool> packs its elements into shared words and threads
    // writing neighbouring entries would race.
    std::vector<char> tooLarge(n, 0);
    DecodeBudget budget(options.decodeMemory);
    std::atomic<uint64_t> next{0};
    std::atomic<int> finished{0};
    // The error of the first image in model order, whichever thread met it first.
    std::vector<std::string> errors(n);

    auto worker = [&] {
        while (true) {
            // The atomic increment gives each index to exactly one worker, so the per-image slots
            // need no mutex.
            const uint64_t i = next.fetch_add(1);
            if (i >= n) return;
            if (cancel && cancel->load()) return;
            const colmap::Image& img = *images[i];
            try {
                bool large = false;
                slots[i] = prepareView(img, model.cameras.at(img.cameraId), imagesDir, options, ds->frame, budget,
                                       cancel, large);
                tooLarge[i] = large;
            } catch (const std::bad_alloc&) {
                tooLarge[i] = 1;  // out of memory while working on it: skipped like an image too large
            } catch (const std::exception& e) {
                errors[i] = e.what();
            }
            // Failed images count too, so the total is still reached. The callback runs on the
            // worker threads, possibly several at once, and its counts may arrive out of order.
            const int done = finished.fetch_add(1) + 1;
            if (progress) progress(done, static_cast<int>(n));
        }
    };
    // hardware_concurrency() may return 0 when the number is unknown; one thread is then used.
    const unsigned threads = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
    for (std::thread& t : pool) t.join();

    // Tested before the results, because a cancelled run leaves empty slots that would otherwise
    // be reported as unreadable images.
    if (cancel && cancel->load()) throw CancelledAs<>();
    for (const std::string& error : errors)
        if (!error.empty()) throw std::runtime_error(error);

    std::vector<std::string> skipped, large;
    for (size_t i = 0; i < n; ++i) {
        if (!slots[i]) {
            (tooLarge[i] ? large : skipped).push_back(images[i]->name);
            continue;
        }
        // The index counts skipped images as well, so an unreadable one does not shift the split:
        // with testEvery 8, images 0, 8 and 16 are held out even if image 3 is missing.
        const bool held = options.holdOut && options.testEvery > 0 && i % size_t(options.testEvery) == 0;
        (held ? ds->heldOut : ds->train).push_back(std::move(slots[i]));
    }
    if (!skipped.empty())
        ds->warnings.push_back(std::to_string(skipped.size()) + " image(s) could not be read and were skipped (" +
                               skipped.front() + (skipped.size() > 1 ? ", ..." : "") + ").");
    if (!large.empty())
        ds->warnings.push_back(std::to_string(large.size()) + " image(s) are " + tooLargeToDecode() +
                               " and were skipped (" + large.front() + (large.size() > 1 ? ", ..." : "") + ").");
    if (ds->train.empty()) {
        // A test interval of 1, for instance, holds out every image.
        if (!ds->heldOut.empty())
            throw std::runtime_error("Every readable image is held out for evaluation (test interval " +
                                     std::to_string(options.testEvery) +
                                     "), so none is left to train on. Turn evaluation off or raise the test interval.");
        throw std::runtime_error("None of the dataset's images could be read from " + imagesDir);
    }

    // Needs the final lists: the up direction comes from the training views, the largest size from
    // both.
    computeUpAndSize(*ds);
    return ds;
}

size_t Dataset::memoryBytes() const {
    size_t bytes = 0;
    // Pixels are three one-byte samples, so the element count is the byte count: a 1600 x 1200
    // view adds 5,760,000.
    for (const auto* list : {&train, &heldOut})
        for (const auto& view : *list) bytes += view->image.pixels.size();
    return bytes;
}

}  // namespace vexa::gs
