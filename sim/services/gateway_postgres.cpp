// The gateway's statements on the PostgreSQL trading database: each statement of the task's script is
// rewritten for PostgreSQL and run with its :name parameters; the answer's columns are typed from the
// result's own types as the SQLite path types them from the declared ones.
#include <climits>

#include "common/convert.h"
#include "common/gbk_text.h"
#include "gateway_rows.h"
#include "world/oracle_sql.h"
#include "world/pg_db.h"
#include "world/pg_sql.h"
#include "world/sqlite_db.h"

namespace gtquery::world {

namespace {

// Type oids of PostgreSQL's catalogue.
enum : unsigned {
    kInt8 = 20,
    kInt2 = 21,
    kInt4 = 23,
    kFloat4 = 700,
    kFloat8 = 701,
    kNumeric = 1700,
    kBpchar = 1042,
    kVarchar = 1043,
    kDate = 1082,
    kTimestamp = 1114,
    kTimestampTz = 1184,
    kText = 25,
};

enum class Kind { Text, Integer, Float, DateTime, ByValue };

bool IsWhole32(const std::string& v) {
    auto n = TryStrToInt64(v);
    if (n) return *n >= INT32_MIN && *n <= INT32_MAX;
    // numeric's text of a whole number may carry a zero fraction ("12.00")
    size_t dot = v.find('.');
    if (dot == std::string::npos || v.find_first_not_of('0', dot + 1) != std::string::npos) return false;
    auto head = TryStrToInt64(v.substr(0, dot));
    return head && *head >= INT32_MIN && *head <= INT32_MAX;
}

bool IsNumberText(const std::string& v) {
    if (v.empty()) return false;
    char* end = nullptr;
    std::strtod(v.c_str(), &end);
    return end && *end == 0 && v.find_first_of("nNiI") == std::string::npos;
}

GatewayRows Answer(PgRows&& result) {
    GatewayRows out;
    const size_t n = result.columns.size();
    for (size_t c = 0; c < n; ++c) {
        const auto& col = result.columns[c];
        Kind k = Kind::ByValue;
        switch (col.type) {
            case kInt2:
            case kInt4:
            case kInt8: k = Kind::Integer; break;
            case kFloat4:
            case kFloat8: k = Kind::Float; break;
            case kNumeric:
                // NUMBER(n) is a whole number; NUMBER(p,s) with a scale and bare numbers are floats unless
                // every value is whole
                k = col.modifier >= 4 && ((col.modifier - 4) & 0xffff) == 0 ? Kind::Integer : Kind::ByValue;
                break;
            case kDate:
            case kTimestamp:
            case kTimestampTz: k = Kind::DateTime; break;
            case kBpchar:
            case kVarchar:
            case kText: k = Kind::Text; break;
            default: break;
        }
        if (k == Kind::ByValue) {
            bool any = false, allNumbers = true, allWhole = true, allDates = true;
            for (const auto& row : result.rows) {
                if (!row[c]) continue;
                any = true;
                if (!IsNumberText(*row[c])) allNumbers = false;
                if (!IsWhole32(*row[c])) allWhole = false;
                if (!LooksLikeDateTime(*row[c])) allDates = false;
            }
            const bool numeric = col.type == kNumeric;
            if (!any)
                k = numeric ? Kind::Float : Kind::Text;
            else if (allNumbers)
                k = allWhole ? Kind::Integer : Kind::Float;
            else
                k = allDates && !numeric ? Kind::DateTime : Kind::Text;
        }
        if (k == Kind::Integer)
            for (const auto& row : result.rows)
                if (row[c] && !IsWhole32(*row[c])) k = Kind::Float;  // beyond 32 bits it travels as a float
        TGatewayColumn g;
        g.Name = PacketColumnName(col.name);
        switch (k) {
            case Kind::Integer: g.TypeWord = "i4"; break;
            case Kind::Float: g.TypeWord = "r8"; break;
            case Kind::DateTime: g.TypeWord = "dateTime"; break;
            default: {
                g.TypeWord = "string";
                int width = (col.type == kVarchar || col.type == kBpchar) && col.modifier > 4 ? col.modifier - 4 : 0;
                for (const auto& row : result.rows)
                    if (row[c]) width = std::max(width, int(row[c]->size()));
                g.Width = std::max(width, 1);
            }
        }
        for (auto& row : result.rows) {
            if (!row[c]) continue;
            if (k == Kind::DateTime) *row[c] = GatewayDateText(*row[c]);
            if (k == Kind::Integer && row[c]->find('.') != std::string::npos) row[c]->erase(row[c]->find('.'));
        }
        out.columns.push_back(std::move(g));
    }
    out.rows = std::move(result.rows);
    return out;
}

PgRows RunOne(PgDb& db, const std::string& oracleStatement, const TKxParams& params) {
    const PostgresSql sql = RewriteOracleSqlForPostgres(oracleStatement);
    std::vector<DbCell> values;
    for (const auto& name : sql.parameters) {
        DbCell v;
        for (const auto& p : params) {
            if (p.ParamType == ptOutput || p.ParamType == ptResult || p.Name != name) continue;
            // Oracle binds the empty text as null too.
            if (!p.Value.IsNull() && !p.Value.AsString().empty()) v = p.Value.AsString();
            break;
        }
        values.push_back(std::move(v));
    }
    return db.Run(sql.text, values);
}

}  // namespace

int64_t RunPostgresScript(PgDb& db, const OracleScript& script, const TKxParams& params, GatewayRows* rows) {
    int64_t changes = 0;
    try {
        switch (script.kind) {
            case OracleScript::Kind::Plain:
                for (size_t i = 0; i < script.statements.size(); ++i) {
                    PgRows r = RunOne(db, script.statements[i], params);
                    if (i == 0 && rows && !r.columns.empty())
                        *rows = Answer(std::move(r));
                    else
                        changes += r.changed;
                }
                break;
            case OracleScript::Kind::Block:
                db.Exec("BEGIN");
                for (const auto& s : script.statements) {
                    if (s == "COMMIT") {
                        if (db.InTransaction()) db.Exec("COMMIT");
                    } else if (s == "ROLLBACK") {
                        db.Rollback();
                    } else {
                        if (!db.InTransaction()) db.Exec("BEGIN");
                        changes += RunOne(db, s, params).changed;
                    }
                }
                if (db.InTransaction()) db.Exec("COMMIT");
                break;
            case OracleScript::Kind::Guarded: {
                db.Exec("BEGIN");
                PgRows count = RunOne(db, script.guardCount, params);
                bool one = count.rows.size() == 1 && count.rows[0].size() == 1 && count.rows[0][0] == "1";
                if (!one) throw DbError(0, "ORA-06510: PL/SQL: unhandled user-defined exception");
                changes += RunOne(db, script.guardedStatement, params).changed;
                db.Exec("COMMIT");
                break;
            }
        }
    } catch (...) {
        db.Rollback();
        throw;
    }
    return changes;
}

}  // namespace gtquery::world
