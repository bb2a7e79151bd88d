#include "scene/jpeg_scans.h"

#include <algorithm>
#include <vector>

namespace vexa::gs {

namespace {

uint64_t ceilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Progressive encoders write about ten scans; a decoder runs each over the
// whole picture, even one without data.
constexpr uint32_t kMostJpegScans = 100;

// More than a block takes in one scan: 64 coefficients of a 16-bit code and
// 15 bits of value each.
constexpr uint64_t kMostBytesPerBlock = 256;

struct Component {
    uint8_t id = 0;
    uint8_t h = 1, v = 1;  // sampling factors
};

struct Frame {
    uint64_t width = 0, height = 0;
    std::vector<Component> components;
    uint64_t hMax = 1, vMax = 1;

    bool known() const { return width > 0 && height > 0 && !components.empty(); }
    // The blocks of a component, which a scan of it alone covers.
    uint64_t blocks(const Component& c) const {
        return ceilDiv(ceilDiv(width * c.h, hMax), 8) * ceilDiv(ceilDiv(height * c.v, vMax), 8);
    }
    const Component* find(uint8_t id) const {
        for (const Component& c : components)
            if (c.id == id) return &c;
        return nullptr;
    }
};

bool isFrameMarker(uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// A frame header's payload; an unknown frame when it is malformed.
Frame readFrame(const uint8_t* p, size_t length) {
    Frame frame;
    if (length < 6 || length < 6 + size_t(3) * p[5]) return frame;
    frame.height = uint64_t(p[1]) << 8 | p[2];
    frame.width = uint64_t(p[3]) << 8 | p[4];
    for (size_t i = 0; i < p[5]; ++i) {
        const Component c{p[6 + 3 * i], uint8_t(p[7 + 3 * i] >> 4), uint8_t(p[7 + 3 * i] & 15)};
        if (c.h == 0 || c.v == 0) return {};
        frame.hMax = std::max<uint64_t>(frame.hMax, c.h);
        frame.vMax = std::max<uint64_t>(frame.vMax, c.v);
        frame.components.push_back(c);
    }
    return frame;
}

// The MCUs a scan runs over and the blocks of each; no MCUs when its frame
// or one of its components is unknown.
struct ScanShape {
    uint64_t mcus = 0;
    uint64_t blocksPerMcu = 0;
    bool dc = true;  // it codes DC coefficients (spectral selection from 0)
};

ScanShape readScan(const uint8_t* p, size_t length, const Frame& frame) {
    ScanShape shape;
    const size_t n = length > 0 ? p[0] : 0;
    if (n == 0 || length < 1 + 2 * n + 3) return shape;
    shape.dc = p[1 + 2 * n] == 0;
    if (!frame.known()) return shape;
    uint64_t blocksPerMcu = 0;
    for (size_t i = 0; i < n; ++i) {
        const Component* c = frame.find(p[1 + 2 * i]);
        if (!c) return shape;
        blocksPerMcu += uint64_t(c->h) * c->v;
        if (n == 1) shape.mcus = frame.blocks(*c);
    }
    shape.blocksPerMcu = n == 1 ? 1 : blocksPerMcu;
    if (n > 1) shape.mcus = ceilDiv(frame.width, 8 * frame.hMax) * ceilDiv(frame.height, 8 * frame.vMax);
    return shape;
}

// The entropy-coded bytes of the scan that starts at data[at] that a
// decoder reads, up to the next marker other than a restart marker: a
// stuffed 0xFF 0x00 counts as one byte, fill bytes and restart markers not
// at all. A decoder reads the intervals between restart markers up to the
// scan's MCUs, and stops at one longer than its MCUs can code: no restart
// marker follows where they end. Leaves `at` at the marker after the scan.
uint64_t scanBytesRead(const uint8_t* data, size_t size, size_t& at, const ScanShape& shape, uint32_t restartInterval) {
    const bool known = shape.mcus > 0;
    const uint64_t intervalMcus = restartInterval > 0 ? std::min<uint64_t>(restartInterval, shape.mcus) : shape.mcus;
    const uint64_t intervals = restartInterval > 0 ? ceilDiv(shape.mcus, restartInterval) : 1;
    const uint64_t most = intervalMcus * shape.blocksPerMcu * kMostBytesPerBlock;
    uint64_t total = 0, segment = 0, segments = 0;
    bool reading = true;
    auto endInterval = [&] {
        if (reading && known && segment > most) {
            total += most;
            reading = false;
        } else if (reading) {
            total += segment;
            reading = !known || ++segments < intervals;
        }
        segment = 0;
    };
    while (at < size) {
        if (data[at] != 0xFF) {
            ++segment;
            ++at;
            continue;
        }
        if (at + 1 >= size) break;
        const uint8_t next = data[at + 1];
        if (next == 0x00) {
            ++segment;
            at += 2;
        } else if (next == 0xFF) {
            ++at;  // a fill byte
        } else if (next >= 0xD0 && next <= 0xD7) {
            endInterval();
            at += 2;
        } else {
            break;
        }
    }
    endInterval();
    return total;
}

// What the segments of a JPEG stream tell of its frame and DC scans.
struct Stream {
    Frame frame;
    uint64_t dcScanBytes = 0;
    bool tooManyScans = false;
};

Stream readStream(const uint8_t* data, size_t size) {
    Stream stream;
    if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) return stream;
    uint32_t restartInterval = 0, scans = 0;
    size_t at = 2;
    while (at + 1 < size && data[at] == 0xFF) {
        while (at + 1 < size && data[at + 1] == 0xFF) ++at;  // fill bytes before a marker
        if (at + 1 >= size) break;
        const uint8_t marker = data[at + 1];
        at += 2;
        if (marker == 0xD9) break;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
        if (at + 2 > size) break;
        const size_t length = size_t(data[at]) << 8 | data[at + 1];
        if (length < 2 || length > size - at) break;
        const uint8_t* payload = data + at + 2;
        at += length;
        if (isFrameMarker(marker) && !stream.frame.known()) {
            stream.frame = readFrame(payload, length - 2);
        } else if (marker == 0xDD && length >= 4) {
            restartInterval = uint32_t(payload[0]) << 8 | payload[1];
        } else if (marker == 0xDA) {
            if (++scans > kMostJpegScans) {
                stream.tooManyScans = true;
                break;
            }
            const ScanShape shape = readScan(payload, length - 2, stream.frame);
            const uint64_t read = scanBytesRead(data, size, at, shape, restartInterval);
            if (shape.dc) stream.dcScanBytes += read;
        }
    }
    return stream;
}

}  // namespace

uint64_t jpegScanBytes(const uint8_t* data, size_t size) {
    const Stream stream = readStream(data, size);
    return stream.tooManyScans ? 0 : stream.dcScanBytes;
}

uint64_t jpegLeastBytes(const uint8_t* data, size_t size, uint64_t width, uint64_t height) {
    const Frame frame = readStream(data, size).frame;
    if (!frame.known()) return width * height / 1024;
    uint64_t blocks = 0;
    for (const Component& c : frame.components) blocks += frame.blocks(c);
    return blocks / 8;
}

}  // namespace vexa::gs
