#include "sqlite_oracle_rules.h"

#include <sqlite3.h>

#include <regex>

#include "common/convert.h"
#include "sqlite_db.h"

namespace gtquery::world {

namespace {

constexpr const char* kCheckSuffix = "_ORACLE_CHECK_INSERT";

// A text literal of SQL (the error texts carry double quotes, never single ones, but stay safe).
std::string Literal(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

std::string Raise(const std::string& text) { return "RAISE(ABORT, " + Literal(text) + ")"; }

bool HasRule(const OracleType& t) {
    using K = OracleType::Kind;
    return t.kind == K::Number || t.kind == K::Varchar2 || t.kind == K::Char;
}

// An update checks only the values it changes: the others were checked when they were written, and
// a row of many columns whose update sets one (a status, a mark) would otherwise pay for them all.
std::string UpdatedOnly(const std::string& column) { return "NEW." + column + " IS NOT OLD." + column + " AND "; }

// The refusals of one column's new value, as WHEN branches of a CASE, in built-in SQL; `guard` (a
// condition and "AND", or empty) comes before each.
std::string CheckBranches(const std::string& table, const OracleColumn& c, const std::string& guard) {
    const std::string x = "NEW." + c.name;
    if (c.type.kind != OracleType::Kind::Number)
        return " WHEN " + guard + "length(CAST(" + x + " AS BLOB)) > " + IntToStr(c.type.length) + " THEN " +
               Raise(OraValueTooLarge(table, c.name, c.type.length));
    const std::string where = table + "." + c.name, t = "trim(" + x + ")";
    // Not a decimal number: no digit, a character other than digits, sign and point, a sign not in
    // front, two points. Too large: more digits before the point (leading zeros aside) than
    // precision - scale. As few terms as will do: the triggers are compiled into every statement.
    return " WHEN " + guard + x + " <> '' AND (" + t + " NOT GLOB '*[0-9]*' OR " + t +
           " GLOB '*[^0-9.+-]*' OR substr(" + t + ", 2) GLOB '*[+-]*' OR " + t + " GLOB '*.*.*') THEN " +
           Raise(OraInvalidNumber(where)) + " WHEN " + guard + "instr(ltrim(" + t + ", '+-0') || '.', '.') > " +
           IntToStr(c.type.precision - c.type.scale + 1) + " THEN " +
           Raise(OraPrecisionExceeded(where, c.type.precision, c.type.scale));
}

// The declared types of a table of the file; a NUMBER is declared "NUMBER TEXT(p,s)" there.
std::vector<OracleColumn> FileColumns(SqliteDb& db, const std::string& table) {
    std::vector<OracleColumn> out;
    auto st = db.Prepare("SELECT name, type FROM pragma_table_info(?1)");
    st.Bind(1, table);
    while (st.Step()) {
        std::string type = st.Text(1);
        static const std::regex numberText(R"(^NUMBER TEXT\b)");
        out.push_back({st.Text(0), ParseOracleType(std::regex_replace(type, numberText, "NUMBER"))});
    }
    return out;
}

std::string ArgText(sqlite3_value* v) {
    const unsigned char* t = sqlite3_value_text(v);
    return t ? std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_value_bytes(v))) : std::string();
}

// kx_oracle_number(value, precision, scale, 'TABLE.COLUMN'): what a NUMBER column stores of it.
void FnOracleNumber(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    if (sqlite3_value_type(argv[0]) == SQLITE_TEXT) {  // a stored text already canonical stays as it is
        const unsigned char* t = sqlite3_value_text(argv[0]);
        const std::string_view text(reinterpret_cast<const char*>(t), size_t(sqlite3_value_bytes(argv[0])));
        if (t && IsCanonicalNumber(text, sqlite3_value_int(argv[1]), sqlite3_value_int(argv[2])))
            return sqlite3_result_value(ctx, argv[0]);
    }
    const std::string where = ArgText(argv[3]);
    try {
        if (sqlite3_value_type(argv[0]) == SQLITE_BLOB) throw DbError(0, OraInvalidNumber(where));
        auto v = CanonicalNumber(ArgText(argv[0]), sqlite3_value_int(argv[1]), sqlite3_value_int(argv[2]), where);
        if (!v) return sqlite3_result_null(ctx);
        sqlite3_result_text(ctx, v->data(), int(v->size()), SQLITE_TRANSIENT);
    } catch (const std::exception& e) {
        sqlite3_result_error(ctx, e.what(), -1);
    }
}

// kx_oracle_text(value): a text as a VARCHAR2 or CHAR stores it ('' is null; lengths are checked by
// the file's own triggers).
void FnOracleText(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL ||
        (sqlite3_value_type(argv[0]) == SQLITE_TEXT && sqlite3_value_bytes(argv[0]) == 0))
        return sqlite3_result_null(ctx);
    sqlite3_result_value(ctx, argv[0]);
}

std::string StoreTriggers(const std::string& table, const std::vector<OracleColumn>& columns) {
    std::string set, changed, changedByUpdate;
    for (const OracleColumn& c : columns) {
        if (!HasRule(c.type)) continue;
        const std::string x = "NEW." + c.name;
        const std::string stored = c.type.kind == OracleType::Kind::Number
                                       ? "kx_oracle_number(" + x + ", " + IntToStr(c.type.precision) + ", " +
                                             IntToStr(c.type.scale) + ", " + Literal(table + "." + c.name) + ")"
                                       : "kx_oracle_text(" + x + ")";
        if (!set.empty()) set += ", ", changed += " OR ", changedByUpdate += " OR ";
        set += c.name + " = " + stored;
        changed += x + " IS NOT " + stored;
        // What an update leaves as it was is stored as Oracle stores it already.
        changedByUpdate += "(" + UpdatedOnly(c.name) + x + " IS NOT " + stored + ")";
    }
    if (set.empty()) return "";
    // Written back only when the row differs from what Oracle stores (most rows do not). The SQL is
    // compiled into every statement that writes the table: as plain as will do.
    auto body = [&](const std::string& differs) {
        return " BEGIN UPDATE " + table + " SET " + set + " WHERE rowid = NEW.rowid AND (" + differs + "); END;\n";
    };
    return "CREATE TEMP TRIGGER " + table + "_ORACLE_STORE_INSERT AFTER INSERT ON main." + table + body(changed) +
           "CREATE TEMP TRIGGER " + table + "_ORACLE_STORE_UPDATE AFTER UPDATE ON main." + table +
           body(changedByUpdate);
}

}  // namespace

std::string SqliteDdlFromOracle(const std::string& oracleDdl) {
    static const std::regex number(R"(\bNUMBER\b)");
    return std::regex_replace(oracleDdl, number, "NUMBER TEXT");
}

std::string SqliteOracleCheckTriggers(const std::vector<OracleTable>& tables) {
    std::string out;
    for (const OracleTable& table : tables) {
        std::string inserted, updated;
        for (const OracleColumn& c : table.columns)
            if (HasRule(c.type)) {
                inserted += CheckBranches(table.name, c, "");
                updated += CheckBranches(table.name, c, UpdatedOnly(c.name));
            }
        if (inserted.empty()) continue;
        out += "CREATE TRIGGER " + table.name + kCheckSuffix + " AFTER INSERT ON " + table.name + " BEGIN SELECT CASE" +
               inserted + " END; END;\n";
        out += "CREATE TRIGGER " + table.name + "_ORACLE_CHECK_UPDATE AFTER UPDATE ON " + table.name +
               " BEGIN SELECT CASE" + updated + " END; END;\n";
    }
    return out;
}

void StoreAsOracle(SqliteDb& db) {
    std::vector<std::string> tables;
    {
        auto st = db.Prepare("SELECT tbl_name FROM main.sqlite_master WHERE type = 'trigger' AND name LIKE ?1");
        st.Bind(1, std::string("%") + kCheckSuffix);
        while (st.Step()) tables.push_back(st.Text(0));
    }
    if (tables.empty()) return;
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    sqlite3_create_function(db.handle(), "kx_oracle_number", 4, flags, nullptr, FnOracleNumber, nullptr, nullptr);
    sqlite3_create_function(db.handle(), "kx_oracle_text", 1, flags, nullptr, FnOracleText, nullptr, nullptr);
    // The temporary triggers live in memory: no temporary file (and descriptor) per connection.
    std::string sql = "PRAGMA temp_store = MEMORY;\n";
    for (const std::string& table : tables) {
        sql += "DROP TRIGGER IF EXISTS temp." + table + "_ORACLE_STORE_INSERT;\n";
        sql += "DROP TRIGGER IF EXISTS temp." + table + "_ORACLE_STORE_UPDATE;\n";
        sql += StoreTriggers(table, FileColumns(db, table));
    }
    db.Exec(sql);
}

}  // namespace gtquery::world
