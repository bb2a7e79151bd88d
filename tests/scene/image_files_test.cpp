/*
 * Checks how pictures are read and written: orientation tags, several formats, damaged files,
 * headers that promise more than the data holds, and the memory budget for decoding. Most tests
 * build a file in a temporary folder, byte by byte or through libtiff, libwebp or the project's
 * own writers, then load it and compare the pixels with the source. A load within a budget ends in
 * one of three ways: an image, a file that is too large, or neither; the size from the header is
 * reported in all three if it could be read. The budget is shared state: an image holds its share
 * for as long as its result is kept, and other callers wait or cancel.
 */
#include <gtest/gtest.h>

#include "scene/exif_orientation.h"
#include "scene/image_files.h"
#include "scene/tiff_pages.h"
#include "scene/webp_lossless.h"
#include "scene_test_util.h"
#include "support/claimed_size_files.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

#include <tiffio.h>
#include <webp/encode.h>

using namespace vexa::gs;
using vexa::test::Claim;
using vexa::test::claimingFile;
using vexa::test::FileSizeLimit;
using vexa::test::readBytes;
using vexa::test::TempFolder;
using vexa::test::writeBytes;

namespace {

// 32 x 16 image with one colour a quadrant: red, green (top), blue, white (bottom).
const uint8_t kCorner[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

// Made of flat colours with known corners, so a turned or mirrored picture can be recognised by
// its corners alone.
ImageRGB quadrants(int W = 32, int H = 16) {
    ImageRGB img{W, H, std::vector<uint8_t>(size_t(W) * H * 3)};
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // The lower half adds 2 and the right half adds 1, which gives the index into kCorner.
            // A 1 x 1 picture is all white, since 0 >= 0 holds on both axes.
            const int q = (y >= H / 2 ? 2 : 0) + (x >= W / 2 ? 1 : 0);
            for (int c = 0; c < 3; ++c) img.pixels[(size_t(y) * W + x) * 3 + c] = kCorner[q][c];
        }
    return img;
}

// A TIFF structure with one IFD entry: tag 274 = orientation.
std::vector<uint8_t> exifTiff(int orientation, bool little) {
    std::vector<uint8_t> tiff;
    auto u16 = [&](uint32_t v) {
        if (little)
            tiff.insert(tiff.end(), {uint8_t(v), uint8_t(v >> 8)});
        else
            tiff.insert(tiff.end(), {uint8_t(v >> 8), uint8_t(v)});
    };
    auto u32 = [&](uint32_t v) {
        if (little)
            tiff.insert(tiff.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
        else
            tiff.insert(tiff.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    };
    // The two letters name the byte order that every later number follows: II for little-endian,
    // MM for big-endian.
    tiff.insert(tiff.end(),
                little ? std::initializer_list<uint8_t>{'I', 'I'} : std::initializer_list<uint8_t>{'M', 'M'});
    u16(42);
    // The directory starts right behind the header, which is 2 + 2 + 4 = 8 bytes long.
    u32(8);
    u16(1);            // one entry
    u16(274);          // orientation
    u16(3);            // SHORT
    u32(1);            // count
    // The value field has four bytes and a SHORT fills only the first two, in either byte order.
    // The zero after it pads the field, so the whole structure comes to 26 bytes.
    u16(orientation);  // value
    u16(0);
    u32(0);  // no next IFD
    return tiff;
}

// APP1 segment "Exif\0\0" + the TIFF structure.
std::vector<uint8_t> exifSegment(int orientation, bool little) {
    const std::vector<uint8_t> tiff = exifTiff(orientation, little);
    std::vector<uint8_t> seg = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    seg.insert(seg.end(), tiff.begin(), tiff.end());
    // The length counts its own two bytes but not the two of the marker. It is known only after
    // the TIFF part is added, so bytes 2 and 3 start as zero; here it is 36 - 2 = 34.
    const size_t len = seg.size() - 2;
    seg[2] = uint8_t(len >> 8);
    seg[3] = uint8_t(len);
    return seg;
}

// Computes the CRC-32 that PNG puts at the end of each chunk, one bit at a time and without a
// table. libpng checks it, so a chunk added by hand needs the right value.
uint32_t pngCrc(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // If the low bit is set, 0 - 1 gives a mask of all ones and the polynomial is applied;
        // otherwise the mask is zero and only the shift remains.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// A PNG with an eXIf chunk holding `tiff` right after its IHDR chunk.
std::vector<uint8_t> withExifChunk(std::vector<uint8_t> png, const std::vector<uint8_t>& tiff) {
    std::vector<uint8_t> chunk;
    // The length is big-endian and counts the data alone, without the type, the CRC or itself.
    for (int k = 3; k >= 0; --k) chunk.push_back(uint8_t(tiff.size() >> (8 * k)));
    chunk.insert(chunk.end(), {'e', 'X', 'I', 'f'});
    chunk.insert(chunk.end(), tiff.begin(), tiff.end());
    // The CRC covers the type and the data but not the length, so the first four bytes are left
    // out.
    const uint32_t crc = pngCrc(chunk.data() + 4, chunk.size() - 4);
    for (int k = 3; k >= 0; --k) chunk.push_back(uint8_t(crc >> (8 * k)));
    png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // signature 8, IHDR 25
    return png;
}

std::vector<uint8_t> withSegment(std::vector<uint8_t> jpeg, const std::vector<uint8_t>& seg) {
    // The segment goes right behind the two-byte SOI marker, ahead of everything else in the file,
    // so a search for EXIF meets it before the scan.
    jpeg.insert(jpeg.begin() + 2, seg.begin(), seg.end());
    return jpeg;
}

// JPEG changes colours a little even at quality 100, so a channel may be off by 40. The quadrant
// colours differ by 255 in at least one channel, so they cannot be mistaken for each other.
void expectColour(const ImageRGB& img, int x, int y, const uint8_t* rgb) {
    const uint8_t* p = &img.pixels[(size_t(y) * img.width + x) * 3];
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], rgb[c], 40) << "at " << x << "," << y << " channel " << c;
}

}  // namespace

// A JPEG's EXIF segment and a PNG's eXIf chunk turn the picture alike.
TEST(SceneImageFiles, ExifOrientationsInBothByteOrders) {
    TempFolder dir;
    const ImageRGB source = quadrants();
    ASSERT_TRUE(saveJpeg((dir / "plain.jpg").string(), source, 100));
    ASSERT_TRUE(savePng((dir / "plain.png").string(), source));
    const std::vector<uint8_t> jpeg = readBytes(dir.path() / "plain.jpg");
    const std::vector<uint8_t> png = readBytes(dir.path() / "plain.png");
    const int W = source.width, H = source.height;
    // Listed in the order of kCorner, so index k gives both a stored corner and its colour.
    const int corners[4][2] = {{0, 0}, {W - 1, 0}, {0, H - 1}, {W - 1, H - 1}};

    for (bool isPng : {false, true})
        for (bool little : {true, false}) {
            for (int o = 1; o <= 8; ++o) {
                SCOPED_TRACE(std::string(isPng ? "PNG " : "JPEG ") + (little ? "II " : "MM ") + std::to_string(o));
                const std::vector<uint8_t> bytes =
                    isPng ? withExifChunk(png, exifTiff(o, little)) : withSegment(jpeg, exifSegment(o, little));
                EXPECT_EQ(exifOrientation(bytes), o);
                const std::string path = (dir / (isPng ? "o.png" : "o.jpg")).string();
                writeBytes(path, bytes);

                const auto upright = loadImageRGB(path, true);
                ASSERT_TRUE(upright);
                // Orientations 5 to 8 include a quarter turn or a transpose, which exchanges width
                // and height.
                const bool swap = o >= 5;
                ASSERT_EQ(upright->width, swap ? H : W);
                ASSERT_EQ(upright->height, swap ? W : H);
                for (int k = 0; k < 4; ++k) {
                    const int x = corners[k][0], y = corners[k][1];
                    int tx = x, ty = y;
                    // Finds where a stored corner lands once the picture is upright; orientation 1
                    // leaves it in place. With orientation 6 and H = 16, the stored top-left (0,
                    // 0) goes to (15, 0), the top-right. With orientation 8 and W = 32 it goes to
                    // (0, 31), the bottom-left.
                    switch (o) {
                    case 2: tx = W - 1 - x; break;
                    case 3:
                        tx = W - 1 - x;
                        ty = H - 1 - y;
                        break;
                    case 4: ty = H - 1 - y; break;
                    case 5:
                        tx = y;
                        ty = x;
                        break;
                    case 6:
                        tx = H - 1 - y;
                        ty = x;
                        break;
                    case 7:
                        tx = H - 1 - y;
                        ty = W - 1 - x;
                        break;
                    case 8:
                        tx = y;
                        ty = W - 1 - x;
                        break;
                    }
                    expectColour(*upright, tx, ty, kCorner[k]);
                }
                // With the flag off the pixels come back as stored, so red stays at the top left
                // whatever the tag says.
                const auto stored = loadImageRGB(path, false);
                ASSERT_TRUE(stored);
                EXPECT_EQ(stored->width, W);
                expectColour(*stored, 0, 0, kCorner[0]);
                int w = 0, h = 0;
                // The size alone is also reported upright, and so agrees with what loading with
                // the flag on returns.
                ASSERT_TRUE(imageSize(path, w, h));
                EXPECT_EQ(w, swap ? H : W);
                EXPECT_EQ(h, swap ? W : H);
            }
        }
}

TEST(SceneImageFiles, MalformedExifFallsBackToOne) {
    const std::vector<uint8_t> soi = {0xFF, 0xD8};
    // Wraps a segment between SOI and EOI. There is no picture in the result, which is enough for
    // the orientation parser.
    auto jpegWith = [&](std::vector<uint8_t> seg) {
        std::vector<uint8_t> b = soi;
        b.insert(b.end(), seg.begin(), seg.end());
        b.insert(b.end(), {0xFF, 0xD9});
        return b;
    };
    const std::vector<uint8_t> good = exifSegment(6, true);
    // Overwrites bytes of the good segment at an offset counted from its marker: 2 is the length,
    // 10 the byte order, 14 the directory offset, 18 the entry count and 28 the value. The segment
    // has 36 bytes, and the patch must end within them.
    auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> s = good;
        std::copy(bytes.begin(), bytes.end(), s.begin() + at);
        return jpegWith(s);
    };
    std::vector<uint8_t> xmpFirst = soi;
    // An APP1 segment without the Exif name: length 8 is its own two bytes and six characters. The
    // parser has to step over it and go on to the next APP1.
    const std::vector<uint8_t> xmp = {0xFF, 0xE1, 0, 8, 'h', 't', 't', 'p', ':', '/'};
    xmpFirst.insert(xmpFirst.end(), xmp.begin(), xmp.end());
    xmpFirst.insert(xmpFirst.end(), good.begin(), good.end());
    // A directory with 600 entries whose orientation tag is the 513th.
    std::vector<uint8_t> manyEntries = {0xFF, 0xE1, 0,  0, 'E', 'x', 'i', 'f', 0,    0,
                                        'I',  'I',  42, 0, 8,   0,   0,   0,   0x58, 0x02};
    for (int i = 0; i < 600; ++i) {
        std::vector<uint8_t> e(12, 0);
        // Index 512 is the 513th entry. It is a well-formed little-endian orientation of 6, so the
        // expected 1 can come only from the limit on entries. The other entries have tag 0 and
        // match nothing.
        if (i == 512) e = {0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0};
        manyEntries.insert(manyEntries.end(), e.begin(), e.end());
    }
    const size_t len = manyEntries.size() - 2;
    manyEntries[2] = uint8_t(len >> 8);
    manyEntries[3] = uint8_t(len);

    // PNG: signature, an IHDR chunk (not read here), IEND.
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // Fills the 13 data bytes and the CRC of IHDR with zeros, up to offset 33 where withExifChunk
    // inserts.
    png.resize(33, 0);
    png.insert(png.end(), {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
    const std::vector<uint8_t> pngGood = withExifChunk(png, exifTiff(6, false));
    std::vector<uint8_t> pngLong = pngGood;
    // Byte 35 is the third of the four length bytes, so the length grows from 26 to 0xFF1A =
    // 65306, far past the end of the file.
    pngLong[35] = 0xFF;  // the eXIf chunk's length
    std::vector<uint8_t> pngAfterEnd = png;
    // Copies the eXIf chunk alone, without the 33 bytes before it and the 12-byte IEND after it,
    // to a place behind the first IEND.
    pngAfterEnd.insert(pngAfterEnd.end(), pngGood.begin() + 33, pngGood.end() - 12);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int expected;
    };
    // Damage gives 1, the upright orientation, and never an error. An entry count of 65535 still
    // gives 6, because the orientation is the first entry and is found before the entries run out.
    // An offset of 0xFFFFFFFE would wrap to a small number if added up in 32 bits, so it must be
    // refused before that.
    const std::vector<Case> cases = {
        {"well formed", jpegWith(good), 6},
        {"PNG eXIf", pngGood, 6},
        {"PNG eXIf longer than the file", pngLong, 1},
        {"PNG eXIf shorter than a TIFF header", withExifChunk(png, {'M', 'M', 0, 42}), 1},
        {"PNG eXIf after IEND", pngAfterEnd, 1},
        {"PNG eXIf cut", std::vector<uint8_t>(pngGood.begin(), pngGood.begin() + 40), 1},
        {"empty", {}, 1},
        {"three bytes", {0xFF, 0xD8, 0xFF}, 1},
        {"PNG without chunks", {0x89, 'P', 'N', 'G', 13, 10, 26, 10}, 1},
        {"only SOI", soi, 1},
        {"garbage marker", {0xFF, 0xD8, 0x00, 0xE1, 0, 30}, 1},
        {"segment longer than the file", jpegWith({0xFF, 0xE1, 0xFF, 0xFF, 'E', 'x', 'i', 'f', 0, 0}), 1},
        {"segment cut",
         [&] {
             // Keeps SOI and the first 18 bytes of the segment, so the data ends just before the
             // entry count.
             auto b = jpegWith(good);
             b.resize(20);
             return b;
         }(),
         1},
        {"length below 16", patched(2, {0, 15}), 1},
        {"IFD offset past the end", patched(14, {0xF0, 0xFF, 0xFF, 0xFF}), 1},
        {"IFD offset wraps", patched(14, {0xFE, 0xFF, 0xFF, 0xFF}), 1},
        {"entry count 0", patched(18, {0, 0}), 1},
        {"entry count 65535", patched(18, {0xFF, 0xFF}), 6},
        {"orientation 0", patched(28, {0, 0}), 1},
        {"orientation 9", patched(28, {9, 0}), 1},
        {"other byte than I reads big-endian", patched(10, {'X', 'X'}), 1},
        {"XMP APP1 first", xmpFirst, 6},
        {"tag beyond the 512th entry", jpegWith(manyEntries), 1},
        {"scan before EXIF",
         [&] {
             std::vector<uint8_t> b = soi;
             // FF DA starts the scan. The search for EXIF ends there, so the good segment behind
             // it is not seen.
             b.insert(b.end(), {0xFF, 0xDA, 0, 2});
             b.insert(b.end(), good.begin(), good.end());
             return b;
         }(),
         1},
    };
    for (const Case& c : cases) EXPECT_EQ(exifOrientation(c.bytes), c.expected) << c.what;
}

TEST(SceneImageFiles, WritersAndReaders) {
    TempFolder dir;
    const ImageRGB img = quadrants(20, 10);
    ASSERT_TRUE(savePng((dir / "a.png").string(), img));
    auto back = loadImageRGB((dir / "a.png").string(), true);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 20);
    // PNG is lossless, so the pixels must match exactly and not just nearly.
    EXPECT_EQ(back->pixels, img.pixels);

    // Every alpha is 255, so dropping the alpha channel on load gives back the same RGB bytes.
    std::vector<uint8_t> rgba;
    for (size_t i = 0; i < img.pixels.size(); i += 3)
        rgba.insert(rgba.end(), {img.pixels[i], img.pixels[i + 1], img.pixels[i + 2], 255});
    ASSERT_TRUE(savePngRGBA((dir / "b.png").string(), 20, 10, rgba.data()));
    EXPECT_EQ(loadImageRGB((dir / "b.png").string(), false)->pixels, img.pixels);

    // Both values lie outside the JPEG quality range of 1 to 100, and the writer must still
    // produce a readable file.
    for (int q : {0, 150}) {
        ASSERT_TRUE(saveJpeg((dir / "q.jpg").string(), img, q)) << q;
        int w = 0, h = 0;
        EXPECT_TRUE(imageSize((dir / "q.jpg").string(), w, h));
        EXPECT_EQ(w, 20);
    }

    // Failures: no file, or the previous good file, is left; never a partial one.
    EXPECT_FALSE(saveJpeg((dir / "empty.jpg").string(), ImageRGB{}, 90));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "empty.jpg"));
    EXPECT_FALSE(savePng((dir / "missing/x.png").string(), img));
    // A folder that is not empty cannot be replaced by a file, so the save fails at its last step.
    // The .partial file written up to then must be gone as well.
    std::filesystem::create_directories(dir.path() / "adir/inside");
    EXPECT_FALSE(savePng((dir / "adir").string(), img));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "adir.partial"));
    {
        const std::vector<uint8_t> good = readBytes(dir.path() / "q.jpg");
        // Read the good file first and keep the limit in this scope, so that the later writes of
        // this test are not held to 200 bytes.
        FileSizeLimit limit(200);
        // The target already holds a good picture. Since new data goes to a .partial file first, a
        // write that fails halfway leaves the old bytes as they were.
        EXPECT_FALSE(saveJpeg((dir / "q.jpg").string(), quadrants(256, 128), 100));
        EXPECT_FALSE(savePng((dir / "q.jpg").string(), quadrants(256, 128)));
        EXPECT_EQ(readBytes(dir.path() / "q.jpg"), good);
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "q.jpg.partial"));
    }

    EXPECT_TRUE(readFileBytes((dir / "nothing").string()).empty());
    EXPECT_FALSE(loadImageRGB((dir / "nothing").string(), true));
    // A JPEG start with an APP0 segment that claims 0x0102 = 258 bytes in a file of only 7.
    writeBytes(dir.path() / "junk.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3});
    EXPECT_FALSE(loadImageRGB((dir / "junk.jpg").string(), true));
    int w = 0, h = 0;
    EXPECT_FALSE(imageSize((dir / "junk.jpg").string(), w, h));
}

// A JPEG whose restart marker is missing ends its scan there. The rest of
// the picture is one colour, whatever was decoded before it: the decoder's
// buffers never carry bytes of an earlier picture.
TEST(SceneImageFiles, PictureMissingFromAJpegIsOneColour) {
    TempFolder dir;
    const int side = 256;
    const std::string broken = (dir / "lost-restart.jpg").string();
    writeBytes(broken, claimingFile(Claim::JpegLostRestart, side, side, 1000));
    std::vector<std::vector<uint8_t>> decoded;
    for (uint32_t seed : {1u, 2u}) {
        SCOPED_TRACE(seed);
        ImageRGB noise{side, side, std::vector<uint8_t>(size_t(side) * side * 3)};
        // A linear congruential generator; its top byte is used because the low bits of such a
        // generator repeat after short periods.
        for (uint8_t& v : noise.pixels) v = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
        ASSERT_TRUE(saveJpeg((dir / "noise.jpg").string(), noise, 95));
        // Decoding noise just before the broken file fills the decoder's memory with other bytes
        // in each round. Anything left over from it would show up in the next picture.
        ASSERT_TRUE(loadImageRGB((dir / "noise.jpg").string(), true));
        const auto image = loadImageRGB(broken, true);
        ASSERT_TRUE(image);
        // The last pixel lies in the missing part and serves as the reference colour for all the
        // rest.
        const uint8_t* corner = &image->pixels[image->pixels.size() - 3];
        // Counts the pixels that differ from the reference, leaving out the first 8 x 8 block at
        // the top left, which can still be decoded.
        int others = 0;
        for (int y = 0; y < side; ++y)
            for (int x = y < 8 ? 8 : 0; x < side; ++x)
                others += std::memcmp(&image->pixels[(size_t(y) * side + x) * 3], corner, 3) != 0;
        EXPECT_EQ(others, 0);
        decoded.push_back(image->pixels);
    }
    // One colour in each round is not enough: it also has to be the same colour after different
    // noise.
    EXPECT_EQ(decoded[0], decoded[1]);
}

// Tests fill this with braces in member order, so {6} sets the orientation alone and {1,
// COMPRESSION_LZW, true} sets all three.
struct TiffLayout {
    int orientation = 1;
    uint16_t compression = COMPRESSION_NONE;
    bool tiled = false;  // 16 x 16 tiles; else one strip a page
};

// A TIFF written by libtiff: each page 8-bit RGB.
void writeTiff(const std::string& path, const std::vector<ImageRGB>& pages, TiffLayout layout = {}) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    // A fatal assertion returns from this helper alone, which must therefore return void; the
    // calling test carries on.
    ASSERT_NE(tif, nullptr);
    for (const ImageRGB& img : pages) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, img.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, img.height);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, layout.orientation);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, layout.compression);
        if (layout.tiled) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
            std::vector<uint8_t> tile(16 * 16 * 3);
            for (int y0 = 0; y0 < img.height; y0 += 16)
                for (int x0 = 0; x0 < img.width; x0 += 16) {
                    // Cleared for every tile, because tiles at the right and bottom edges are only
                    // partly covered. A 20-pixel row fills 4 of the 16 columns of its second tile,
                    // and the rest must not keep pixels of the tile before.
                    std::fill(tile.begin(), tile.end(), 0);
                    for (int y = y0; y < std::min(y0 + 16, img.height); ++y)
                        for (int x = x0; x < std::min(x0 + 16, img.width); ++x)
                            std::copy_n(&img.pixels[(size_t(y) * img.width + x) * 3], 3,
                                        &tile[((y - y0) * 16 + (x - x0)) * 3]);
                    TIFFWriteTile(tif, tile.data(), x0, y0, 0, 0);
                }
        } else {
            // One strip as high as the page, so all its rows are compressed together.
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, img.height);
            for (int y = 0; y < img.height; ++y)
                TIFFWriteScanline(tif, const_cast<uint8_t*>(&img.pixels[size_t(y) * img.width * 3]), y, 0);
        }
        // Finishes the page; the fields set in the next round belong to a new directory.
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
}

// A TIFF of 32-bit float samples, `samples` a pixel (1: grey, 3: RGB),
// given interleaved; `separate` writes one plane a sample.
void writeFloatTiff(const std::string& path, int width, int height, int samples, bool separate,
                    const std::vector<float>& values) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);
    std::vector<float> row(size_t(width) * samples);
    // With separate planes the rows of one sample are written for the whole page before the next
    // sample starts. Interleaved data needs a single pass.
    for (int plane = 0; plane < (separate ? samples : 1); ++plane)
        for (int y = 0; y < height; ++y) {
            // In a picture 2 pixels wide with 3 samples, plane 1 takes values 1 and 4 for its
            // first row, while interleaved data copies values 0 to 5 in order.
            for (int x = 0; x < width * (separate ? 1 : samples); ++x)
                row[x] = separate ? values[(size_t(y) * width + x) * samples + plane]
                                  : values[size_t(y) * width * samples + x];
            TIFFWriteScanline(tif, row.data(), y, uint16_t(plane));
        }
    TIFFClose(tif);
}

// TIFF and WebP files are read like the others: size, budget, orientation,
// and a damaged file is unreadable without a word on the terminal.
TEST(SceneImageFiles, TiffAndWebpAreRead) {
    TempFolder dir;
    const ImageRGB img = quadrants(20, 10);
    writeTiff((dir / "a.tif").string(), {img});
    writeTiff((dir / "turned.tiff").string(), {img}, {6});
    writeTiff((dir / "deflate.tif").string(), {img}, {1, COMPRESSION_ADOBE_DEFLATE});
    writeTiff((dir / "lzw-tiles.tif").string(), {img}, {1, COMPRESSION_LZW, true});
    writeTiff((dir / "packbits.tif").string(), {img}, {1, COMPRESSION_PACKBITS});
    writeTiff((dir / "pixarlog.tif").string(), {img}, {1, COMPRESSION_PIXARLOG});
    uint8_t* webp = nullptr;
    // The stride is 20 * 3 = 60 bytes. libwebp allocates the output, so it has to be released with
    // WebPFree after the copy.
    const size_t webpSize = WebPEncodeLosslessRGB(img.pixels.data(), 20, 10, 60, &webp);
    ASSERT_GT(webpSize, 0u);
    writeBytes(dir.path() / "a.webp", std::vector<uint8_t>(webp, webp + webpSize));
    WebPFree(webp);
    std::vector<uint8_t> cut = readBytes(dir.path() / "a.tif");
    // libtiff writes the directory behind the pixel data, so the first half of the file has a
    // header that points past the end.
    cut.resize(cut.size() / 2);
    writeBytes(dir.path() / "cut.tif", cut);
    writeBytes(dir.path() / "junk.webp", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 1, 2});

    for (const char* name : {"a.tif", "deflate.tif", "lzw-tiles.tif", "packbits.tif", "pixarlog.tif", "a.webp"}) {
        SCOPED_TRACE(name);
        DecodeBudget budget(uint64_t(1) << 30);
        const DecodedImage decoded = loadImageWithin((dir / name).string(), true, budget, nullptr);
        ASSERT_TRUE(decoded.image);
        EXPECT_EQ(decoded.width, 20);
        EXPECT_EQ(decoded.image->pixels, img.pixels);
        // One byte less than the picture needs must be refused as too large, in TIFF and WebP as
        // in the other formats.
        DecodeBudget tight(decodeBytes(20, 10) - 1);
        EXPECT_TRUE(loadImageWithin((dir / name).string(), true, tight, nullptr).tooLarge);
    }
    // Orientation 6 turns the stored picture a quarter turn clockwise.
    const auto stored = loadImageRGB((dir / "turned.tiff").string(), false);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->pixels, img.pixels);
    const auto upright = loadImageRGB((dir / "turned.tiff").string(), true);
    ASSERT_TRUE(upright);
    EXPECT_EQ(upright->width, 10);
    EXPECT_EQ(upright->height, 20);
    // The stored top-left corner moves to x = H - 1 = 9, y = 0, as a clockwise quarter turn of a
    // picture 10 rows high demands.
    expectColour(*upright, 9, 0, kCorner[0]);
    int w = 0, h = 0;
    EXPECT_TRUE(imageSize((dir / "turned.tiff").string(), w, h));
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 20);

    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(loadImageRGB((dir / "cut.tif").string(), true));
    EXPECT_FALSE(loadImageRGB((dir / "junk.webp").string(), true));
    EXPECT_FALSE(imageSize((dir / "junk.webp").string(), w, h));
    // libtiff prints its errors to the terminal by default, so an empty capture shows that its
    // messages are held back.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Of several pages the largest is read; float samples are read as 0..1.
TEST(SceneImageFiles, TiffPagesAndFloatSamples) {
    TempFolder dir;
    const ImageRGB img = quadrants(20, 10);
    // The largest page is neither the first nor the last, so picking by position would give the
    // wrong size.
    writeTiff((dir / "pages.tif").string(), {quadrants(1, 1), img, quadrants(4, 4)});
    const auto page = loadImageRGB((dir / "pages.tif").string(), true);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->width, 20);
    EXPECT_EQ(page->pixels, img.pixels);
    int w = 0, h = 0;
    EXPECT_TRUE(imageSize((dir / "pages.tif").string(), w, h));
    EXPECT_EQ(w, 20);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Values are clamped to 0..1, scaled by 255 and rounded: 0.5 gives 127.5 and so 128, 0.1 gives
    // 25.5 and so 26, 0.75 gives 191.25 and so 191. 1.5 becomes 255, while -1 and NaN become 0.
    const std::vector<float> rgb = {0, 0.5f, 1, 1.5f, -1, nan, 0.25f, 0.75f, 0.1f, 1, 1, 1};
    const std::vector<uint8_t> rgbBytes = {0, 128, 255, 255, 0, 0, 64, 191, 26, 255, 255, 255};
    const struct {
        const char* name;
        int samples;
        bool separate;
        std::vector<float> values;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"rgb.tif", 3, false, rgb, rgbBytes},
        {"planes.tif", 3, true, rgb, rgbBytes},
        {"grey.tif", 1, false, {0.5f, 2, -3, nan}, {128, 128, 128, 255, 255, 255, 0, 0, 0, 0, 0, 0}},
    };
    // The planar file holds the same values as the interleaved one and must decode to the same
    // bytes. A grey value is repeated in all three channels.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFloatTiff((dir / c.name).string(), 2, 2, c.samples, c.separate, c.values);
        const auto decoded = loadImageRGB((dir / c.name).string(), true);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, 2);
        EXPECT_EQ(decoded->pixels, c.expected);
    }
}

// A header that declares more pixels than the file's data can code is not
// decoded, whatever the memory: the decoders would make up or allocate the
// missing picture first. Only bytes that code pixels count, and a codec that
// codes a flat picture of any size in a few bytes gets an ordinary photo's
// pixels for free. Files with the data they need, and flat photos of
// ordinary size, still decode.
TEST(SceneImageFiles, HeadersClaimingMoreThanTheirDataAreNotDecoded) {
    TempFolder dir;
    const uint32_t side = 4096;
    const uint64_t pixels = uint64_t(side) * side;
    const uint32_t large = 8192;  // beyond what a lossless WebP decodes for free
    struct Case {
        const char* name;
        Claim format;
        uint32_t width, height;
        size_t data;
        bool decoded;
    };
    // The data column is a number of bytes. A 4096 x 4096 picture has 262144 blocks of 8 x 8, so
    // pixels / 256 = 65536 bytes are two bits a block, and pixels / 512 are one bit. The padded
    // rows carry as many bytes as rows that decode, but in places that code no pixels.
    const std::vector<Case> cases = {
        {"short.bmp", Claim::Bmp, side, side, 16, false},
        {"whole.bmp", Claim::Bmp, 64, 32, 64 * 32 * 3, true},
        {"short.tga", Claim::Tga, side, side, 16, false},
        {"whole.tga", Claim::Tga, 64, 32, 64 * 32 * 3, true},
        {"short-rle.tga", Claim::TgaRunLength, side, side, 16, false},
        {"whole-rle.tga", Claim::TgaRunLength, 64, 32, 64 * 32 * 4, true},
        {"short.ppm", Claim::Pnm, side, side, 16, false},
        {"palette-padded.tga", Claim::TgaPalettePadded, side, side, 65535 * 4, false},
        {"whole.ppm", Claim::Pnm, 64, 32, 64 * 32 * 3, true},
        {"comment-padded.pgm", Claim::PnmCommentPadded, 64, 32, 64 * 32, false},
        {"short.jpg", Claim::Jpeg, side, side, 16, false},
        {"two-bits-a-block.jpg", Claim::Jpeg, side, side, pixels / 256, true},
        {"flat-sky.jpg", Claim::Jpeg, 4000, 3000, 4000 * 3000 / 256, true},
        {"comment-padded.jpg", Claim::JpegCommentPadded, side, side, pixels / 256, false},
        {"progressive.jpg", Claim::JpegProgressive, side, side, pixels / 512, true},
        {"thin-dc-scan.jpg", Claim::JpegProgressive, side, side, pixels / 1024, false},  // half a bit a block
        {"lost-restart.jpg", Claim::JpegLostRestart, side, side, pixels / 256, false},   // read to its first MCU
        {"many-scans.jpg", Claim::JpegManyScans, side, side, pixels / 512, false},
        {"flat-sky.webp", Claim::WebpLossless, 4000, 3000, 0, true},
        {"flat-large.webp", Claim::WebpLossless, large, large, 16, false},
        {"zero-padded-large.webp", Claim::WebpLossless, large, large, uint64_t(large) * large / 1024, false},
        {"short-pixarlog.tif", Claim::TiffPixarLog, side, side, 16, false},
        {"short-thunderscan.tif", Claim::TiffThunderScan, side, side, 16, false},
        {"short-next.tif", Claim::TiffNeXT, side, side, 16, false},
        {"whole-next.tif", Claim::TiffNeXT, 64, 32, 32 * (1 + 16), true},  // a byte and 64 pixels a row
        {"short-jbig.tif", Claim::TiffJbig, large, large, 16, false},
        {"short-webp.tif", Claim::TiffWebp, large, large, 16, false},
        {"comment-padded-jpeg.tif", Claim::TiffJpegCommentPadded, side, side, pixels / 256, false},
        {"short.tif", Claim::Tiff, side, side, 16, false},
        {"short-deflate.tif", Claim::TiffDeflate, side, side, 16, false},
        {"short-lzw.tif", Claim::TiffLzw, side, side, 16, false},
        {"short-packbits.tif", Claim::TiffPackBits, side, side, 16, false},
        {"short-tiles.tif", Claim::TiffTiledDeflate, side, side, 16, false},
        {"whole.tif", Claim::Tiff, 64, 32, 64 * 32 * 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        writeBytes(path, claimingFile(c.format, c.width, c.height, c.data));
        // 4 GiB is more than any of these pictures needs, so a refusal comes from the missing data
        // and not from the budget. That is why tooLarge must be false below.
        DecodeBudget budget(uint64_t(1) << 32);
        const DecodedImage result = loadImageWithin(path, false, budget, nullptr);
        EXPECT_EQ(result.image.has_value(), c.decoded);
        EXPECT_FALSE(result.tooLarge);
        // The size is reported from the header even if the picture is refused, which lets a caller
        // name it in a message.
        EXPECT_EQ(result.width, int(c.width));
        EXPECT_EQ(result.height, int(c.height));
    }
}

// The decoders of these TIFF codecs allocate for the page before they find
// its data short, so the data is weighed by the most each codec can make of
// a byte before anything is decoded.
TEST(SceneImageFiles, TiffDataIsWeighedByItsCodec) {
    TempFolder dir;
    const uint32_t side = 4096, large = 8192;
    const uint64_t pixels = uint64_t(side) * side;
    struct Case {
        const char* name;
        Claim format;
        uint32_t side;
        size_t data;
        bool holds;
    };
    // Deflate makes at most 1032 bytes out of one, so the 50331648 bytes of a 4096 x 4096 RGB page
    // need about 48770. PixarLog is weighed at twice that ratio, 2064, and passes with half the
    // data. For NeXT one byte a row is enough.
    const std::vector<Case> cases = {
        {"deflate.tif", Claim::TiffDeflate, side, pixels * 3 / 1032, true},
        {"pixarlog.tif", Claim::TiffPixarLog, side, 16, false},
        {"pixarlog-enough.tif", Claim::TiffPixarLog, side, pixels * 3 / 2064, true},
        {"thunderscan.tif", Claim::TiffThunderScan, side, 16, false},
        {"thunderscan-enough.tif", Claim::TiffThunderScan, side, pixels / 2 / 32, true},
        {"next.tif", Claim::TiffNeXT, side, 16, false},
        {"next-enough.tif", Claim::TiffNeXT, side, side, true},
        {"jbig.tif", Claim::TiffJbig, large, 16, false},
        {"jbig-flat.tif", Claim::TiffJbig, side, 16, true},  // within an ordinary photo's pixels
        {"webp.tif", Claim::TiffWebp, large, 16, false},
        {"webp-zero-padded.tif", Claim::TiffWebpLossless, large, uint64_t(large) * large / 1024, false},
        {"ccitt.tif", Claim::TiffCcittG4, large, uint64_t(large) / 2, false},  // four bits a row
        {"ccitt-page.tif", Claim::TiffCcittG4, side, side / 8, true},          // within an ordinary photo's pixels
        {"comment-padded-jpeg.tif", Claim::TiffJpegCommentPadded, side, pixels / 256, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        const std::vector<uint8_t> bytes = claimingFile(c.format, c.side, c.side, c.data);
        writeBytes(path, bytes);
        // Opening reads the header and the first directory but decodes no pixels, so even the
        // files that are too short open here.
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        // Gets both the open handle and the raw bytes of the same file, so the two must not
        // differ.
        EXPECT_EQ(tiffDataHoldsPage(tif, bytes), c.holds);
        // Reached for either verdict, since the check above does not end the test; the handle is
        // closed before the next file is opened.
        TIFFClose(tif);
    }
}

// The lossless bitstream libwebp writes for a picture, at its fastest or
// a thorough setting (transforms, several code groups chosen by a meta image).
std::vector<uint8_t> losslessBitstream(const ImageRGB& image, int method) {
    WebPConfig config;
    WebPConfigInit(&config);
    WebPConfigLosslessPreset(&config, method);
    WebPPicture picture;
    WebPPictureInit(&picture);
    // Selects the ARGB buffer, which lossless coding works on. It is set before the import,
    // because the import fills whichever buffer is selected.
    picture.use_argb = 1;
    picture.width = image.width;
    picture.height = image.height;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    // The encoder hands its output to this callback in pieces, and custom_ptr tells the callback
    // which memory writer to append to.
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    std::vector<uint8_t> stream;
    if (WebPPictureImportRGB(&picture, image.pixels.data(), image.width * 3) && WebPEncode(&config, &picture)) {
        const std::vector<uint8_t> file(writer.mem, writer.mem + writer.size);
        // RIFF header, then one VP8L chunk
        if (file.size() > 20 && std::memcmp(&file[12], "VP8L", 4) == 0) {
            // The chunk size is little-endian at offset 16, behind the 12-byte RIFF header and the
            // 4-byte tag. It leaves out the padding byte that follows a chunk of odd length, so
            // that byte does not end up in the stream.
            const uint32_t size = file[16] | file[17] << 8 | file[18] << 16 | uint32_t(file[19]) << 24;
            stream.assign(file.begin() + 20, file.begin() + 20 + std::min<size_t>(size, file.size() - 20));
        }
    }
    // The picture and the writer own memory and are released whether or not encoding worked. After
    // a failure the stream is empty, which the caller's size check catches.
    WebPPictureFree(&picture);
    WebPMemoryWriterClear(&writer);
    return stream;
}

// A lossless WebP counts the bytes its bitstream reads: every byte libwebp
// writes for a picture, none of what follows them in the chunk, and the
// walk stops once it has read enough.
TEST(SceneImageFiles, LosslessWebpCountsWhatItsBitstreamReads) {
    uint32_t seed = 7;
    // Ignores the coordinates and advances the captured seed on every call, so the noise goes on
    // from one case to the next and depends on the order of the calls.
    auto noise = [&](int, int, int) { return uint8_t((seed = seed * 1664525u + 1013904223u) >> 24); };
    const struct {
        const char* name;
        int width, height;
        std::function<uint8_t(int, int, int)> sample;
    } cases[] = {
        {"flat", 96, 64, [](int, int, int) { return uint8_t(90); }},
        {"gradient", 96, 64, [](int x, int y, int c) { return uint8_t(x + 2 * y + 40 * c); }},
        {"noise", 96, 64, noise},
        {"four colours", 96, 64, [](int x, int y, int c) { return uint8_t(((x / 7 + y / 5) % 4) * 60 + c); }},
        // Several code groups, chosen by a meta image
        {"noise beside stripes", 256, 192,
         [&](int x, int y, int c) { return x < 128 ? noise(x, y, c) : uint8_t(x % 9 * 20); }},
    };
    for (const auto& c : cases) {
        ImageRGB image{c.width, c.height, std::vector<uint8_t>(size_t(c.width) * c.height * 3)};
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                for (int k = 0; k < 3; ++k) image.pixels[(size_t(y) * c.width + x) * 3 + k] = c.sample(x, y, k);
        // Each picture is encoded at the fastest method and at a thorough one, since the same
        // pixels then use different parts of the format.
        for (int method : {0, 6}) {
            SCOPED_TRACE(std::string(c.name) + ", method " + std::to_string(method));
            std::vector<uint8_t> stream = losslessBitstream(image, method);
            ASSERT_GT(stream.size(), 8u);
            const uint64_t written = stream.size();
            // With no limit to stop at, the walk runs to the end of the picture and must arrive at
            // exactly the length that libwebp wrote.
            EXPECT_EQ(losslessWebpBytes(stream.data(), stream.size(), UINT64_MAX), written);
            // The 4096 zeros stand for padding inside the chunk. They follow the last coded pixel,
            // so the count must not move.
            stream.resize(stream.size() + 4096, 0);
            EXPECT_EQ(losslessWebpBytes(stream.data(), stream.size(), UINT64_MAX), written);
            // Once 6 bytes have been read the walk returns, although the stream goes on. A caller
            // that needs only a lower bound is spared the rest.
            EXPECT_EQ(losslessWebpBytes(stream.data(), stream.size(), 6), 6u);
        }
    }
}

// PNM samples of 16 bits (a maximum above 255) are read as 16 bits and
// scaled to 8, whatever the file's name says; short data is not decoded.
TEST(SceneImageFiles, SixteenBitPnmIsScaledToEightBits) {
    TempFolder dir;
    const int W = 64, H = 4;
    // Red rises along each row, green falls, blue is a third of the maximum.
    auto sample = [&](int x, int c, uint32_t maxValue) {
        // The first column gives 0 and the last the maximum. With 65535 the second column gives
        // 65535 / 63 = 1040 after rounding down, which is 4 on the 8-bit scale.
        const uint32_t rise = uint32_t(uint64_t(x) * maxValue / (W - 1));
        return c == 0 ? rise : c == 1 ? maxValue - rise : maxValue / 3;
    };
    struct Case {
        const char* name;
        bool rgb;
        uint32_t maxValue;
        size_t cut;  // bytes left out at the end
    };
    // The maximum of 1000 shows that samples are scaled by the header's maximum: 1000 becomes 255,
    // which dropping the low byte would not give.
    const std::vector<Case> cases = {
        {"grey.png", false, 65535, 0}, {"grey.jpg", false, 65535, 0}, {"rgb.png", true, 65535, 0},
        {"rgb.jpg", true, 65535, 0},   {"grey.pgm", false, 1000, 0},  {"short.png", false, 65535, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int channels = c.rgb ? 3 : 1;
        const std::string header = std::string(c.rgb ? "P6" : "P5") + "\n" + std::to_string(W) + " " +
                                   std::to_string(H) + "\n" + std::to_string(c.maxValue) + "\n";
        std::vector<uint8_t> bytes(header.begin(), header.end());
        ImageRGB expected{W, H, {}};
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                for (int k = 0; k < channels; ++k) {
                    const uint32_t v = sample(x, k, c.maxValue);
                    // PNM stores samples of two bytes with the high byte first.
                    bytes.insert(bytes.end(), {uint8_t(v >> 8), uint8_t(v)});
                }
                // A grey sample fills all three channels. The scaled value is rounded to the
                // nearest integer, so the decoder has to round in the same way to match exactly.
                for (int k = 0; k < 3; ++k)
                    expected.pixels.push_back(
                        uint8_t(std::lround(255.0 * sample(x, c.rgb ? k : 0, c.maxValue) / c.maxValue)));
            }
        // Leaving out two bytes takes away just the last sample, and that is already enough for
        // the file to be refused.
        bytes.resize(bytes.size() - c.cut);
        const std::string path = (dir / c.name).string();
        writeBytes(path, bytes);
        const auto image = loadImageRGB(path, true);
        ASSERT_EQ(image.has_value(), c.cut == 0);
        if (!image) continue;
        EXPECT_EQ(image->width, W);
        EXPECT_EQ(image->height, H);
        EXPECT_EQ(image->pixels, expected.pixels);
    }
}

// The header's size decides before anything is decoded; what is decoded
// holds its share of the budget while it is kept.
const std::atomic<bool> kRaised{true};

TEST(SceneImageFiles, DecodesWithinABudget) {
    TempFolder dir;
    ASSERT_TRUE(savePng((dir / "small.png").string(), quadrants(20, 10)));
    ASSERT_TRUE(vexa::test::writePngClaiming(dir / "claims.png", 20000, 20000));
    writeBytes(dir.path() / "junk.png", {0x89, 'P', 'N', 'G', 1, 2, 3});
    // A side beyond the limit is too large whatever the memory, in every format.
    ASSERT_TRUE(vexa::test::writePngClaiming(dir / "wide.png", kMaxImageSide + 1, 8));
    // Holds all 3 bytes of every pixel it claims, so the length of its side is the only reason to
    // refuse it.
    writeBytes(dir.path() / "wide.tif", claimingFile(Claim::Tiff, kMaxImageSide + 1, 1, 3 * (kMaxImageSide + 1)));
    struct Case {
        const char* file;
        uint64_t budget;
        bool decoded, tooLarge;
        int width, height;
        // Null for the rows that leave it out, so those loads cannot be cancelled.
        const std::atomic<bool>* cancel = nullptr;
    };
    const uint64_t gigabyte = uint64_t(1) << 30;
    // A budget of exactly the needed bytes is enough, and one byte less is too large. Cancelled,
    // damaged and absent files are neither decoded nor too large; of these only the cancelled one
    // has a size, since its header was still read.
    const std::vector<Case> cases = {
        {"small.png", gigabyte, true, false, 20, 10},
        {"small.png", decodeBytes(20, 10), true, false, 20, 10},
        {"small.png", decodeBytes(20, 10) - 1, false, true, 20, 10},
        {"claims.png", gigabyte, false, true, 20000, 20000},
        {"wide.png", gigabyte, false, true, int(kMaxImageSide) + 1, 8},
        {"wide.tif", gigabyte, false, true, int(kMaxImageSide) + 1, 1},
        {"small.png", gigabyte, false, false, 20, 10, &kRaised},  // a raised cancel flag decodes nothing
        {"junk.png", gigabyte, false, false, 0, 0},
        {"nothing.png", gigabyte, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " within " + std::to_string(c.budget));
        DecodeBudget budget(c.budget);
        // The result keeps its hold on the budget until the end of this round, which the last
        // check in the loop depends on.
        DecodedImage result = loadImageWithin((dir / c.file).string(), true, budget, c.cancel);
        EXPECT_EQ(result.image.has_value(), c.decoded);
        EXPECT_EQ(result.tooLarge, c.tooLarge);
        EXPECT_EQ(result.width, c.width);
        EXPECT_EQ(result.height, c.height);
        if (c.decoded) {
            EXPECT_EQ(result.image->pixels, quadrants(20, 10).pixels);
            // The whole budget is in use while the image is kept.
            EXPECT_FALSE(budget.reserve(c.budget - decodeBytes(20, 10) + 1, &kRaised));
        }
    }
}

TEST(SceneImageFiles, DecodeBudgetWaitsForRoom) {
    DecodeBudget budget(100);
    DecodeBudget::Hold first = budget.reserve(60, nullptr);
    ASSERT_TRUE(first);
    std::atomic<bool> granted{false};
    std::thread second([&] {
        DecodeBudget::Hold hold = budget.reserve(60, nullptr);
        // The hold goes out of scope as the thread ends, so its 60 bytes are free again after the
        // join.
        granted = static_cast<bool>(hold);
    });
    // Gives the thread time to be granted room by mistake. If the thread starts late the check
    // still passes, so a slow machine does not fail the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(granted.load());  // 60 + 60 does not fit in 100
    // Assigning an empty hold gives the first 60 bytes back, which lets the waiting thread go on.
    // Without it the join below would never return.
    first = DecodeBudget::Hold();
    second.join();
    EXPECT_TRUE(granted.load());

    // More than the whole budget is granted alone; a cancel ends a wait.
    DecodeBudget::Hold whole = budget.reserve(500, nullptr);
    ASSERT_TRUE(whole);
    std::atomic<bool> cancel{false};
    // Even a single byte has to wait while the oversized hold is kept, so the cancel flag is the
    // only thing that can end this call, and it must then return no hold.
    std::thread waiting([&] { EXPECT_FALSE(budget.reserve(1, &cancel)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel = true;
    waiting.join();
    EXPECT_GE(DecodeBudget::processShare(), 1u);
}
