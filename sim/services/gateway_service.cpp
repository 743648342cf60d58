// The SQL gateway: checks the request's signature and session wrapper, runs its SQL on trade.db and
// answers a delimited data packet (query), a parameter package (statement) or the database's error.
// Errors travel as ordinary replies, as the real gateway sends them: the client tells them apart
// from data by their form.
#include <cctype>
#include <optional>
#include <vector>

#include "common/convert.h"
#include "common/failure.h"
#include "common/gbk_text.h"
#include "gateway/gateway_package.h"
#include "gateway/gateway_server_package.h"
#include "gateway/gateway_settings.h"
#include "platform/os/ini_file.h"
#include "service_table.h"
#include "world/oracle_sql.h"

namespace gtquery::world {

namespace {

using Cell = std::optional<std::string>;

struct QueryResult {
    std::vector<TGatewayColumn> columns;
    std::vector<std::vector<Cell>> rows;
};

bool LooksLikeDateTime(const std::string& v) {
    // 'YYYY-MM-DD' or 'YYYY-MM-DD HH:MM:SS' as SQLite's date functions write them
    if (v.size() != 10 && v.size() != 19) return false;
    for (size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        bool want = (i == 4 || i == 7)     ? c == '-'
                    : (i == 10)            ? c == ' '
                    : (i == 13 || i == 16) ? c == ':'
                                           : std::isdigit(static_cast<unsigned char>(c)) != 0;
        if (!want) return false;
    }
    return true;
}

std::string GatewayDateText(const std::string& v) {
    std::string d;
    for (char c : v)
        if (std::isdigit(static_cast<unsigned char>(c))) d += c;
    if (d.size() == 8) return d;
    if (d.size() == 14) return d.substr(0, 8) + " " + d.substr(8, 2) + ":" + d.substr(10, 2) + ":" + d.substr(12, 2);
    return v;
}

int DeclaredWidth(const std::string& decl) {
    size_t a = decl.find('(');
    if (a == std::string::npos) return 0;
    auto n = TryStrToInt(decl.substr(a + 1, decl.find_first_of(",)", a) - a - 1));
    return n.value_or(0);
}

// Column kinds from the declared type, and for expressions from the values themselves.
enum class Kind { Text, Integer, Float, DateTime };

Kind DeclaredKind(const std::string& declUpper) {
    // A NUMBER column is declared "NUMBER TEXT(p,s)" in trade.db (its values are kept as exact texts).
    if (declUpper.rfind("NUMBER", 0) == 0) return Kind::Float;
    if (declUpper.find("DATE") != std::string::npos || declUpper.find("TIME") != std::string::npos)
        return Kind::DateTime;
    if (declUpper.find("CHAR") != std::string::npos || declUpper.find("TEXT") != std::string::npos ||
        declUpper.find("CLOB") != std::string::npos)
        return Kind::Text;
    if (declUpper.find("INT") != std::string::npos) return Kind::Integer;
    if (declUpper.find("NUMBER") != std::string::npos || declUpper.find("NUMERIC") != std::string::npos ||
        declUpper.find("REAL") != std::string::npos || declUpper.find("FLOA") != std::string::npos ||
        declUpper.find("DOUB") != std::string::npos || declUpper.find("DEC") != std::string::npos)
        return Kind::Float;
    return Kind::Text;
}

QueryResult ReadRows(SqliteStatement& st) {
    QueryResult r;
    int n = st.ColumnCount();
    struct Raw {
        SqliteStatement::Type type;
        std::string text;
        int64_t i = 0;
        double f = 0;
    };
    std::vector<std::vector<Raw>> raw;
    while (st.Step()) {
        std::vector<Raw> row(static_cast<size_t>(n));
        for (int c = 0; c < n; ++c) {
            row[size_t(c)].type = st.ColumnType(c);
            if (row[size_t(c)].type == SqliteStatement::Type::Integer) row[size_t(c)].i = st.Int(c);
            if (row[size_t(c)].type == SqliteStatement::Type::Float) row[size_t(c)].f = st.Float(c);
            if (row[size_t(c)].type != SqliteStatement::Type::Null) row[size_t(c)].text = st.Text(c);
        }
        raw.push_back(std::move(row));
    }
    std::vector<Kind> kinds(static_cast<size_t>(n));
    for (int c = 0; c < n; ++c) {
        std::string decl = UpperAscii(st.ColumnDeclType(c));
        Kind k;
        if (!decl.empty()) {
            k = DeclaredKind(decl);
        } else {
            // An expression: integers stay integers, any fraction makes it a float, ISO texts are dates.
            bool anyText = false, anyFloat = false, anyInt = false, allDates = true, anyValue = false;
            for (const auto& row : raw) {
                const Raw& v = row[size_t(c)];
                if (v.type == SqliteStatement::Type::Null) continue;
                anyValue = true;
                if (v.type == SqliteStatement::Type::Integer)
                    anyInt = true, allDates = false;
                else if (v.type == SqliteStatement::Type::Float)
                    anyFloat = true, allDates = false;
                else {
                    anyText = true;
                    if (!LooksLikeDateTime(v.text)) allDates = false;
                }
            }
            if (!anyValue)
                k = Kind::Text;
            else if (anyText)
                k = allDates && !anyInt && !anyFloat ? Kind::DateTime : Kind::Text;
            else
                k = anyFloat ? Kind::Float : Kind::Integer;
        }
        // An integer column whose values leave the 32-bit range travels as a float.
        if (k == Kind::Integer || k == Kind::Float) {
            bool allInts = true;
            for (const auto& row : raw) {
                const Raw& v = row[size_t(c)];
                if (v.type == SqliteStatement::Type::Null) continue;
                if (v.type == SqliteStatement::Type::Integer) {
                    if (v.i < INT32_MIN || v.i > INT32_MAX) allInts = false;
                } else if (v.type == SqliteStatement::Type::Float) {
                    if (v.f != double(int64_t(v.f)) || v.f < INT32_MIN || v.f > INT32_MAX) allInts = false;
                } else {
                    // A NUMBER's canonical text: whole and within 32 bits, or not.
                    auto n = v.type == SqliteStatement::Type::Text ? TryStrToInt64(v.text) : std::nullopt;
                    if (!n || *n < INT32_MIN || *n > INT32_MAX || IntToStr(*n) != v.text) allInts = false;
                }
            }
            if (k == Kind::Integer && !allInts) k = Kind::Float;
            if (k == Kind::Float && allInts && !decl.empty() && decl.find(',') == std::string::npos &&
                decl.find("NUMBER") != std::string::npos)
                k = Kind::Integer;  // NUMBER(n) without a scale holds whole numbers
        }
        kinds[size_t(c)] = k;
        TGatewayColumn col;
        col.Name = UpperAscii(st.ColumnName(c));
        // An unaliased expression is named by its text; the packet takes names of 200 bytes at most.
        if (col.Name.size() > kMaxColumnName) {
            size_t cut = 0;
            while (cut < kMaxColumnName) cut += (IsGbkLeadByte(static_cast<unsigned char>(col.Name[cut])) ? 2 : 1);
            col.Name.resize(cut > kMaxColumnName ? cut - 2 : cut);
        }
        switch (k) {
            case Kind::Integer: col.TypeWord = "i4"; break;
            case Kind::Float: col.TypeWord = "r8"; break;
            case Kind::DateTime: col.TypeWord = "dateTime"; break;
            case Kind::Text: {
                col.TypeWord = "string";
                int width = DeclaredWidth(decl);
                for (const auto& row : raw) width = std::max<int>(width, int(row[size_t(c)].text.size()));
                col.Width = std::max(width, 1);
                break;
            }
        }
        r.columns.push_back(col);
    }
    // The raw texts are not needed after this: they move into the cells.
    r.rows.reserve(raw.size());
    for (auto& row : raw) {
        std::vector<Cell> cells;
        cells.reserve(size_t(n));
        for (int c = 0; c < n; ++c) {
            Raw& v = row[size_t(c)];
            if (v.type == SqliteStatement::Type::Null) {
                cells.emplace_back(std::nullopt);
                continue;
            }
            switch (kinds[size_t(c)]) {
                case Kind::Integer:
                    cells.emplace_back(v.type == SqliteStatement::Type::Float     ? IntToStr(int64_t(v.f))
                                       : v.type == SqliteStatement::Type::Integer ? IntToStr(v.i)
                                                                                  : std::move(v.text));
                    break;
                case Kind::Float:
                    cells.emplace_back(v.type == SqliteStatement::Type::Float     ? FloatToStr(v.f)
                                       : v.type == SqliteStatement::Type::Integer ? IntToStr(v.i)
                                                                                  : std::move(v.text));
                    break;
                case Kind::DateTime: cells.emplace_back(GatewayDateText(v.text)); break;
                case Kind::Text: cells.emplace_back(std::move(v.text)); break;
            }
        }
        r.rows.push_back(std::move(cells));
    }
    return r;
}

void BindParams(SqliteStatement& st, const TKxParams& params) {
    for (const auto& p : params) {
        if (p.ParamType == ptOutput || p.ParamType == ptResult) continue;
        // Oracle binds the empty text as null.
        std::optional<std::string> value;
        if (!p.Value.IsNull()) value = p.Value.AsString();
        if (value && value->empty()) value.reset();
        st.BindNamed(p.Name, value);
    }
}

// Runs one statement; rows only when wanted.
int64_t RunStatement(SqliteDb& db, const std::string& sql, const TKxParams& params, QueryResult* rows) {
    std::string rest = sql;
    int64_t changes = 0;
    bool first = true;
    while (!Trim(rest).empty()) {
        std::string tail;
        auto st = db.PrepareFirst(rest, &tail);
        BindParams(st, params);
        if (first && rows && st.ColumnCount() > 0) {
            *rows = ReadRows(st);
        } else {
            while (st.Step()) {
            }
            if (!st.IsReadOnly()) changes += db.Changes();
        }
        first = false;
        rest = tail;
    }
    return changes;
}

void RollbackQuietly(SqliteDb& db) {
    if (!db.InTransaction()) return;
    try {
        db.Run("ROLLBACK");
    } catch (...) {
    }
}

// The script's statements; the result's rows when it is a query. Returns the rows changed.
int64_t RunScript(SqliteDb& db, const OracleScript& script, const TKxParams& params, QueryResult* rows) {
    int64_t changes = 0;
    try {
        switch (script.kind) {
            case OracleScript::Kind::Plain:
                for (size_t i = 0; i < script.statements.size(); ++i)
                    changes += RunStatement(db, script.statements[i], params, i == 0 ? rows : nullptr);
                break;
            case OracleScript::Kind::Block:
                // Writers take the lock up front: upgrading a read transaction could not wait for it.
                // After the block's own commit or rollback the next statement opens the next
                // transaction: a block that ends with its commit takes the lock once.
                db.Run("BEGIN IMMEDIATE");
                for (const auto& s : script.statements) {
                    if (s == "COMMIT") {
                        if (db.InTransaction()) db.Run("COMMIT");
                    } else if (s == "ROLLBACK") {
                        RollbackQuietly(db);
                    } else {
                        if (!db.InTransaction()) db.Run("BEGIN IMMEDIATE");
                        changes += RunStatement(db, s, params, nullptr);
                    }
                }
                if (db.InTransaction()) db.Run("COMMIT");
                break;
            case OracleScript::Kind::Guarded: {
                db.Run("BEGIN IMMEDIATE");
                QueryResult count;
                RunStatement(db, script.guardCount, params, &count);
                bool one = count.rows.size() == 1 && count.rows[0].size() == 1 && count.rows[0][0] == "1";
                if (!one) throw DbError(0, "ORA-06510: PL/SQL: unhandled user-defined exception");
                changes += RunStatement(db, script.guardedStatement, params, nullptr);
                db.Run("COMMIT");
                break;
            }
        }
    } catch (...) {
        RollbackQuietly(db);
        throw;
    }
    return changes;
}

// The world's signature settings: the same keys the task reads from its settings file.
GatewaySignatureSettings WorldSignatureSettings(const WorldSettings& world) {
    const std::string path = world.Path(kWorldIni);
    const os::IniFile fromDisk = world.file ? os::IniFile::FromText("") : os::IniFile(path);
    const os::IniFile& ini = world.file ? *world.file : fromDisk;
    auto read = [&](const char* key) {
        if (!ini.HasKey(kGatewaySettingsSection, key))
            throw Failure(path + " [" + kGatewaySettingsSection + "] " + key + " missing");
        return ini.ReadString(kGatewaySettingsSection, key, "");
    };
    return MakeGatewaySignatureSettings(read(kGatewaySeedMultiplierKey), read(kGatewaySeedIncrementKey),
                                        read(kGatewayDigitTableKey), path);
}

}  // namespace

std::shared_ptr<const GatewaySignatureSettings> GatewaySignatureCache::For(const WorldSettings& world) {
    if (!world.file) return std::make_shared<const GatewaySignatureSettings>(WorldSignatureSettings(world));
    std::lock_guard<std::mutex> g(lock_);
    if (source_ != world.file) {
        settings_ = std::make_shared<const GatewaySignatureSettings>(WorldSignatureSettings(world));
        source_ = world.file;
    }
    return settings_;
}

ServiceOutcome GatewayService(const ServiceCall& call, SqlFaultCounter& faults, InsertReplyCounter& drops,
                              GatewaySignatureCache& signatures) {
    TGatewayRequest req;
    try {
        req = ParseGatewayRequest(call.request);
    } catch (const std::exception& e) {
        return ServiceOutcome::Ok(std::string("[KXGATEWAY]") + e.what());
    }
    bool sessionService = IsSessionGatewayService(call.service);
    if (sessionService && (!req.HasSession || req.SessionId.empty()))
        return ServiceOutcome::Ok("[KXGATEWAY]会话服务" + call.service + "的请求缺少vc_session_id");
    if (!sessionService && req.HasSession)
        return ServiceOutcome::Ok("[KXGATEWAY]服务" + call.service + "不接受vc_session_id");
    try {
        auto settings = signatures.For(call.settings);
        if (!VerifyGatewaySignature(req, *settings)) return ServiceOutcome::Ok("[KXGATEWAY]请求签名校验失败，拒绝执行");
    } catch (const std::exception& e) {
        return ServiceOutcome::Ok(std::string("[KXGATEWAY]签名设置无效：") + e.what());
    }
    if (Trim(req.SqlText).empty()) return ServiceOutcome::Ok("[KXGATEWAY]请求没有SQL语句");
    if (req.ExecType != kGatewayQuery && req.ExecType != kGatewayExecute)
        return ServiceOutcome::Ok("[KXGATEWAY]ExecType无效：" + IntToStr(req.ExecType));
    if (faults.Take(call.settings.faults, req.SqlText))
        return ServiceOutcome::Ok("ORA-00604: error occurred at recursive SQL level 1 (simulated fault FailingSql)");
    try {
        auto& db = call.session.Trade();
        OracleScript script = ParseOracleScript(RewriteOracleSql(req.SqlText));
        if (req.ExecType == kGatewayQuery) {
            QueryResult rows;
            RunScript(db, script, req.Params, &rows);
            return ServiceOutcome::Ok(BuildDelimitedDataPacket(rows.columns, rows.rows));
        }
        int64_t changed = RunScript(db, script, req.Params, nullptr);
        if (drops.Drop(call.settings.faults, req.SqlText)) return ServiceOutcome::Lose(BuildParamsPackage(changed));
        return ServiceOutcome::Ok(BuildParamsPackage(changed));
    } catch (const DbError& e) {
        return ServiceOutcome::Ok(e.what());
    } catch (const std::exception& e) {
        return ServiceOutcome::Ok(std::string("ORA-20001: ") + e.what());
    }
}

}  // namespace gtquery::world
