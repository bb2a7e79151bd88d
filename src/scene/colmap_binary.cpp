// COLMAP's binary model files. Declared counts come from outside: they are
// never trusted beyond what the rest of the file can hold.
#include <cstring>
#include <fstream>
#include <new>
#include <stdexcept>
#include <system_error>

#include "base/atomic_file.h"
#include "base/regular_file.h"
#include "scene/colmap_model.h"

namespace vexa::gs::colmap {

namespace fs = std::filesystem;

namespace {

// Little-endian reader over one file that knows how many bytes remain.
class BinaryReader {
public:
    // Special files are refused before opening, since opening a pipe can block and the length is
    // found by seeking. The length is measured once here; a failed tellg gives -1, which counts as
    // size 0.
    explicit BinaryReader(const fs::path& path) : path_(path.string()) {
        if (isSpecialFile(path_)) throw std::runtime_error("Cannot open " + path_ + ": not a regular file");
        in_.open(path, std::ios::binary);
        if (!in_.is_open()) throw std::runtime_error("Cannot open " + path_);
        in_.seekg(0, std::ios::end);
        const std::streamoff end = in_.tellg();
        size_ = end > 0 ? static_cast<uint64_t>(end) : 0;
        in_.seekg(0, std::ios::beg);
    }

    // Copies sizeof(T) bytes straight into the value, so T must have exactly the width of the
    // field in the file. A short read throws, so no caller sees a partly filled value.
    template <typename T>
    T read() {
        T value;
        if (!in_.read(reinterpret_cast<char*>(&value), sizeof(T))) truncated();
        pos_ += sizeof(T);
        return value;
    }

    // Names are stored with a closing zero byte and no length, so they are read byte by byte;
    // reaching the end of the file before the zero throws.
    std::string readName() {
        std::string name;
        char c;
        while (true) {
            if (!in_.get(c)) truncated();
            ++pos_;
            if (c == '\0') return name;
            name.push_back(c);
        }
    }

    // Passes over `count` records of `size` bytes. A block running past the
    // end leaves the reader at the end; the next read then fails.
    void skip(uint64_t count, uint64_t size) {
        // Dividing first keeps count * size from overflowing. With 100 bytes left and 24-byte
        // records, 100 / 24 is 4: a count of 4 moves 96 bytes, a count of 5 moves all 100.
        const uint64_t left = remaining();
        const uint64_t step = (size != 0 && count > left / size) ? left : count * size;
        in_.seekg(static_cast<std::streamoff>(step), std::ios::cur);
        pos_ += step;
    }

    // The comparison keeps the unsigned subtraction from wrapping round to a huge number.
    uint64_t remaining() const { return pos_ < size_ ? size_ - pos_ : 0; }

    // How many records of at least `minSize` bytes can still follow.
    uint64_t capCount(uint64_t declared, uint64_t minSize) const { return std::min(declared, remaining() / minSize); }

    [[noreturn]] void truncated() const { throw std::runtime_error("Truncated COLMAP file: " + path_); }

    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::ifstream in_;
    uint64_t size_ = 0;
    // Must advance with every read and skip, because remaining, and through it skip and capCount,
    // depend on it.
    uint64_t pos_ = 0;
};

// Smallest possible records: an image with an empty name and no 2D points,
// a point with an empty track, a camera with no parameters.
constexpr uint64_t kMinImageRecord = 4 + 32 + 24 + 4 + 1 + 8;
// This comes to 51 bytes, so with 510 bytes left capCount allows at most 10 points, whatever the
// file declares.
constexpr uint64_t kMinPointRecord = 8 + 24 + 3 + 8 + 8;

// Writes the value's bytes as they lie in memory, so the type named at the call sets the field
// width: put<uint64_t>(out, 0) writes eight bytes, where a deduced int would usually write four.
template <typename T>
void put(std::ostream& out, const T& value) {
    out.write(reinterpret_cast<const char*>(&value), sizeof(T));
}

// Runs a reader so that only its own sentences escape: an allocation failure
// on a hostile count reads as a damaged file.
template <typename F>
auto guarded(const fs::path& path, F&& body) -> decltype(body()) {
    // A runtime_error from the readers already names the file and passes through unchanged.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        throw std::runtime_error("Truncated COLMAP file: " + path.string());
    } catch (const std::length_error&) {
        throw std::runtime_error("Truncated COLMAP file: " + path.string());
    }
}

}  // namespace

std::map<uint32_t, Camera> readCamerasBinary(const fs::path& path) {
    return guarded(path, [&] {
        BinaryReader in(path);
        std::map<uint32_t, Camera> cameras;
        const uint64_t count = in.read<uint64_t>();
        for (uint64_t i = 0; i < count; ++i) {
            Camera cam;
            cam.id = in.read<uint32_t>();
            cam.model = in.read<int32_t>();
            cam.width = in.read<uint64_t>();
            cam.height = in.read<uint64_t>();
            // The file stores no parameter count; it follows from the model id. An unknown model
            // has to stop the read, because the start of the next camera could not be found.
            const int n = cameraModelParamCount(cam.model);
            if (n < 0)
                throw std::runtime_error("Unknown COLMAP camera model id " + std::to_string(cam.model) + " in " +
                                         in.path());
            checkCameraSize(cam, path);
            cam.params.resize(static_cast<size_t>(n));
            for (double& p : cam.params) p = in.read<double>();
            // A repeated camera id replaces the earlier camera.
            cameras[cam.id] = std::move(cam);
        }
        return cameras;
    });
}

std::vector<Image> readImagesBinary(const fs::path& path) {
    return guarded(path, [&] {
        BinaryReader in(path);
        const uint64_t count = in.read<uint64_t>();
        std::vector<Image> images;
        // Only the reservation is capped. The loop still runs to the declared count, so a count
        // beyond what the file holds ends in a truncation error and not in a short list.
        images.reserve(in.capCount(count, kMinImageRecord));
        for (uint64_t i = 0; i < count; ++i) {
            Image img;
            img.id = in.read<uint32_t>();
            for (double& q : img.qvec) q = in.read<double>();
            for (double& t : img.tvec) t = in.read<double>();
            img.cameraId = in.read<uint32_t>();
            img.name = in.readName();
            const uint64_t points2D = in.read<uint64_t>();
            // The 2D points are not kept, but their 24 bytes each (two doubles and a 64-bit point
            // id) must be passed over to reach the next image.
            in.skip(points2D, 24);
            images.push_back(std::move(img));
        }
        return images;
    });
}

Points readPoints3DBinary(const fs::path& path) {
    return guarded(path, [&] {
        BinaryReader in(path);
        const uint64_t count = in.read<uint64_t>();
        Points points;
        const uint64_t cap = in.capCount(count, kMinPointRecord);
        points.positions.reserve(cap * 3);
        points.colors.reserve(cap * 3);
        for (uint64_t i = 0; i < count; ++i) {
            in.read<uint64_t>();  // point id
            float position[3];
            uint8_t colour[3];
            // Stored as double but kept as float; addPoint tests the narrowed value.
            for (float& p : position) p = static_cast<float>(in.read<double>());
            for (uint8_t& c : colour) c = in.read<uint8_t>();
            addPoint(points, position, colour);
            in.read<double>();  // reprojection error
            const uint64_t track = in.read<uint64_t>();
            // A track entry is 8 bytes, an image id and a 2D point index; passing over them leaves
            // the reader at the next point's id.
            in.skip(track, 8);
        }
        return points;
    });
}

// Writes the record layout the readers above expect. The model holds no 2D points, point ids,
// errors or tracks, so a model that is read and written back loses them.
void writeModelBinary(const std::string& folder, const Model& model) {
    const fs::path dir(folder);
    fs::create_directories(dir);

    writeFileAtomically((dir / "cameras.bin").string(), [&](std::ostream& out) {
        put<uint64_t>(out, model.cameras.size());
        for (const auto& [key, cam] : model.cameras) {
            put<uint32_t>(out, cam.id);
            put<int32_t>(out, cam.model);
            put<uint64_t>(out, cam.width);
            put<uint64_t>(out, cam.height);
            // No count is written, so params must have exactly the model's number of entries, or
            // the cameras after it would be read from the wrong offset.
            for (double p : cam.params) put<double>(out, p);
        }
    });

    writeFileAtomically((dir / "images.bin").string(), [&](std::ostream& out) {
        put<uint64_t>(out, model.images.size());
        for (const Image& img : model.images) {
            put<uint32_t>(out, img.id);
            for (double q : img.qvec) put<double>(out, q);
            for (double t : img.tvec) put<double>(out, t);
            put<uint32_t>(out, img.cameraId);
            // The + 1 writes the terminating zero that readName looks for.
            out.write(img.name.c_str(), static_cast<std::streamsize>(img.name.size() + 1));
            // With no 2D points following, an image record takes 73 bytes plus the length of its
            // name.
            put<uint64_t>(out, 0);
        }
    });

    writeFileAtomically((dir / "points3D.bin").string(), [&](std::ostream& out) {
        const Points& pts = model.points;
        const uint64_t n = pts.positions.size() / 3;
        put<uint64_t>(out, n);
        for (uint64_t i = 0; i < n; ++i) {
            // Points carry no id in memory, so they are numbered afresh from 1.
            put<uint64_t>(out, i + 1);
            for (int a = 0; a < 3; ++a) put<double>(out, pts.positions[3 * i + a]);
            // Colours may be fewer than positions: with 2 points and 3 colour bytes, the second
            // point is written black.
            for (int c = 0; c < 3; ++c) put<uint8_t>(out, 3 * i + c < pts.colors.size() ? pts.colors[3 * i + c] : 0);
            put<double>(out, 0.0);
            put<uint64_t>(out, 0);
        }
    });
}

}  // namespace vexa::gs::colmap
