/*
 * Wraps one SQLite connection that stays open for the object's lifetime. Exec runs statements and
 * discards their rows; Rows prepares and steps one query, and Value and Count narrow its result to
 * the first cell.
 */
#pragma once
// Direct access to a world's database files for arranging and checking a test: statements and
// one-column reads, failures as exceptions.
#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace gtquery::testing {

class SqliteFile {
public:
    explicit SqliteFile(const std::string& path) {
        // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty database.
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            std::string text = db_ ? sqlite3_errmsg(db_) : "out of memory";
            // A failed open can still leave a handle, and the destructor does not run when the
            // constructor throws.
            sqlite3_close(db_);
            throw std::runtime_error("cannot open " + path + ": " + text);
        }
        // Waits up to 10 s for a lock held by another connection.
        sqlite3_busy_timeout(db_, 10000);
    }
    ~SqliteFile() { sqlite3_close(db_); }
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;

    void Exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::string text = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(text + " in " + sql);
        }
    }

    // Every row of a query, each cell as text ("" for null).
    std::vector<std::vector<std::string>> Rows(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in " + sql);
        }
        std::vector<std::vector<std::string>> rows;
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                // The pointer lasts only until the next step, so the text is copied.
                const unsigned char* t = sqlite3_column_text(stmt, i);
                row.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(stmt);
        // An error midway throws, so a partial result is never returned.
        if (rc != SQLITE_DONE) throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in " + sql);
        return rows;
    }

    std::string Value(const std::string& sql) {
        auto rows = Rows(sql);
        return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
    }
    // No rows, null and empty text all count as 0; non-numeric text makes stol throw.
    long Count(const std::string& sql) {
        std::string v = Value(sql);
        return v.empty() ? 0 : std::stol(v);
    }

private:
    sqlite3* db_ = nullptr;
};

}  // namespace gtquery::testing
