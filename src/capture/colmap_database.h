// Access to COLMAP's database.db: the image list, SIFT descriptors, and the
// match tables. The file and its tables are always made by COLMAP.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace vexa {

struct DatabaseImage {
    uint32_t imageId = 0;
    std::string name;            // relative to the image folder; empty when NULL
    int32_t descriptorRows = 0;  // 0 when the image has no descriptors row
};

class ColmapDatabase {
public:
    // Opens an existing database read-write; never creates a file.
    explicit ColmapDatabase(const std::string& path);
    ~ColmapDatabase();
    ColmapDatabase(const ColmapDatabase&) = delete;
    ColmapDatabase& operator=(const ColmapDatabase&) = delete;

    // Every image with its descriptor row count, sorted by name.
    std::vector<DatabaseImage> images();
    // Appends the image's 128-byte descriptor rows to `out`; returns the row count.
    int descriptors(uint32_t imageId, std::vector<uint8_t>& out);
    // Stores (replaces) the pair's matches; the indices of each entry belong
    // to imageId1 and imageId2 in that order.
    void writeMatches(uint32_t imageId1, uint32_t imageId2, std::vector<std::pair<uint32_t, uint32_t>> matches);

    void exec(const char* sql);
    void begin();
    void commit();
    // Empties the matches and two_view_geometries tables.
    void clearMatches();

    static uint64_t pairId(uint32_t a, uint32_t b);

    sqlite3* db = nullptr;
    std::string path;
};

}  // namespace vexa
