#pragma once
// A libpq connection to the world's PostgreSQL trading database, its failures worded as the Oracle
// errors the task reads (ORA-00001, ORA-00054, ORA-03114, ORA-01438, ORA-01722, ORA-12899, ...).
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "trade_db.h"

struct pg_conn;
struct pg_result;

namespace gtquery::world {

// Where the cluster listens: its socket folder, port and database, and the role to log in as.
struct PgAddress {
    std::string socketDir;
    int port = 5432;
    std::string database;
    std::string user;
};

// One result: column names and type facts, the cells as texts.
struct PgRows {
    struct Column {
        std::string name;
        unsigned type = 0;  // the type's oid
        int modifier = -1;  // numeric: ((precision << 16) | scale) + 4; varchar/bpchar: width + 4
    };
    std::vector<Column> columns;
    std::vector<DbRow> rows;
    int64_t changed = 0;  // rows changed by a statement
};

class PgDb : public TradeDb {
public:
    // Fails with ORA-03114 when the server cannot be reached.
    static std::unique_ptr<PgDb> Open(const PgAddress& address);
    ~PgDb() override;
    PgDb(const PgDb&) = delete;
    PgDb& operator=(const PgDb&) = delete;

    // One or more statements of the world's own SQL, no parameters.
    void Exec(const std::string& sql);
    // One statement with $1, $2, ... parameters (texts, or null).
    PgRows Run(const std::string& sql, const std::vector<DbCell>& params = {});
    // False once the connection has gone: the handle is not worth keeping.
    bool Healthy() const;

    void Begin() override;
    void Commit() override;
    void Rollback() noexcept override;
    bool InTransaction() const override;
    std::vector<DbRow> Query(const std::string& sql, const std::vector<DbCell>& params = {}) override;
    int64_t Execute(const std::string& sql, const std::vector<DbCell>& params = {}) override;
    int64_t NextVal(const std::string& sequence) override;
    // A row's place within the transaction that holds it.
    std::string RowId() const override { return "ctid"; }

    // The Oracle text for a failure with this SQLSTATE and server message.
    static std::string OracleText(const std::string& sqlState, const std::string& message);

private:
    explicit PgDb(pg_conn* conn) : conn_(conn) {}
    [[noreturn]] void Throw(const pg_result* result) const;
    pg_conn* conn_;
};

// The services' ?N parameters as PostgreSQL's $N (outside literals).
std::string DollarParameters(const std::string& sql);

}  // namespace gtquery::world
