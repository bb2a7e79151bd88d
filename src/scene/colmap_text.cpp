// COLMAP's text model files.
#include <fstream>
#include <locale>
#include <sstream>
#include <stdexcept>

#include "base/regular_file.h"
#include "scene/colmap_model.h"
#include "scene/text_number.h"

namespace vexa::gs::colmap {

namespace fs = std::filesystem;

namespace {

std::ifstream openText(const fs::path& path) {
    if (isSpecialFile(path.string())) throw std::runtime_error("Cannot open " + path.string() + ": not a regular file");
    std::ifstream in(path);
    if (!in.is_open()) throw std::runtime_error("Cannot open " + path.string());
    return in;
}

void stripCarriageReturn(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

// The classic locale fixes the decimal point as a dot. Under a global locale that uses a comma,
// 1.5 would be read as 1 and the rest left behind.
std::istringstream lineStream(const std::string& line) {
    std::istringstream s(line);
    s.imbue(std::locale::classic());
    return s;
}

}  // namespace

std::vector<std::string> readDataLines(const fs::path& path) {
    std::ifstream in = openText(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        stripCarriageReturn(line);
        if (line.empty() || line[0] == '#') continue;
        lines.push_back(std::move(line));
    }
    return lines;
}

std::map<uint32_t, Camera> readCamerasText(const fs::path& path) {
    std::map<uint32_t, Camera> cameras;
    for (const std::string& line : readDataLines(path)) {
        std::istringstream s = lineStream(line);
        Camera cam;
        std::string name;
        int64_t width = 0, height = 0;
        s >> cam.id >> name >> width >> height;
        // A negative size wraps to a huge unsigned value, which checkCameraSize then rejects.
        cam.width = static_cast<uint64_t>(width);
        cam.height = static_cast<uint64_t>(height);
        cam.model = cameraModelFromName(name);
        if (cam.model < 0) throw std::runtime_error("Unknown COLMAP camera model " + name + " in " + path.string());
        checkCameraSize(cam, path);
        // Numbers are taken until the line ends or something else appears; the count check below
        // catches both too few and too many.
        double p;
        while (s >> p) cam.params.push_back(p);
        const int needed = cameraModelParamCount(cam.model);
        // Known models need at least three parameters, so a line that already failed at its width
        // or height has none and is refused here.
        if (cam.params.size() != static_cast<size_t>(needed))
            throw std::runtime_error("Camera " + std::to_string(cam.id) + " in " + path.string() + " has " +
                                     std::to_string(cam.params.size()) + " parameter(s), but model " + name +
                                     " needs " + std::to_string(needed) + ".");
        cameras[cam.id] = std::move(cam);
    }
    return cameras;
}

// Does not use readDataLines, because an image takes two lines and the second, its list of 2D
// points, is blank when there are none. Dropping blank lines would shift the pairing and parse a
// point list as an image.
std::vector<Image> readImagesText(const fs::path& path) {
    std::ifstream in = openText(path);
    std::vector<std::string> entries;
    std::string line;
    while (std::getline(in, line)) {
        stripCarriageReturn(line);
        if (!line.empty() && line[0] == '#') continue;
        if (line.empty() && entries.empty()) continue;  // blank lines before the first record
        entries.push_back(std::move(line));
    }

    std::vector<Image> images;
    // Even entries describe the images: with 6 entries, 0, 2 and 4 are parsed and the point lists
    // 1, 3 and 5 are ignored.
    for (size_t e = 0; e < entries.size(); e += 2) {
        std::istringstream s = lineStream(entries[e]);
        Image img;
        s >> img.id;
        for (double& q : img.qvec) readNumber(s, q);
        for (double& t : img.tvec) readNumber(s, t);
        s >> img.cameraId;
        // An entry that does not parse is passed over, and the step of two still lands on the next
        // image.
        if (!s) continue;
        // The name is the whole remainder of the line, so it may contain spaces; only blanks
        // before it are cut.
        std::string rest;
        std::getline(s, rest);
        const size_t start = rest.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        img.name = rest.substr(start);
        images.push_back(std::move(img));
    }
    return images;
}

Points readPoints3DText(const fs::path& path) {
    Points points;
    for (const std::string& line : readDataLines(path)) {
        std::istringstream s = lineStream(line);
        uint64_t id;
        double x, y, z;
        long long r, g, b;
        s >> id;
        readNumber(s, x);
        readNumber(s, y);
        readNumber(s, z);
        // A stream that has failed stays failed, so this one test also covers the id and leaves
        // the line out before its values are used. Whatever follows the colour, such as error and
        // track, is not read.
        if (!(s >> r >> g >> b)) continue;
        const float position[3] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
        const uint8_t colour[3] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
        addPoint(points, position, colour);
    }
    return points;
}

}  // namespace vexa::gs::colmap
