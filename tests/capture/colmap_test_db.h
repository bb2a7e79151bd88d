// Test helper: a database.db made by the real `colmap database_creator`, with
// images and descriptor rows inserted directly.
#pragma once

#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/process.h"
#include "base/tool_search.h"

namespace vexa::test {

inline std::string colmapProgram() { return findOnPath("colmap"); }

// Holds one SQLite connection for its whole life. Call create first: the constructor opens an
// existing file and does not make one.
class TestDatabase {
public:
    // Empty string when COLMAP is not installed.
    static bool create(const std::string& path) {
        const std::string colmap = colmapProgram();
        // A missing COLMAP gives false, so a test can skip itself, while a COLMAP that runs and
        // fails throws below.
        if (colmap.empty()) return false;
        ProcessOptions options;
        // Lets a Qt program start on a machine without a display.
        options.environment["QT_QPA_PLATFORM"] = "offscreen";
        const ProcessResult r = runProcess(
            colmap, {"database_creator", "--database_path", path}, [](const std::string&) {}, options);
        if (r.exitCode != 0) throw std::runtime_error("colmap database_creator failed");
        return true;
    }

    explicit TestDatabase(const std::string& path) {
        // Without SQLITE_OPEN_CREATE a missing file is an error, so a wrong path can't quietly
        // become a new, empty database.
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path);
    }
    ~TestDatabase() { sqlite3_close(db); }

    void exec(const std::string& sql) {
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("sql: ") + sqlite3_errmsg(db));
    }

    // An image of camera 1, which is made on first use.
    uint32_t addImage(const std::string& name, int64_t id = -1) {
        // Every call runs this, but OR IGNORE leaves camera 1 alone once it exists, so tests may
        // add many images.
        exec(
            "INSERT OR IGNORE INTO cameras (camera_id, model, width, height, params, prior_focal_length) "
            "VALUES (1, 1, 64, 48, NULL, 0)");
        sqlite3_stmt* s = nullptr;
        // A negative id lets SQLite choose one; zero counts as a given id. The numbered parameters
        // keep the name at position 1 in both statements, so the binding below serves either.
        sqlite3_prepare_v2(db,
                           id < 0 ? "INSERT INTO images (name, camera_id) VALUES (?, 1)"
                                  : "INSERT INTO images (image_id, name, camera_id) VALUES (?2, ?1, 1)",
                           -1, &s, nullptr);
        sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        if (id >= 0) sqlite3_bind_int64(s, 2, id);
        const int rc = sqlite3_step(s);
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE) throw std::runtime_error(std::string("insert image: ") + sqlite3_errmsg(db));
        return uint32_t(sqlite3_last_insert_rowid(db));
    }

    // The rows and cols values are stored as given and never compared with the size of bytes, so a
    // test can also write a row whose numbers do not fit its data.
    void addDescriptors(uint32_t imageId, int64_t rows, int64_t cols, const std::vector<uint8_t>& bytes) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO descriptors (image_id, rows, cols, data) VALUES (?, ?, ?, ?)",
                           -1, &s, nullptr);
        sqlite3_bind_int64(s, 1, imageId);
        sqlite3_bind_int64(s, 2, rows);
        sqlite3_bind_int64(s, 3, cols);
        sqlite3_bind_blob(s, 4, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT);
        const int rc = sqlite3_step(s);
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE) throw std::runtime_error(std::string("insert descriptors: ") + sqlite3_errmsg(db));
    }

    struct MatchRow {
        int64_t rows = -1, cols = -1, config = -1;
        std::vector<uint32_t> data;
    };
    // The matches row of a pair id; rows -1 when there is none.
    MatchRow matches(uint64_t pairId) {
        // The constant 0 stands in for the config column, because pairRow reads four columns. A
        // row found here therefore has config 0, and a missing one keeps -1.
        return pairRow("SELECT rows, cols, data, 0 FROM matches WHERE pair_id = ?", pairId);
    }
    // The verified inlier matches of a pair id, with COLMAP's configuration code.
    MatchRow geometry(uint64_t pairId) {
        return pairRow("SELECT rows, cols, data, config FROM two_view_geometries WHERE pair_id = ?", pairId);
    }
    MatchRow pairRow(const char* sql, uint64_t pairId) {
        MatchRow row;
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
        // SQLite integers are signed, so the id is bound as the same 64 bits in signed form.
        sqlite3_bind_int64(s, 1, int64_t(pairId));
        if (sqlite3_step(s) == SQLITE_ROW) {
            row.rows = sqlite3_column_int64(s, 0);
            row.cols = sqlite3_column_int64(s, 1);
            const auto* p = static_cast<const uint32_t*>(sqlite3_column_blob(s, 2));
            // The blob is read as 32-bit numbers: three matches of two columns take 24 bytes and
            // give 6 entries. A NULL or empty blob gives a null pointer and leaves data empty.
            if (p) row.data.assign(p, p + sqlite3_column_bytes(s, 2) / 4);
            row.config = sqlite3_column_int64(s, 3);
        }
        sqlite3_finalize(s);
        return row;
    }

    int64_t count(const std::string& table) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, ("SELECT COUNT(*) FROM " + table).c_str(), -1, &s, nullptr);
        // Stays -1 when the query gives no row, for instance for a table that does not exist,
        // which keeps that apart from an empty table's 0. The table name goes into the SQL
        // unquoted.
        int64_t n = -1;
        if (sqlite3_step(s) == SQLITE_ROW) n = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        return n;
    }

    sqlite3* db = nullptr;
};

}  // namespace vexa::test
