#include "pg_db.h"

#include <libpq-fe.h>

#include "common/gbk_text.h"
#include "sqlite_db.h"

namespace gtquery::world {

namespace {

// The advisory lock key the world's services take for a write transaction (any number no one else uses).
constexpr int64_t kServiceWriterLock = 7070701;

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

std::string Field(const PGresult* r, int code) {
    const char* v = r ? PQresultErrorField(r, code) : nullptr;
    return v ? v : "";
}

bool Succeeded(const PGresult* r) {
    auto st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
}

std::string OneLine(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    std::string out;
    for (char c : s) {
        if (c == '\n' || c == '\t' || c == '\r') c = ' ';
        if (c != ' ' || out.empty() || out.back() != ' ') out += c;
    }
    return out;
}

}  // namespace

std::string PgDb::OracleText(const std::string& state, const std::string& message) {
    const std::string m = OneLine(message);
    if (m.rfind("ORA-", 0) == 0) return m;
    auto has = [&](const char* s) { return m.find(s) != std::string::npos; };
    if (state == "23505") return "ORA-00001: unique constraint violated (" + m + ")";
    if (state == "55P03" || state == "57014")
        return "ORA-00054: resource busy and acquire with NOWAIT specified or timeout expired (" + m + ")";
    if (state == "40P01") return "ORA-00060: deadlock detected while waiting for resource (" + m + ")";
    if (state.empty() || state.rfind("08", 0) == 0 || state.rfind("57P", 0) == 0)
        return "ORA-03114: not connected to ORACLE (" + m + ")";
    if (state == "22003" && has("infinite")) return "ORA-01722: invalid number (" + m + ")";
    if (state == "22003") return "ORA-01438: value larger than specified precision allowed for this column (" + m + ")";
    // A text that is no number, and NaN or an infinity refused by the numeric columns' checks.
    if (state == "22P02" || (state == "23514" && has("_number\""))) return "ORA-01722: invalid number (" + m + ")";
    if (state == "22001") return "ORA-12899: value too large for column (" + m + ")";
    if (state == "23502") return "ORA-01400: cannot insert NULL (" + m + ")";
    if (state == "42P01" && has("seq_")) return "ORA-02289: sequence does not exist (" + m + ")";
    if (state == "42P01") return "ORA-00942: table or view does not exist (" + m + ")";
    if (state == "42703" || state == "42883") return "ORA-00904: invalid identifier (" + m + ")";
    if (state == "42601") return "ORA-00933: SQL command not properly ended (" + m + ")";
    if (state == "22007" || state == "22008") return "ORA-01861: literal does not match format string (" + m + ")";
    if (state == "22012") return "ORA-01476: divisor is equal to zero (" + m + ")";
    return "ORA-20000: " + m;
}

std::unique_ptr<PgDb> PgDb::Open(const PgAddress& a) {
    const std::string port = std::to_string(a.port);
    // Bytes pass as they are (the database is SQL_ASCII and so is the client); dual and the Oracle
    // functions come from orafce's schema; a lock wait ends as Oracle's NOWAIT-or-timeout error would.
    const char* keys[] = {"host", "port", "dbname", "user", "client_encoding", "options", "connect_timeout", nullptr};
    const char* values[] = {a.socketDir.c_str(),
                            port.c_str(),
                            a.database.c_str(),
                            a.user.c_str(),
                            "SQL_ASCII",
                            "-c search_path=public,oracle,pg_catalog -c lock_timeout=5000 -c client_min_messages=error",
                            "10",
                            nullptr};
    PGconn* conn = PQconnectdbParams(keys, values, 0);
    if (!conn || PQstatus(conn) != CONNECTION_OK) {
        std::string msg = conn ? OneLine(PQerrorMessage(conn)) : "out of memory";
        PQfinish(conn);
        throw DbError(0, "ORA-03114: not connected to ORACLE (" + msg + ")");
    }
    return std::unique_ptr<PgDb>(new PgDb(conn));
}

PgDb::~PgDb() { PQfinish(conn_); }

bool PgDb::Healthy() const {
    // A server that ended (restarted, killed) has closed the socket: reading what is pending sees it
    // without a round trip. Twice: a server process that noticed its end first sends its last words,
    // and the end of the connection follows them.
    if (PQstatus(conn_) != CONNECTION_OK) return false;
    if (PQtransactionStatus(conn_) == PQTRANS_IDLE)
        for (int i = 0; i < 2; ++i)
            if (PQconsumeInput(conn_) == 0) return false;
    return PQstatus(conn_) == CONNECTION_OK;
}

void PgDb::Throw(const pg_result* r) const {
    std::string state = Field(r, PG_DIAG_SQLSTATE);
    std::string msg = Field(r, PG_DIAG_MESSAGE_PRIMARY);
    if (msg.empty()) msg = PQerrorMessage(conn_);
    const std::string detail = Field(r, PG_DIAG_MESSAGE_DETAIL);
    if (!detail.empty()) msg += ": " + detail;
    if (PQstatus(conn_) != CONNECTION_OK) state.clear();  // the connection went with the statement
    throw DbError(0, OracleText(state, msg));
}

void PgDb::Exec(const std::string& sql) {
    Result r(PQexec(conn_, sql.c_str()));
    if (!Succeeded(r.get())) Throw(r.get());
}

PgRows PgDb::Run(const std::string& sql, const std::vector<DbCell>& params) {
    std::vector<const char*> values;
    std::vector<int> lengths;
    for (const auto& p : params) {
        values.push_back(p ? p->data() : nullptr);
        lengths.push_back(p ? int(p->size()) : 0);
    }
    Result r(PQexecParams(conn_, sql.c_str(), int(params.size()), nullptr, values.data(), lengths.data(), nullptr, 0));
    if (!Succeeded(r.get())) Throw(r.get());
    PgRows out;
    const int n = PQnfields(r.get());
    for (int c = 0; c < n; ++c) out.columns.push_back({PQfname(r.get(), c), PQftype(r.get(), c), PQfmod(r.get(), c)});
    const int rows = PQntuples(r.get());
    out.rows.reserve(size_t(rows));
    for (int i = 0; i < rows; ++i) {
        DbRow row;
        row.reserve(size_t(n));
        for (int c = 0; c < n; ++c)
            row.push_back(PQgetisnull(r.get(), i, c)
                              ? DbCell()
                              : DbCell(std::string(PQgetvalue(r.get(), i, c), size_t(PQgetlength(r.get(), i, c)))));
        out.rows.push_back(std::move(row));
    }
    const char* changed = PQcmdTuples(r.get());
    out.changed = changed && *changed ? std::stoll(changed) : 0;
    return out;
}

// The world's services write one at a time, as they do on SQLite: two liquidations at once would
// both take the same unliquidated deals. The lock is the transaction's: it ends with it.
void PgDb::Begin() { Exec("BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(kServiceWriterLock) + ")"); }

void PgDb::Commit() { Exec("COMMIT"); }

void PgDb::Rollback() noexcept {
    if (!InTransaction()) return;
    Result r(PQexec(conn_, "ROLLBACK"));
}

bool PgDb::InTransaction() const {
    auto st = PQtransactionStatus(conn_);
    return st == PQTRANS_INTRANS || st == PQTRANS_INERROR || st == PQTRANS_ACTIVE;
}

std::vector<DbRow> PgDb::Query(const std::string& sql, const std::vector<DbCell>& params) {
    return Run(DollarParameters(sql), params).rows;
}

int64_t PgDb::Execute(const std::string& sql, const std::vector<DbCell>& params) {
    return Run(DollarParameters(sql), params).changed;
}

int64_t PgDb::NextVal(const std::string& sequence) {
    auto rows = Run("SELECT nextval($1::regclass)", {LowerAscii(sequence)}).rows;
    return std::stoll(rows.at(0).at(0).value_or("0"));
}

std::string DollarParameters(const std::string& sql) {
    std::string out;
    out.reserve(sql.size());
    char quote = 0;
    for (size_t i = 0; i < sql.size(); ++i) {
        char c = sql[i];
        if (quote) {
            if (c == quote) quote = 0;  // a doubled quote closes and opens again: the same outcome
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '?' && i + 1 < sql.size() && sql[i + 1] >= '0' && sql[i + 1] <= '9') {
            c = '$';
        }
        out += c;
    }
    return out;
}

}  // namespace gtquery::world
