#include "localdb/odbc_connection.h"

#ifdef _WIN32
#include <windows.h>  // the Windows ODBC headers use its types without including it
#endif
#include <sql.h>
#include <sqlext.h>

#include <optional>
#include <utility>

#include "common/convert.h"
#include "common/failure.h"

namespace gtquery {

namespace {

bool Ok(SQLRETURN r) { return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO; }

// The diagnostic records of a handle, as the driver manager and the driver wrote them.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle, const char* call) {
    std::string text;
    if (handle != SQL_NULL_HANDLE) {
        // Records are numbered from 1, and the first number without a record ends the loop. A
        // message too long for the buffer comes back with SQL_SUCCESS_WITH_INFO and is still used.
        for (SQLSMALLINT i = 1;; ++i) {
            SQLCHAR state[8] = {};
            SQLINTEGER native = 0;
            SQLCHAR message[SQL_MAX_MESSAGE_LENGTH + 1] = {};
            SQLSMALLINT len = 0;
            SQLRETURN r = SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, &len);
            if (!Ok(r)) break;
            if (!text.empty()) text += "; ";
            text += reinterpret_cast<const char*>(message);
        }
    }
    // A null handle or one without records still gives a usable text, such as "ODBC call SQLFetch
    // failed".
    if (text.empty()) text = std::string("ODBC call ") + call + " failed";
    return text;
}

// Has to be called right after the failing call, because the next ODBC call on the same handle
// clears its diagnostic records.
[[noreturn]] void Fail(SQLSMALLINT type, SQLHANDLE handle, const char* call) {
    throw Failure(Diagnostics(type, handle, call));
}

// ODBC takes a non-const pointer even for input text. The result points into s, so s must outlive
// the call unchanged.
SQLCHAR* Sql(const std::string& s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str())); }

// Runs the SQL on a statement handle; false when it succeeded without touching data (SQL_NO_DATA: an
// UPDATE of no row).
bool ExecDirect(SQLHSTMT st, const std::string& sql) {
    SQLRETURN r = SQLExecDirect(st, Sql(sql), SQL_NTS);
    if (r == SQL_NO_DATA) return false;
    if (!Ok(r)) Fail(SQL_HANDLE_STMT, st, "SQLExecDirect");
    return true;
}

// The column as text, read in pieces so that long values arrive whole; nullopt for SQL NULL.
std::optional<std::string> GetText(SQLHSTMT st, SQLUSMALLINT col) {
    std::string out;
    char buf[4096];
    for (;;) {
        SQLLEN ind = 0;
        SQLRETURN r = SQLGetData(st, col, SQL_C_CHAR, buf, sizeof buf, &ind);
        if (r == SQL_NO_DATA) break;
        if (!Ok(r)) Fail(SQL_HANDLE_STMT, st, "SQLGetData");
        if (ind == SQL_NULL_DATA) return std::nullopt;
        // One byte of the buffer goes to the terminating zero, so a full piece holds 4095
        // characters. The indicator tells what was left before the call: a 10000-byte value
        // reports 10000, 5905 and 1810, and is appended as 4095 + 4095 + 1810.
        const SQLLEN room = SQLLEN(sizeof buf - 1);
        // SQL_SUCCESS_WITH_INFO can carry other warnings too, so the length decides whether the
        // piece was really truncated.
        if (r == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || ind > room)) {
            out.append(buf, size_t(room));  // truncated: more follows
            continue;
        }
        out.append(buf, size_t(ind));
        break;
    }
    return out;
}

// Text that is no integer is passed on as text. With wide set even 5 becomes Int64; without it 5
// becomes Int32 and 3000000000, beyond 32 bits, Int64.
Variant IntegerValue(const std::string& text, bool wide) {
    auto v = TryStrToInt64(text);
    if (!v) return Variant(text);
    if (!wide && *v >= INT32_MIN && *v <= INT32_MAX) return Variant(int32_t(*v));
    return Variant(int64_t(*v));
}

Variant ReadValue(SQLHSTMT st, SQLUSMALLINT col, SQLSMALLINT type) {
    switch (type) {
        case SQL_TINYINT:
        case SQL_SMALLINT:
        case SQL_INTEGER:
        case SQL_BIGINT: {
            // Going through text lets a value larger than the declared column type arrive whole,
            // which matters where a driver does not enforce the type.
            auto t = GetText(st, col);
            if (!t) return Variant();
            return IntegerValue(*t, type == SQL_BIGINT);
        }
        case SQL_DECIMAL:
        case SQL_NUMERIC: {
            auto t = GetText(st, col);
            if (!t) return Variant();
            // The integer test comes first because a double holds whole numbers exactly only up to
            // 2^53. "12" gives Int32 12, "12.50" the double 12.5.
            if (TryStrToInt64(*t)) return IntegerValue(*t, false);
            if (auto d = TryStrToFloat(*t)) return Variant(*d);
            return Variant(*t);
        }
        case SQL_REAL:
        case SQL_FLOAT:
        case SQL_DOUBLE: {
            double d = 0;
            SQLLEN ind = 0;
            SQLRETURN r = SQLGetData(st, col, SQL_C_DOUBLE, &d, sizeof d, &ind);
            if (!Ok(r)) Fail(SQL_HANDLE_STMT, st, "SQLGetData");
            if (ind == SQL_NULL_DATA) return Variant();
            return Variant(d);
        }
        case SQL_BIT: {
            auto t = GetText(st, col);
            if (!t) return Variant();
            return Variant(*t != "0");
        }
        // Both the ODBC 3 codes and the older ODBC 2 ones are accepted. A pure date is converted
        // by the driver to a timestamp at midnight.
        case SQL_TYPE_DATE:
        case SQL_TYPE_TIMESTAMP:
        case SQL_DATE:
        case SQL_TIMESTAMP: {
            SQL_TIMESTAMP_STRUCT ts{};
            SQLLEN ind = 0;
            SQLRETURN r = SQLGetData(st, col, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind);
            if (!Ok(r)) Fail(SQL_HANDLE_STMT, st, "SQLGetData");
            if (ind == SQL_NULL_DATA) return Variant();
            // A date the calendar does not have, such as month 0, is read as null instead of
            // failing the whole query.
            if (!IsValidDate(ts.year, ts.month, ts.day)) return Variant();
            // fraction counts billionths of a second, so 123000000 / 1000000 gives 123
            // milliseconds.
            return Variant::FromDateTime(EncodeDate(ts.year, ts.month, ts.day) +
                                         EncodeTime(ts.hour, ts.minute, ts.second, int(ts.fraction / 1000000)));
        }
        default: {
            auto t = GetText(st, col);
            if (!t) return Variant();
            return Variant(std::move(*t));
        }
    }
}

}  // namespace

namespace {
// ADO's own defaults: ConnectionTimeout 15 s, CommandTimeout 30 s.
constexpr SQLULEN kLoginTimeoutSeconds = 15;
constexpr SQLULEN kQueryTimeoutSeconds = 30;
}  // namespace

struct OdbcConnection::Handles {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;  // one handle for every statement of the connection, made at the first
    bool connected = false;

    ~Handles() { Release(); }

    // ODBC wants this order: statement, disconnect, connection handle, environment. Resetting
    // every member makes a second call harmless, as when Connect releases after a failure and the
    // destructor runs later.
    void Release() {
        if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        stmt = SQL_NULL_HSTMT;
        if (dbc != SQL_NULL_HDBC) {
            if (connected) SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
        dbc = SQL_NULL_HDBC;
        env = SQL_NULL_HENV;
        connected = false;
    }
};

namespace {

// The connection's statement handle with no cursor open on it: a handle costs the driver manager and
// the driver an allocation and a release, so one is kept and its cursor closed after each statement.
class Statement {
public:
    explicit Statement(SQLHDBC dbc, SQLHSTMT& kept) : h_(kept) {
        if (h_ != SQL_NULL_HSTMT) return;
        if (!Ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h_))) {
            h_ = SQL_NULL_HSTMT;
            Fail(SQL_HANDLE_DBC, dbc, "SQLAllocHandle");
        }
        // A database that stops answering fails the statement instead of holding the loop; a driver
        // without the attribute keeps its own behaviour.
        SQLSetStmtAttr(h_, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(kQueryTimeoutSeconds), 0);
    }
    ~Statement() { SQLFreeStmt(h_, SQL_CLOSE); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    SQLHSTMT get() const { return h_; }

private:
    SQLHSTMT& h_;
};

}  // namespace

OdbcConnection::OdbcConnection() : h_(std::make_unique<Handles>()) {}
OdbcConnection::~OdbcConnection() = default;
OdbcConnection::OdbcConnection(OdbcConnection&&) noexcept = default;
OdbcConnection& OdbcConnection::operator=(OdbcConnection&&) noexcept = default;

void OdbcConnection::Connect(const std::string& connectionString) {
    if (!h_) h_ = std::make_unique<Handles>();
    h_->Release();
    if (!Ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h_->env))) {
        h_->env = SQL_NULL_HENV;
        throw Failure("ODBC call SQLAllocHandle failed");
    }
    if (!Ok(SQLSetEnvAttr(h_->env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
        std::string why = Diagnostics(SQL_HANDLE_ENV, h_->env, "SQLSetEnvAttr");
        h_->Release();
        throw Failure(why);
    }
    if (!Ok(SQLAllocHandle(SQL_HANDLE_DBC, h_->env, &h_->dbc))) {
        h_->dbc = SQL_NULL_HDBC;
        std::string why = Diagnostics(SQL_HANDLE_ENV, h_->env, "SQLAllocHandle");
        h_->Release();
        throw Failure(why);
    }
    // The login and every later wait for the server have a deadline (ignored by a driver without them).
    SQLSetConnectAttr(h_->dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(kLoginTimeoutSeconds), 0);
    SQLSetConnectAttr(h_->dbc, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(kQueryTimeoutSeconds), 0);
    SQLCHAR out[1024];
    SQLSMALLINT outLen = 0;
    SQLRETURN r = SQLDriverConnect(h_->dbc, nullptr, Sql(connectionString), SQL_NTS, out, sizeof out, &outLen,
                                   SQL_DRIVER_NOPROMPT);
    if (!Ok(r)) {
        std::string why = Diagnostics(SQL_HANDLE_DBC, h_->dbc, "SQLDriverConnect");
        h_->Release();
        throw Failure(why);
    }
    h_->connected = true;
}

void OdbcConnection::Disconnect() {
    if (h_) h_->Release();
}

bool OdbcConnection::Connected() const { return h_ && h_->connected; }

int64_t OdbcConnection::Execute(const std::string& sql) {
    if (!Connected()) throw Failure("Connection is not open");
    Statement st(h_->dbc, h_->stmt);
    // A statement that touched no row answers 0; -1 is left for a row count the driver cannot
    // give.
    if (!ExecDirect(st.get(), sql)) return 0;
    SQLLEN count = -1;
    if (!Ok(SQLRowCount(st.get(), &count))) return -1;
    return int64_t(count);
}

OdbcRowSet OdbcConnection::Query(const std::string& sql, size_t maxRows) {
    if (!Connected()) throw Failure("Connection is not open");
    Statement st(h_->dbc, h_->stmt);
    // The answer is not needed: a statement without a result set is caught by the column count
    // below.
    ExecDirect(st.get(), sql);
    SQLSMALLINT cols = 0;
    if (!Ok(SQLNumResultCols(st.get(), &cols))) Fail(SQL_HANDLE_STMT, st.get(), "SQLNumResultCols");
    if (cols <= 0) throw Failure("CommandText does not return a result set");

    OdbcRowSet set;
    std::vector<SQLSMALLINT> types(size_t(cols), SQL_VARCHAR);
    for (SQLSMALLINT c = 1; c <= cols; ++c) {
        SQLCHAR name[256] = {};
        SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        if (!Ok(SQLDescribeCol(st.get(), SQLUSMALLINT(c), name, sizeof name, &nameLen, &type, &size, &digits,
                               &nullable)))
            Fail(SQL_HANDLE_STMT, st.get(), "SQLDescribeCol");
        set.columns.emplace_back(reinterpret_cast<const char*>(name));
        types[size_t(c - 1)] = type;
    }
    // The limit is tested before fetching, so maxRows 0 gives the column names and no rows.
    while (set.rows.size() < maxRows) {
        SQLRETURN r = SQLFetch(st.get());
        if (r == SQL_NO_DATA) break;
        if (!Ok(r)) Fail(SQL_HANDLE_STMT, st.get(), "SQLFetch");
        std::vector<Variant> row;
        row.reserve(size_t(cols));
        // Ascending order, each column once: many drivers allow SQLGetData only from left to
        // right.
        for (SQLSMALLINT c = 1; c <= cols; ++c)
            row.push_back(ReadValue(st.get(), SQLUSMALLINT(c), types[size_t(c - 1)]));
        set.rows.push_back(std::move(row));
    }
    return set;
}

}  // namespace gtquery
