#pragma once
// A thin RAII layer over libsqlite3 for the world's two database files, with the Oracle pieces the
// task's SQL relies on registered as functions (nvl, rowidtochar, to_date, to_number, to_char,
// the sequences) and SQLite's failures worded as the Oracle errors they stand for.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace gtquery::world {

// A database failure; what() is the Oracle-style text ("ORA-00054: ..." where one fits).
class DbError : public std::runtime_error {
public:
    DbError(int code, const std::string& text) : std::runtime_error(text), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    // A statement kept by its database for the next use: reset and given back instead of finalized.
    SqliteStatement(sqlite3* db, sqlite3_stmt* stmt, bool* busy) : db_(db), stmt_(stmt), busy_(busy) {}
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& o) noexcept : db_(o.db_), stmt_(o.stmt_), busy_(o.busy_) {
        o.stmt_ = nullptr;
        o.busy_ = nullptr;
    }
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    SqliteStatement& Bind(int index, const std::string& text);
    SqliteStatement& Bind(int index, int64_t value);
    SqliteStatement& BindNull(int index);
    // Binds by ":name"; false when the statement has no such parameter.
    bool BindNamed(const std::string& name, const std::optional<std::string>& text);
    // True while a row is available.
    bool Step();
    void Reset();

    int ColumnCount() const;
    std::string ColumnName(int i) const;
    std::string ColumnDeclType(int i) const;  // "" for an expression
    enum class Type { Integer, Float, Text, Blob, Null };
    Type ColumnType(int i) const;
    std::string Text(int i) const;
    // The column's text in SQLite's own buffer, valid until the next Step, Reset or column call.
    std::string_view TextView(int i) const;
    int64_t Int(int i) const;
    double Float(int i) const;
    bool IsReadOnly() const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_;
    bool* busy_ = nullptr;  // a kept statement's in-use mark
};

class SqliteDb {
public:
    // Opens (or creates) the file with a busy timeout, WAL journal and the Oracle functions.
    static std::unique_ptr<SqliteDb> Open(const std::string& path, bool create = false, int busyTimeoutMs = 5000);
    ~SqliteDb();
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    void Exec(const std::string& sql);  // one or more statements, no rows
    SqliteStatement Prepare(const std::string& sql);
    // One statement of the world's own fixed SQL, compiled once per handle and kept for the next
    // call (a second use while the first is still open gets a statement of its own).
    SqliteStatement Kept(const char* sql);
    // Runs one fixed statement that returns no rows (BEGIN IMMEDIATE, COMMIT, ROLLBACK), kept as above.
    void Run(const char* sql);
    // Prepares the first statement of `sql`; `tail` receives the text after it.
    SqliteStatement PrepareFirst(const std::string& sql, std::string* tail);
    // One INSERT, UPDATE or DELETE with its literal values lifted out (sql_literals.h), compiled once
    // per shape and kept, the values bound; nullopt when the statement is no such one or its lifted
    // form does not compile (the caller then prepares the text as it is). Sent with their values
    // written in, the task's writes would otherwise be compiled each time with the row triggers.
    std::optional<SqliteStatement> PrepareLifted(const std::string& sql);
    int64_t Changes() const;
    bool InTransaction() const;
    // For a handle that runs SQL from outside: it reaches this one file and cannot break it. No other
    // file is attached (by any name, literal or computed, nor by VACUUM INTO), no virtual table is
    // made, no FTS3 tokenizer is registered from a pointer value, and SQLite's defensive mode refuses
    // what could corrupt the file (writable_schema and friends).
    void ConfineToFile();
    // True when the file could be opened for reading only: every write on this handle fails, even
    // once the file is writable again, so the handle is to be opened afresh.
    bool ReadOnly() const;
    // Calls `committed(walFrames)` after each commit of this handle, with the frames the write-ahead
    // log then holds. The handle then leaves checkpoints to the caller (see CheckpointPassive).
    void OnCommit(std::function<void(int)> committed);
    // Copies into the database what it can of the write-ahead log without waiting for a reader or a
    // writer; false when it could not run (another checkpoint under way).
    bool CheckpointPassive();
    // First column of the first row; nullopt when no row or null.
    std::optional<std::string> QueryValue(const std::string& sql);
    sqlite3* handle() const { return db_; }

    // SQLite's code and message as the Oracle error it stands for.
    static std::string OracleText(int code, const std::string& message);

    // The kept statement for `sql`, nullptr when it cannot be compiled or is in use; never throws
    // (the Oracle functions call it from inside SQLite).
    sqlite3_stmt* TakeKept(const char* sql, bool** busy) noexcept;

private:
    explicit SqliteDb(sqlite3* db) : db_(db) {}
    [[noreturn]] void Throw(int code) const;
    struct KeptStatement {
        sqlite3_stmt* stmt = nullptr;
        bool busy = false;
    };
    sqlite3* db_;
    std::map<std::string, KeptStatement, std::less<>> kept_;
    std::map<std::string, KeptStatement, std::less<>> lifted_;  // bounded: emptied when full
    std::function<void(int)> committed_;
};

}  // namespace gtquery::world
