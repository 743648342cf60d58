#include "sqlite_db.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "common/convert.h"
#include "common/gbk_text.h"
#include "platform/os/os.h"
#include "sql_literals.h"
#include "sqlite_oracle_rules.h"

namespace gtquery::world {

namespace {

// Null and zero-length text count as blank; the number 0 and a text of spaces do not.
bool IsBlankText(sqlite3_value* v) {
    if (sqlite3_value_type(v) == SQLITE_NULL) return true;
    if (sqlite3_value_type(v) != SQLITE_TEXT) return false;
    return sqlite3_value_bytes(v) == 0;
}

// Oracle treats the empty text as null, so nvl('', x) is x.
void FnNvl(sqlite3_context* ctx, int, sqlite3_value** argv) {
    sqlite3_result_value(ctx, IsBlankText(argv[0]) ? argv[1] : argv[0]);
}

void FnRowidToChar(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    // SQLITE_TRANSIENT makes SQLite copy the text, because the argument's buffer does not outlive
    // the call.
    sqlite3_result_text(ctx, reinterpret_cast<const char*>(sqlite3_value_text(argv[0])), -1, SQLITE_TRANSIENT);
}

// The text is fetched before its length because the fetch may convert a number, and the byte count
// must be that of the converted form. Null becomes an empty string.
std::string ValueText(sqlite3_value* v) {
    const unsigned char* t = sqlite3_value_text(v);
    return t ? std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_value_bytes(v))) : std::string();
}

// Accepts an optional sign, digits with at most one dot, and an exponent that needs a digit before
// and after it. So '-1.5e3', '.5' and '7.' pass, while '.', '1e' and '1.2.3' fail.
bool IsNumberText(const std::string& s) {
    std::string t = Trim(s);
    if (t.empty()) return false;
    size_t i = 0;
    if (t[i] == '+' || t[i] == '-') ++i;
    bool digits = false, dot = false;
    for (; i < t.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(t[i])))
            digits = true;
        else if (t[i] == '.' && !dot)
            dot = true;
        else if ((t[i] == 'e' || t[i] == 'E') && digits) {
            ++i;
            if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
            if (i >= t.size()) return false;
            for (; i < t.size(); ++i)
                if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
            return true;
        } else
            return false;
    }
    return digits;
}

void FnToNumber(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (IsBlankText(argv[0])) {
        sqlite3_result_null(ctx);
        return;
    }
    int t = sqlite3_value_type(argv[0]);
    if (t == SQLITE_INTEGER || t == SQLITE_FLOAT) {
        sqlite3_result_value(ctx, argv[0]);
        return;
    }
    std::string s = Trim(ValueText(argv[0]));
    if (!IsNumberText(s)) {
        sqlite3_result_error(ctx, "ORA-01722: invalid number", -1);
        return;
    }
    // Up to 17 characters without a dot or exponent fit 64 bits, so '20240105' stays an integer;
    // longer or fractional text becomes a double.
    if (s.find_first_of(".eE") == std::string::npos && s.size() < 18)
        sqlite3_result_int64(ctx, std::stoll(s));
    else
        sqlite3_result_double(ctx, std::stod(s));
}

// Digits of a date text in any of the forms the world meets: yyyymmdd[ hh:mi:ss], yyyy-mm-dd[ hh:mi:ss].
bool ParseDateDigits(const std::string& text, int f[6]) {
    std::string d;
    for (char c : text)
        if (std::isdigit(static_cast<unsigned char>(c))) d += c;
    // Eight digits are a date alone, twelve add hour and minute, fourteen add seconds; the fields
    // left out become 0.
    if (d.size() != 8 && d.size() != 12 && d.size() != 14) return false;
    f[0] = std::stoi(d.substr(0, 4));
    f[1] = std::stoi(d.substr(4, 2));
    f[2] = std::stoi(d.substr(6, 2));
    f[3] = d.size() >= 12 ? std::stoi(d.substr(8, 2)) : 0;
    f[4] = d.size() >= 12 ? std::stoi(d.substr(10, 2)) : 0;
    f[5] = d.size() >= 14 ? std::stoi(d.substr(12, 2)) : 0;
    return f[1] >= 1 && f[1] <= 12 && f[2] >= 1 && f[2] <= 31 && f[3] < 24 && f[4] < 60 && f[5] < 60;
}

// One body serves to_date with one or two arguments: the format is not read, since ParseDateDigits
// knows the form from the digit count. '20240105' becomes '2024-01-05 00:00:00', a layout whose
// text order is also time order.
void FnToDate(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    (void)argc;
    if (IsBlankText(argv[0])) {
        sqlite3_result_null(ctx);
        return;
    }
    int f[6];
    if (!ParseDateDigits(ValueText(argv[0]), f)) {
        sqlite3_result_error(ctx, "ORA-01861: literal does not match format string", -1);
        return;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", f[0], f[1], f[2], f[3], f[4], f[5]);
    sqlite3_result_text(ctx, buf, -1, SQLITE_TRANSIENT);
}

// to_char(date, 'yyyymmdd' | 'hh24miss' | ...) for the few forms in use; numbers in decimal.
void FnToChar(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    std::string v = ValueText(argv[0]);
    // Without a format, or when the value is not a date, its plain text is the result.
    if (argc < 2) {
        sqlite3_result_text(ctx, v.c_str(), -1, SQLITE_TRANSIENT);
        return;
    }
    int f[6];
    if (!ParseDateDigits(v, f)) {
        sqlite3_result_text(ctx, v.c_str(), -1, SQLITE_TRANSIENT);
        return;
    }
    std::string fmt = UpperAscii(ValueText(argv[1]));
    std::string out;
    char buf[8];
    for (size_t i = 0; i < fmt.size();) {
        // Tries one token at position i; on a match it appends the zero-padded field and moves i
        // past the token, otherwise it changes nothing.
        auto take = [&](const char* token, int value, int width) {
            size_t n = std::strlen(token);
            if (fmt.compare(i, n, token) != 0) return false;
            std::snprintf(buf, sizeof buf, "%0*d", width, value);
            out += buf;
            i += n;
            return true;
        };
        // The first matching token ends the chain. '2024-01-05 09:30:00' with 'hh24miss' gives 09,
        // 30 and 00, so '093000'.
        if (take("YYYY", f[0], 4) || take("MM", f[1], 2) || take("DD", f[2], 2) || take("HH24", f[3], 2) ||
            take("MI", f[4], 2) || take("SS", f[5], 2))
            continue;
        out += fmt[i++];
    }
    sqlite3_result_text(ctx, out.c_str(), -1, SQLITE_TRANSIENT);
}

// NAME.NEXTVAL, rewritten to kx_nextval('NAME'): one row per sequence in KX_SEQUENCE.
void FnNextVal(sqlite3_context* ctx, int, sqlite3_value** argv) {
    static constexpr const char* kNext =
        "UPDATE KX_SEQUENCE SET L_VALUE = L_VALUE + 1 WHERE VC_NAME = ?1 RETURNING L_VALUE";
    sqlite3* db = sqlite3_context_db_handle(ctx);
    auto* owner = static_cast<SqliteDb*>(sqlite3_user_data(ctx));
    std::string name = UpperAscii(ValueText(argv[0]));
    bool* busy = nullptr;
    sqlite3_stmt* st = owner ? owner->TakeKept(kNext, &busy) : nullptr;
    const bool kept = st != nullptr;
    int64_t value = 0;
    bool ok = kept || sqlite3_prepare_v2(db, kNext, -1, &st, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW)
            value = sqlite3_column_int64(st, 0);
        else
            ok = false;
        while (rc == SQLITE_ROW) rc = sqlite3_step(st);
    }
    if (kept) {
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        *busy = false;
    } else {
        sqlite3_finalize(st);
    }
    if (!ok) {
        std::string text = "ORA-02289: sequence does not exist (" + name + ")";
        sqlite3_result_error(ctx, text.c_str(), -1);
        return;
    }
    sqlite3_result_int64(ctx, value);
}

// The local wall clock as 'YYYY-MM-DD HH:MM:SS' (sysdate of the dual view).
void FnSysdate(sqlite3_context* ctx, int, sqlite3_value**) {
    double now = os::NowLocal();
    int y, mo, d, h, mi, se, ms;
    DecodeDate(now, y, mo, d);
    DecodeTime(now, h, mi, se, ms);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, se);
    sqlite3_result_text(ctx, buf, -1, SQLITE_TRANSIENT);
}

void RegisterOracleFunctions(sqlite3* db, SqliteDb* owner) {
    // The deterministic flag lets SQLite reuse a result for equal arguments. kx_nextval and
    // kx_sysdate go without it because equal calls may have to give new values.
    const int det = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    sqlite3_create_function(db, "nvl", 2, det, nullptr, FnNvl, nullptr, nullptr);
    sqlite3_create_function(db, "rowidtochar", 1, det, nullptr, FnRowidToChar, nullptr, nullptr);
    sqlite3_create_function(db, "to_number", 1, det, nullptr, FnToNumber, nullptr, nullptr);
    sqlite3_create_function(db, "to_date", 1, det, nullptr, FnToDate, nullptr, nullptr);
    sqlite3_create_function(db, "to_date", 2, det, nullptr, FnToDate, nullptr, nullptr);
    sqlite3_create_function(db, "to_char", 1, det, nullptr, FnToChar, nullptr, nullptr);
    sqlite3_create_function(db, "to_char", 2, det, nullptr, FnToChar, nullptr, nullptr);
    // The owner travels as user data so that FnNextVal can reach the handle's statement cache.
    sqlite3_create_function(db, "kx_nextval", 1, SQLITE_UTF8, owner, FnNextVal, nullptr, nullptr);
    sqlite3_create_function(db, "kx_sysdate", 0, SQLITE_UTF8, nullptr, FnSysdate, nullptr, nullptr);
}

}  // namespace

std::string SqliteDb::OracleText(int code, const std::string& message) {
    // Errors raised by the functions above already carry their ORA- number and pass unchanged.
    if (message.rfind("ORA-", 0) == 0) return message;
    // Open turns on extended result codes; the low byte is the primary code, so 517 (a busy
    // snapshot) counts as SQLITE_BUSY, 5.
    int primary = code & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        return "ORA-00054: resource busy and acquire with NOWAIT specified or timeout expired (" + message + ")";
    auto has = [&](const char* s) { return message.find(s) != std::string::npos; };
    if (has("no such table")) return "ORA-00942: table or view does not exist (" + message + ")";
    if (has("no such column")) return "ORA-00904: invalid identifier (" + message + ")";
    if (has("UNIQUE constraint")) return "ORA-00001: unique constraint violated (" + message + ")";
    if (has("NOT NULL constraint")) return "ORA-01400: cannot insert NULL (" + message + ")";
    if (has("syntax error") || has("incomplete input"))
        return "ORA-00933: SQL command not properly ended (" + message + ")";
    if (has("no such function")) return "ORA-00904: invalid identifier (" + message + ")";
    return "ORA-20000: " + message;
}

// Must follow the failed call directly, as the message is read from the handle and a later call
// may replace it.
void SqliteDb::Throw(int code) const { throw DbError(code, OracleText(code, sqlite3_errmsg(db_))); }

namespace {

// Before SQLite's first use in the process: no memory statistics (nothing here reads them), so an
// allocation inside SQLite does not take the library's global memory mutex. In a process where SQLite
// was started already the call is refused and changes nothing.
void ConfigureSqliteOnce() {
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)configured;
}

}  // namespace

std::unique_ptr<SqliteDb> SqliteDb::Open(const std::string& path, bool create, int busyTimeoutMs) {
    ConfigureSqliteOnce();
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(os::GbkToUtf8(path).c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw DbError(rc, "ORA-12154: cannot open " + path + " (" + msg + ")");
    }
    std::unique_ptr<SqliteDb> out(new SqliteDb(db));
    sqlite3_busy_timeout(db, busyTimeoutMs);
    sqlite3_extended_result_codes(db, 1);
    RegisterOracleFunctions(db, out.get());
    out->Exec("PRAGMA journal_mode=WAL");
    // In WAL mode NORMAL syncs at checkpoints, not at every commit: a commit survives a crash of the
    // process, and only a power loss can take back the last commits (the database stays consistent).
    out->Exec("PRAGMA synchronous=NORMAL");
    StoreAsOracle(*out);
    return out;
}

SqliteDb::~SqliteDb() {
    for (auto& [sql, kept] : kept_) sqlite3_finalize(kept.stmt);
    for (auto& [sql, kept] : lifted_) sqlite3_finalize(kept.stmt);
    sqlite3_close_v2(db_);
}

sqlite3_stmt* SqliteDb::TakeKept(const char* sql, bool** busy) noexcept {
    try {
        auto it = kept_.find(std::string_view(sql));
        if (it == kept_.end()) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK || !st) {
                sqlite3_finalize(st);
                return nullptr;
            }
            // Map entries do not move when others are added, so the pointer to the busy mark stays
            // valid while the statement is out.
            it = kept_.emplace(sql, KeptStatement{st, false}).first;
        }
        // A second use of the same text would disturb the rows the first one is still reading, so
        // the caller is turned away.
        if (it->second.busy) return nullptr;
        it->second.busy = true;
        *busy = &it->second.busy;
        return it->second.stmt;
    } catch (...) {
        return nullptr;
    }
}

SqliteStatement SqliteDb::Kept(const char* sql) {
    bool* busy = nullptr;
    if (sqlite3_stmt* st = TakeKept(sql, &busy)) return SqliteStatement(db_, st, busy);
    return Prepare(sql);  // reports the compile error, or serves a nested use
}

void SqliteDb::Run(const char* sql) {
    // The destructor of st resets the statement and frees its mark, also when Step throws.
    auto st = Kept(sql);
    while (st.Step()) {
    }
}

void SqliteDb::Exec(const std::string& sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        // The message is copied before its buffer is freed, and the buffer is freed before the
        // throw.
        std::string msg = err ? err : sqlite3_errmsg(db_);
        sqlite3_free(err);
        throw DbError(rc, OracleText(rc, msg));
    }
}

SqliteStatement SqliteDb::Prepare(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size()), &st, nullptr);
    if (rc != SQLITE_OK) Throw(rc);
    // Blank or comment-only SQL compiles to no statement with SQLITE_OK; here that is an error,
    // whereas PrepareFirst passes it on.
    if (!st) throw DbError(SQLITE_MISUSE, "ORA-00900: invalid SQL statement");
    return SqliteStatement(db_, st);
}

SqliteStatement SqliteDb::PrepareFirst(const std::string& sql, std::string* tail) {
    sqlite3_stmt* st = nullptr;
    const char* rest = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size()), &st, &rest);
    if (rc != SQLITE_OK) Throw(rc);
    // The tail starts behind the semicolon: 'SELECT 1; SELECT 2' leaves ' SELECT 2'.
    if (tail) *tail = rest ? std::string(rest) : std::string();
    return SqliteStatement(db_, st);
}

std::optional<SqliteStatement> SqliteDb::PrepareLifted(const std::string& sql) {
    constexpr size_t kMaxLifted = 256;  // shapes kept per handle; a client's one-off texts cannot grow it
    auto lifted = LiftLiterals(sql);
    if (!lifted) return std::nullopt;
    auto it = lifted_.find(lifted->text);
    if (it == lifted_.end()) {
        if (lifted_.size() >= kMaxLifted) {
            for (auto k = lifted_.begin(); k != lifted_.end();) {
                if (k->second.busy) {
                    ++k;
                    continue;
                }
                sqlite3_finalize(k->second.stmt);
                k = lifted_.erase(k);
            }
        }
        sqlite3_stmt* st = nullptr;
        const char* rest = nullptr;
        const int rc = sqlite3_prepare_v3(db_, lifted->text.c_str(), int(lifted->text.size()),
                                          SQLITE_PREPARE_PERSISTENT, &st, &rest);
        if (rc != SQLITE_OK || !st || (rest && !Trim(rest).empty())) {
            sqlite3_finalize(st);  // a literal where SQLite takes no parameter (a type's size): as written
            return std::nullopt;
        }
        it = lifted_.emplace(lifted->text, KeptStatement{st, false}).first;
    }
    if (it->second.busy) return std::nullopt;
    sqlite3_stmt* st = it->second.stmt;
    for (size_t i = 0; i < lifted->values.size(); ++i) {
        const SqlLiteral& v = lifted->values[i];
        const std::string name = kLiftedParamPrefix + std::to_string(i + 1);
        const int index = sqlite3_bind_parameter_index(st, name.c_str());
        if (index == 0) return std::nullopt;
        // Bound as SQLite reads the literal: a text, a 64-bit integer, a floating point number.
        switch (v.kind) {
            case SqlLiteral::Kind::Text:
                sqlite3_bind_text(st, index, v.text.data(), int(v.text.size()), SQLITE_TRANSIENT);
                break;
            case SqlLiteral::Kind::Integer: sqlite3_bind_int64(st, index, std::stoll(v.text)); break;
            case SqlLiteral::Kind::Real: sqlite3_bind_double(st, index, std::strtod(v.text.c_str(), nullptr)); break;
        }
    }
    it->second.busy = true;
    return SqliteStatement(db_, st, &it->second.busy);
}

void SqliteDb::OnCommit(std::function<void(int)> committed) {
    committed_ = std::move(committed);
    // The hook replaces SQLite's own checkpoint after a commit.
    sqlite3_wal_hook(
        db_,
        [](void* self, sqlite3*, const char*, int frames) {
            // Exceptions must not pass through SQLite's C frames, so they end here.
            try {
                auto& f = static_cast<SqliteDb*>(self)->committed_;
                if (f) f(frames);
            } catch (...) {  // the commit has happened; a missed checkpoint comes with the next one
            }
            return SQLITE_OK;
        },
        this);
}

bool SqliteDb::CheckpointPassive() {
    return sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) == SQLITE_OK;
}

namespace {

int RefuseOtherFilesAndVirtualTables(void*, int action, const char*, const char*, const char*, const char*) {
    return action == SQLITE_ATTACH || action == SQLITE_CREATE_VTABLE ? SQLITE_DENY : SQLITE_OK;
}

}  // namespace

void SqliteDb::ConfineToFile() {
    sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, 0);
    int rc = sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, static_cast<int*>(nullptr));
    if (rc == SQLITE_OK)
        rc = sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, static_cast<int*>(nullptr));
    if (rc == SQLITE_OK) rc = sqlite3_set_authorizer(db_, RefuseOtherFilesAndVirtualTables, nullptr);
    if (rc != SQLITE_OK) Throw(rc);
}

bool SqliteDb::ReadOnly() const { return sqlite3_db_readonly(db_, "main") == 1; }

int64_t SqliteDb::Changes() const { return sqlite3_changes64(db_); }
// SQLite switches autocommit off while a BEGIN is open, so 0 means inside a transaction.
bool SqliteDb::InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

std::optional<std::string> SqliteDb::QueryValue(const std::string& sql) {
    auto st = Prepare(sql);
    if (!st.Step() || st.ColumnType(0) == SqliteStatement::Type::Null) return std::nullopt;
    return st.Text(0);
}

SqliteStatement::~SqliteStatement() {
    // A moved-from statement holds null, so the resource is released only once.
    if (!stmt_) return;
    if (busy_) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        *busy_ = false;
    } else {
        sqlite3_finalize(stmt_);
    }
}

SqliteStatement& SqliteStatement::Bind(int index, const std::string& text) {
    // The length is passed and the bytes are copied, so the caller's string may go away after the
    // call.
    sqlite3_bind_text(stmt_, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
    return *this;
}

SqliteStatement& SqliteStatement::Bind(int index, int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

SqliteStatement& SqliteStatement::BindNull(int index) {
    sqlite3_bind_null(stmt_, index);
    return *this;
}

bool SqliteStatement::BindNamed(const std::string& name, const std::optional<std::string>& text) {
    if (!stmt_) return false;
    // The lookup needs the colon, and SQLite numbers parameters from 1, so 0 means there is none.
    int i = sqlite3_bind_parameter_index(stmt_, (":" + name).c_str());
    if (i <= 0) return false;
    if (text)
        Bind(i, *text);
    else
        BindNull(i);
    return true;
}

bool SqliteStatement::Step() {
    // The empty statement PrepareFirst can return behaves as one without rows.
    if (!stmt_) return false;
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw DbError(rc, SqliteDb::OracleText(rc, sqlite3_errmsg(db_)));
}

void SqliteStatement::Reset() {
    // Bound values survive a reset, so the statement can run again with them.
    if (stmt_) sqlite3_reset(stmt_);
}

int SqliteStatement::ColumnCount() const { return stmt_ ? sqlite3_column_count(stmt_) : 0; }

std::string SqliteStatement::ColumnName(int i) const {
    const char* n = sqlite3_column_name(stmt_, i);
    return n ? n : "";
}

std::string SqliteStatement::ColumnDeclType(int i) const {
    const char* n = sqlite3_column_decltype(stmt_, i);
    return n ? n : "";
}

SqliteStatement::Type SqliteStatement::ColumnType(int i) const {
    // Ask for the type before reading the column, since reading it as another type may convert the
    // value.
    switch (sqlite3_column_type(stmt_, i)) {
        case SQLITE_INTEGER: return Type::Integer;
        case SQLITE_FLOAT: return Type::Float;
        case SQLITE_TEXT: return Type::Text;
        case SQLITE_BLOB: return Type::Blob;
        default: return Type::Null;
    }
}

std::string SqliteStatement::Text(int i) const {
    // Text first, length second, as in ValueText. Null also gives an empty string, so ColumnType
    // is needed to tell the two apart.
    const unsigned char* t = sqlite3_column_text(stmt_, i);
    if (!t) return "";
    return std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(stmt_, i)));
}

std::string_view SqliteStatement::TextView(int i) const {
    const unsigned char* t = sqlite3_column_text(stmt_, i);
    if (!t) return {};
    return {reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(stmt_, i))};
}

int64_t SqliteStatement::Int(int i) const { return sqlite3_column_int64(stmt_, i); }
double SqliteStatement::Float(int i) const { return sqlite3_column_double(stmt_, i); }
bool SqliteStatement::IsReadOnly() const { return stmt_ && sqlite3_stmt_readonly(stmt_); }

}  // namespace gtquery::world
