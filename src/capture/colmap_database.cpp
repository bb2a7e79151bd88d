/*
 * Reads image names and SIFT descriptors from COLMAP's SQLite database and writes keypoint matches
 * back in COLMAP's own layout. One connection stays open for the object's lifetime, and failures
 * to open, prepare or write are thrown as runtime errors. Writing matches starts no transaction of
 * its own, so a batch can be put between begin() and commit(); closing the connection without the
 * commit rolls it back.
 */
#include "capture/colmap_database.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vexa {

namespace {

// Finalises its statement on every path out of a call.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
            // The message is copied before any further SQLite call can replace it. The destructor
            // does not run when a constructor throws, hence the explicit finalise.
            const std::string message = sqlite3_errmsg(db);
            sqlite3_finalize(stmt);
            throw std::runtime_error("COLMAP database: " + message);
        }
    }
    ~Statement() { sqlite3_finalize(stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* stmt = nullptr;
};

}  // namespace

ColmapDatabase::ColmapDatabase(const std::string& path) : path(path) {
    // Opened without the create flag, so a missing database is an error, not a new empty file.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        db = nullptr;
        throw std::runtime_error("Cannot open the COLMAP database " + path + ": " + message);
    }
    // Waits up to 10 seconds for a lock held by another connection before a call fails as busy.
    sqlite3_busy_timeout(db, 10000);
}

ColmapDatabase::~ColmapDatabase() {
    if (db) sqlite3_close(db);
}

std::vector<DatabaseImage> ColmapDatabase::images() {
    // The left join keeps images without descriptors, with a row count of 0.
    Statement s(db,
                "SELECT images.image_id, images.name, COALESCE(descriptors.rows, 0) FROM images "
                "LEFT JOIN descriptors ON descriptors.image_id = images.image_id");
    std::vector<DatabaseImage> list;
    while (sqlite3_step(s.stmt) == SQLITE_ROW) {
        DatabaseImage image;
        image.imageId = static_cast<uint32_t>(sqlite3_column_int64(s.stmt, 0));
        const unsigned char* name = sqlite3_column_text(s.stmt, 1);
        if (name) image.name = reinterpret_cast<const char*>(name);
        image.descriptorRows = static_cast<int32_t>(sqlite3_column_int64(s.stmt, 2));
        list.push_back(std::move(image));
    }
    std::sort(list.begin(), list.end(), [](const DatabaseImage& a, const DatabaseImage& b) { return a.name < b.name; });
    return list;
}

// Appends to out without clearing it and returns the number of descriptors added, 0 if the image
// has none.
int ColmapDatabase::descriptors(uint32_t imageId, std::vector<uint8_t>& out) {
    Statement s(db, "SELECT rows, cols, data FROM descriptors WHERE image_id = ?");
    sqlite3_bind_int64(s.stmt, 1, static_cast<sqlite3_int64>(imageId));
    if (sqlite3_step(s.stmt) != SQLITE_ROW) return 0;
    const int64_t rows = sqlite3_column_int64(s.stmt, 0);
    const int64_t cols = sqlite3_column_int64(s.stmt, 1);
    const void* blob = sqlite3_column_blob(s.stmt, 2);
    const int64_t bytes = sqlite3_column_bytes(s.stmt, 2);
    if (rows == 0) return 0;
    // One descriptor is 128 bytes, so 500 rows must come with exactly 64000 bytes.
    if (cols != 128 || rows < 0 || bytes != rows * 128) {
        throw std::runtime_error("The features are not 128-byte SIFT descriptors (" + std::to_string(cols) +
                                 " columns, " + std::to_string(bytes) + " bytes for " + std::to_string(rows) +
                                 "), so COLMAP matches them itself.");
    }
    const auto* first = static_cast<const uint8_t*>(blob);
    // Copied now because SQLite frees the blob when the statement is finalised.
    out.insert(out.end(), first, first + bytes);
    return static_cast<int>(rows);
}

void ColmapDatabase::writeMatches(uint32_t imageId1, uint32_t imageId2,
                                  std::vector<std::pair<uint32_t, uint32_t>> matches) {
    // The smaller id goes first, and each match turns with it: images 7 and 3 with match (10, 20)
    // are stored as 3 and 7 with (20, 10).
    if (imageId2 < imageId1) {
        std::swap(imageId1, imageId2);
        for (auto& m : matches) std::swap(m.first, m.second);
    }
    // COLMAP's blob: rows x 2 little-endian uint32, the smaller id's keypoint first.
    std::vector<uint32_t> words(matches.size() * 2);
    for (size_t i = 0; i < matches.size(); ++i) {
        words[2 * i] = matches[i].first;
        words[2 * i + 1] = matches[i].second;
    }
    // Replacing lets a pair be matched again without a key conflict.
    Statement s(db, "INSERT OR REPLACE INTO matches (pair_id, rows, cols, data) VALUES (?, ?, 2, ?)");
    sqlite3_bind_int64(s.stmt, 1, static_cast<sqlite3_int64>(pairId(imageId1, imageId2)));
    sqlite3_bind_int64(s.stmt, 2, static_cast<sqlite3_int64>(matches.size()));
    sqlite3_bind_blob(s.stmt, 3, words.empty() ? nullptr : words.data(), static_cast<int>(words.size() * 4),
                      SQLITE_TRANSIENT);
    if (sqlite3_step(s.stmt) != SQLITE_DONE)
        throw std::runtime_error(std::string("COLMAP database: ") + sqlite3_errmsg(db));
}

void ColmapDatabase::exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string text = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error("COLMAP database: " + text);
    }
}

void ColmapDatabase::begin() { exec("BEGIN TRANSACTION"); }
void ColmapDatabase::commit() { exec("COMMIT"); }

// Verified geometry derives from the matches, so both tables are emptied together.
void ColmapDatabase::clearMatches() {
    exec("DELETE FROM matches");
    exec("DELETE FROM two_view_geometries");
}

// Gives the same key in either order: 3 and 7 make 3 * 2147483647 + 7 = 6442450948, which needs 64
// bits.
uint64_t ColmapDatabase::pairId(uint32_t a, uint32_t b) {
    return uint64_t(std::min(a, b)) * 2147483647ull + std::max(a, b);
}

}  // namespace vexa
