// Reading PLY files: splat PLYs and plain coloured point clouds. The header
// is untrusted: the declared vertex count is checked against what the file
// can hold before anything is allocated.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "base/regular_file.h"
#include "gs/spherical_harmonics.h"
#include "scene/ply.h"
#include "scene/splat_checks.h"
#include "scene/text_number.h"

namespace vexa::gs {

namespace {

// None marks a type name that typeOf does not know; parsePlyHeader refuses it, so the properties
// of a parsed header have a real kind.
enum class PlyType { None, I8, U8, I16, U16, I32, U32, F32, F64 };

// One column of a vertex row. The offset is the sum of the sizes declared before it: float x,
// float y, uchar red sit at 0, 4 and 8, and the row takes 9 bytes.
struct PlyProperty {
    std::string name;
    std::string type;
    uint64_t offset = 0;
    uint64_t size = 0;
    PlyType kind = PlyType::None;
};

struct PlyHeader {
    std::string format;
    uint64_t vertexCount = 0;
    std::vector<PlyProperty> properties;
    uint64_t rowBytes = 0;
    // Stays true unless another element was declared before the vertices. readPly needs it, since
    // it takes the bytes right after the header as vertex rows.
    bool vertexFirst = true;
    std::map<std::string, size_t> index;  // name -> position in properties (later wins)
    std::vector<std::string> repeated;    // names declared more than once, each once

    bool has(const std::string& name) const { return index.count(name) != 0; }
    // Position of a property in the row, or -1.
    long find(const std::string& name) const {
        const auto it = index.find(name);
        return it == index.end() ? -1 : static_cast<long>(it->second);
    }
};

// The current vertex row's values, one double per declared property.
struct PlyVertex {
    // Held by reference, so the header must outlive the vertex.
    const PlyHeader& header;
    std::vector<double> values;
    double value(const std::string& name) const {
        const long i = header.find(name);
        return i < 0 ? 0.0 : values[static_cast<size_t>(i)];
    }
    // Takes a position that find() gave earlier, so the row loop needs no lookup by name; -1
    // yields the caller's default.
    double at(long i, double absent) const { return i < 0 ? absent : values[static_cast<size_t>(i)]; }
};

PlyType typeOf(const std::string& t, uint64_t& size) {
    struct Entry {
        const char* a;
        const char* b;
        PlyType kind;
        uint64_t size;
    };
    static constexpr Entry kTypes[] = {{"char", "int8", PlyType::I8, 1},      {"uchar", "uint8", PlyType::U8, 1},
                                       {"short", "int16", PlyType::I16, 2},   {"ushort", "uint16", PlyType::U16, 2},
                                       {"int", "int32", PlyType::I32, 4},     {"uint", "uint32", PlyType::U32, 4},
                                       {"float", "float32", PlyType::F32, 4}, {"double", "float64", PlyType::F64, 8}};
    for (const Entry& e : kTypes)
        if (t == e.a || t == e.b) {
            size = e.size;
            return e.kind;
        }
    size = 0;
    return PlyType::None;
}

// Copies the bytes because a value may sit at an unaligned offset, such as a float after a uchar.
// They are taken in the machine's own byte order, so reading these files relies on a little-endian
// host.
template <typename T>
double load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return static_cast<double>(v);
}

double decode(PlyType kind, const uint8_t* p) {
    switch (kind) {
    case PlyType::I8: return load<int8_t>(p);
    case PlyType::U8: return load<uint8_t>(p);
    case PlyType::I16: return load<int16_t>(p);
    case PlyType::U16: return load<uint16_t>(p);
    case PlyType::I32: return load<int32_t>(p);
    case PlyType::U32: return load<uint32_t>(p);
    case PlyType::F32: return load<float>(p);
    case PlyType::F64: return load<double>(p);
    default: return 0.0;
    }
}

std::vector<std::string> tokens(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream s(line);
    std::string t;
    while (s >> t) out.push_back(std::move(t));
    return out;
}

// Reads line by line up to end_header and leaves the stream on the first byte of the body, where
// bytesLeft and the row loop carry on. Lines with other keywords, comments among them, match no
// branch and are passed over. Errors are thrown with the path in them.
PlyHeader parsePlyHeader(std::istream& in, const std::string& path) {
    std::string line;
    if (!std::getline(in, line) || line.size() < 3 || line.compare(0, 3, "ply") != 0)
        throw std::runtime_error(path + " is not a PLY file");

    PlyHeader h;
    std::string current;
    bool seenElement = false;
    while (true) {
        if (!std::getline(in, line)) throw std::runtime_error(path + " has no end_header");
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::vector<std::string> t = tokens(line);
        if (t.empty()) continue;
        if (t[0] == "format") {
            if (t.size() > 1) h.format = t[1];
        } else if (t[0] == "element") {
            current = t.size() > 1 ? t[1] : "";
            if (current == "vertex") {
                uint64_t count = 0;
                if (t.size() > 2) {
                    const std::string& c = t[2];
                    // A count that is missing, does not start with digits or exceeds 64 bits
                    // becomes 0, which makes the file one without vertices.
                    if (std::from_chars(c.data(), c.data() + c.size(), count).ec != std::errc()) count = 0;
                }
                h.vertexCount = count;
                h.vertexFirst = !seenElement;
            }
            seenElement = true;
        } else if (t[0] == "property") {
            // Properties of other elements are skipped before the list check, so a face element
            // with an index list does not make the file unreadable.
            if (current != "vertex") continue;
            const std::string type = t.size() > 1 ? t[1] : "";
            // A list has a different length in each row, and the fixed offsets could not describe
            // it.
            if (type == "list") throw std::runtime_error("Unsupported list property on vertices in " + path);
            PlyProperty p;
            p.type = type;
            p.name = t.size() > 2 ? t[2] : "";
            p.kind = typeOf(type, p.size);
            // An unknown type has no size: its rows would take no bytes at all.
            if (p.kind == PlyType::None)
                throw std::runtime_error("Unsupported PLY property type '" + type + "' of vertex property '" + p.name +
                                         "' in " + path);
            p.offset = h.rowBytes;
            h.rowBytes += p.size;
            // Has to run before the index is updated below, while has() still tells whether an
            // earlier property bore this name.
            if (h.has(p.name) && std::find(h.repeated.begin(), h.repeated.end(), p.name) == h.repeated.end())
                h.repeated.push_back(p.name);
            // A repeated name moves the index to the newer column, but the older one stays in
            // properties: its bytes are still in every row and the offsets after it count them.
            h.index[p.name] = h.properties.size();
            h.properties.push_back(std::move(p));
        } else if (t[0] == "end_header") {
            return h;
        }
    }
}

// Next whitespace-separated number of an ascii body (parseNumber's syntax).
bool readAsciiNumber(std::istream& in, double& value) {
    // Bounds what a body without any white space can make this read: 128 characters are accepted,
    // one more ends in false.
    char token[128];
    size_t len = 0;
    int c;
    // Works on the stream's buffer directly. sgetc looks at a character without taking it, so the
    // blank that ends a number is left for the next call to skip.
    std::streambuf* buf = in.rdbuf();
    while ((c = buf->sgetc()) != std::char_traits<char>::eof() && std::isspace(c)) buf->sbumpc();
    while ((c = buf->sgetc()) != std::char_traits<char>::eof() && !std::isspace(c)) {
        if (len == sizeof(token)) return false;
        token[len++] = static_cast<char>(c);
        buf->sbumpc();
    }
    // At the end of the data the token is empty, which parseNumber refuses.
    return parseNumber(std::string_view(token, len), value);
}

// Whether `count` rows can fit in `remaining` bytes: binary rows take rowBytes
// (at least one byte), ascii rows at least one character and one separator per value.
bool countFits(const PlyHeader& h, uint64_t remaining, bool ascii) {
    const uint64_t count = h.vertexCount;
    if (count == 0) return true;
    // An ascii file may lack the last separator, hence the one byte added below: "1 2 3", a
    // newline and "4 5 6" are 11 bytes, and (11 + 1) / 6 gives 2 rows. Dividing, rather than
    // multiplying the count, cannot overflow on a huge declared count. An ascii header needs at
    // least one property here, which readPly ensures by asking for x, y and z first.
    const uint64_t perRow = ascii ? 2 * h.properties.size() : std::max<uint64_t>(h.rowBytes, 1);
    return count <= (remaining + (ascii ? 1 : 0)) / perRow;
}

// Measures by seeking to the end and back, so the read position is kept. A position that cannot be
// told counts as 0 bytes left, and then only an empty file passes countFits.
uint64_t bytesLeft(std::istream& in) {
    const std::streamoff here = in.tellg();
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    in.seekg(here);
    return (here >= 0 && end > here) ? static_cast<uint64_t>(end - here) : 0;
}

}  // namespace

bool plyInfo(const std::string& path, uint64_t& vertexCount, bool& isSplat) {
    if (isSpecialFile(path)) return false;
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    if (!in.is_open()) return false;
    // The outputs are set only once the whole header has parsed, so they keep their old values
    // when this returns false.
    try {
        const PlyHeader h = parsePlyHeader(in, path);
        vertexCount = h.vertexCount;
        isSplat = h.has("scale_0") && h.has("rot_0");
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

HostSplats readPly(const std::string& path, const std::function<void(uint64_t count)>& check,
                   std::vector<std::string>* warnings) {
    if (isSpecialFile(path)) throw std::runtime_error("Cannot open " + path + ": not a regular file");
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    if (!in.is_open()) throw std::runtime_error("Cannot open " + path);
    const PlyHeader h = parsePlyHeader(in, path);
    if (!h.vertexFirst) throw std::runtime_error("PLY vertex element must come first: " + path);
    const bool ascii = h.format == "ascii";
    if (!ascii && h.format != "binary_little_endian")
        throw std::runtime_error("Unsupported PLY format '" + h.format + "' in " + path);
    if (!h.has("x") || !h.has("y") || !h.has("z")) throw std::runtime_error(path + " has no vertex positions");
    const std::string truncated = "Truncated PLY: " + path;
    if (!countFits(h, bytesLeft(in), ascii)) throw std::runtime_error(truncated);
    if (check) check(h.vertexCount);

    // With these three the file is read as splats, and other missing properties get defaults;
    // without them the vertices are taken as coloured points.
    const bool splatFile = h.has("scale_0") && h.has("rot_0") && h.has("opacity");
    // Counts f_rest_0, f_rest_1 and so on up to the first gap; names after a gap are not used.
    size_t n = 0;
    while (h.has("f_rest_" + std::to_string(n))) ++n;

    HostSplats s;
    // Degrees 1, 2 and 3 need 3, 8 and 15 coefficients a channel beyond the constant one, so 9, 24
    // and 45 in all. A count in between falls to the lower degree.
    s.shDegree = n >= 45 ? 3 : n >= 24 ? 2 : n >= 9 ? 1 : 0;
    s.count = h.vertexCount;
    // The zeros matter later: coefficients the file lacks and the parts of a point's rotation that
    // are not set keep them.
    for (size_t g = 0; g < 6; ++g) s.group(g).assign(s.count * kGroupFloats[g], 0.f);

    const long px = h.find("x"), py = h.find("y"), pz = h.find("z");
    const long dc[3] = {h.find("f_dc_0"), h.find("f_dc_1"), h.find("f_dc_2")};
    const long opacity = h.find("opacity");
    const long scale[3] = {h.find("scale_0"), h.find("scale_1"), h.find("scale_2")};
    const long rot[4] = {h.find("rot_0"), h.find("rot_1"), h.find("rot_2"), h.find("rot_3")};
    const long rgb[3] = {h.find("red"), h.find("green"), h.find("blue")};
    // Each channel's block in the file is m long; a splat holds 15 a channel.
    const size_t m = n / 3;
    // The file stores channel after channel, while shRest interleaves the channels. With n = 9, m
    // is 3, so channel 1's coefficient 2 comes from f_rest_5 and lands at 45 * i + 7. Coefficients
    // past the fifteenth are ignored, but m still gives the stride between the blocks.
    const size_t kept = std::min<size_t>(m, 15);
    std::vector<long> rest(3 * kept);
    for (size_t c = 0; c < 3; ++c)
        for (size_t k = 0; k < kept; ++k) rest[c * kept + k] = h.find("f_rest_" + std::to_string(c * m + k));

    PlyVertex vertex{h, std::vector<double>(h.properties.size())};
    std::vector<uint8_t> row(h.rowBytes);
    for (uint64_t i = 0; i < s.count; ++i) {
        if (ascii) {
            // One number for each declared property, used or not, so that the columns stay in
            // step. Line breaks count as any other white space.
            for (double& v : vertex.values)
                if (!readAsciiNumber(in, v)) throw std::runtime_error(truncated);
        } else {
            if (!in.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(row.size())))
                throw std::runtime_error(truncated);
            for (size_t p = 0; p < h.properties.size(); ++p)
                vertex.values[p] = decode(h.properties[p].kind, row.data() + h.properties[p].offset);
        }

        s.means[3 * i + 0] = float(vertex.at(px, 0));
        s.means[3 * i + 1] = float(vertex.at(py, 0));
        s.means[3 * i + 2] = float(vertex.at(pz, 0));
        if (splatFile) {
            for (int c = 0; c < 3; ++c) s.shDc[3 * i + c] = float(vertex.at(dc[c], 0.0));
            for (size_t c = 0; c < 3; ++c)
                for (size_t k = 0; k < kept; ++k)
                    s.shRest[45 * i + 3 * k + c] = float(vertex.at(rest[c * kept + k], 0.0));
            s.opacity[i] = float(vertex.at(opacity, 0.0));
            s.scales[3 * i + 0] = float(vertex.at(scale[0], 0.0));
            // Scales are logarithms: a file with only scale_0 gets exp(-5), about 0.0067, on the
            // other axes.
            s.scales[3 * i + 1] = float(vertex.at(scale[1], -5.0));
            s.scales[3 * i + 2] = float(vertex.at(scale[2], -5.0));
            s.quats[4 * i] = float(vertex.at(rot[0], 0.0));
            for (int q = 1; q < 4; ++q) s.quats[4 * i + q] = float(vertex.at(rot[q], 0.0));
        } else {
            for (int c = 0; c < 3; ++c) {
                // Turns a colour of 0 to 255 into the constant coefficient, the inverse of kShC0 *
                // dc + 0.5 in writeSplatRecords. An absent channel counts as 200, giving (0.784 -
                // 0.5) / kShC0.
                const double v = vertex.at(rgb[c], 200.0);
                s.shDc[3 * i + c] = float(((v / 255.0) - 0.5) / double(float(kShC0)));
            }
            // Opacity is kept as a logit: 4 stands for 1 / (1 + exp(-4)), about 0.98, so points
            // come out almost opaque.
            s.opacity[i] = 4.0f;
            // The logarithm of 0.01, so a point becomes a small ball of that size; with the first
            // quaternion part 1 and the rest 0 it is unrotated.
            for (int a = 0; a < 3; ++a) s.scales[3 * i + a] = -4.6051702f;
            s.quats[4 * i] = 1.f;
        }
    }
    // May lower s.count below the number `check` was given.
    const uint64_t dropped = dropNonFiniteSplats(s);
    if (warnings) {
        for (const std::string& name : h.repeated)
            warnings->push_back(path + " declares the vertex property '" + name +
                                "' more than once; the last is read.");
        if (dropped > 0)
            warnings->push_back("Left out " + std::to_string(dropped) + " splat(s) of " + path +
                                " holding values that are not finite numbers.");
    }
    return s;
}

}  // namespace vexa::gs
