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
#include "gateway_rows.h"
#include "query_packet.h"
#include "service_table.h"
#include "world/oracle_sql.h"

namespace gtquery::world {

namespace {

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

// Runs one statement; its rows as a packet only when wanted.
int64_t RunStatement(SqliteDb& db, const std::string& sql, const TKxParams& params, std::string* packet) {
    if (auto st = db.PrepareLifted(sql)) {
        BindParams(*st, params);
        while (st->Step()) {
        }
        return db.Changes();
    }
    std::string rest = sql;
    int64_t changes = 0;
    bool first = true;
    while (!Trim(rest).empty()) {
        std::string tail;
        auto st = db.PrepareFirst(rest, &tail);
        BindParams(st, params);
        if (first && packet && st.ColumnCount() > 0) {
            *packet = QueryPacket(st);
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

// Also runs while another error is being handled, so a failing ROLLBACK must not take that error's
// place. SQLite ends the transaction by itself on some errors, and a ROLLBACK without one would
// fail, hence the first test.
void RollbackQuietly(SqliteDb& db) {
    if (!db.InTransaction()) return;
    try {
        db.Run("ROLLBACK");
    } catch (...) {
    }
}

// True when the guard's count is exactly one row holding 1.
bool CountIsOne(SqliteDb& db, const std::string& sql, const TKxParams& params) {
    auto st = db.Prepare(sql);
    BindParams(st, params);
    if (!st.Step() || st.ColumnCount() != 1) return false;
    bool one = false;
    switch (st.ColumnType(0)) {
        case SqliteStatement::Type::Integer: one = st.Int(0) == 1; break;
        case SqliteStatement::Type::Float: one = st.Float(0) == 1.0; break;
        case SqliteStatement::Type::Null: break;
        default: one = st.Text(0) == "1"; break;
    }
    return one && !st.Step();
}

// The script's statements; the result's rows as a packet when it is a query. Returns the rows changed.
int64_t RunScript(SqliteDb& db, const OracleScript& script, const TKxParams& params, std::string* packet) {
    int64_t changes = 0;
    try {
        switch (script.kind) {
            case OracleScript::Kind::Plain:
                for (size_t i = 0; i < script.statements.size(); ++i)
                    changes += RunStatement(db, script.statements[i], params, i == 0 ? packet : nullptr);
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
                if (!CountIsOne(db, script.guardCount, params))
                    throw DbError(0, "ORA-06510: PL/SQL: unhandled user-defined exception");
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
    // When the world brings its parsed file, that one is used and fromDisk is just an empty
    // stand-by; otherwise fromDisk is read from the path. The reference avoids a copy, so fromDisk
    // must live as long as ini does.
    const os::IniFile& ini = world.file ? *world.file : fromDisk;
    auto read = [&](const char* key) {
        // A missing key is named together with its file and section. A key that is there but empty
        // passes on to MakeGatewaySignatureSettings.
        if (!ini.HasKey(kGatewaySettingsSection, key))
            throw Failure(path + " [" + kGatewaySettingsSection + "] " + key + " missing");
        return ini.ReadString(kGatewaySettingsSection, key, "");
    };
    return MakeGatewaySignatureSettings(read(kGatewaySeedMultiplierKey), read(kGatewaySeedIncrementKey),
                                        read(kGatewayDigitTableKey), path);
}

}  // namespace

// Without a parsed file there is nothing to tell a change by, so the settings are built anew on
// each call.
std::shared_ptr<const GatewaySignatureSettings> GatewaySignatureCache::For(const WorldSettings& world) {
    if (!world.file) return std::make_shared<const GatewaySignatureSettings>(WorldSignatureSettings(world));
    std::lock_guard<std::mutex> g(lock_);
    if (source_ != world.file) {
        // Set before source_: if building throws, source_ still names the former file and the next
        // call tries again. Callers share ownership of the result, so one that is still verifying
        // keeps its settings when another thread replaces them.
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
        if (call.settings.postgres) {
            // The statements are rewritten one by one: each block statement is a statement of its own there.
            OracleScript script = ParseOracleScript(req.SqlText);
            auto& db = call.session.TradePg();
            GatewayRows rows;
            int64_t changed =
                RunPostgresScript(db, script, req.Params, req.ExecType == kGatewayQuery ? &rows : nullptr);
            if (req.ExecType == kGatewayQuery)
                return ServiceOutcome::Ok(BuildDelimitedDataPacket(rows.columns, rows.rows));
            if (drops.Drop(call.settings.faults, req.SqlText)) return ServiceOutcome::Lose(BuildParamsPackage(changed));
            return ServiceOutcome::Ok(BuildParamsPackage(changed));
        }
        auto& db = call.session.Trade();
        OracleScript script = ParseOracleScript(RewriteOracleSql(req.SqlText));
        if (req.ExecType == kGatewayQuery) {
            std::string packet;
            RunScript(db, script, req.Params, &packet);
            // A query whose first statement gave no columns answers an empty packet.
            return ServiceOutcome::Ok(packet.empty() ? BuildDelimitedDataPacket({}, {}) : std::move(packet));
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
