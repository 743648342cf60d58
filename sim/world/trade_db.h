#pragma once
// The trading database as the world's own services use it, whichever backend holds it: the embedded
// SQLite file or the PostgreSQL cluster in the world folder. The services' SQL is plain and portable
// (no dialect functions); parameters are written ?1, ?2, ... and every value travels as text.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gtquery::world {

using DbCell = std::optional<std::string>;
using DbRow = std::vector<DbCell>;

class TradeDb {
public:
    virtual ~TradeDb() = default;
    // A write transaction: on SQLite the write lock is taken up front (a read transaction could not
    // wait for it later); on PostgreSQL rows are locked as they are written.
    virtual void Begin() = 0;
    virtual void Commit() = 0;
    // Never throws: a failed rollback leaves the handle to be dropped.
    virtual void Rollback() noexcept = 0;
    virtual bool InTransaction() const = 0;
    // One statement; failures are DbError with the Oracle text.
    virtual std::vector<DbRow> Query(const std::string& sql, const std::vector<DbCell>& params = {}) = 0;
    // One statement without rows; the rows it changed.
    virtual int64_t Execute(const std::string& sql, const std::vector<DbCell>& params = {}) = 0;
    // The column that names a row within a transaction (rowid, ctid).
    virtual std::string RowId() const = 0;
    // The next value of a sequence of the world (SEQ_PENDSETTLE_ID, ...).
    virtual int64_t NextVal(const std::string& sequence) = 0;
};

class SqliteDb;
// The SQLite handle seen through TradeDb; the handle stays its owner's.
std::unique_ptr<TradeDb> SqliteTradeDb(SqliteDb& db);

}  // namespace gtquery::world
