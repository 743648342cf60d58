// The physical floor of one pass, measured against the same world the pass ran in:
//   * the pass's own SQL statements (the gateway statements from its trace file, the ODBC statements
//     from the recording run's record, the per-row duplicate checks among them timed apart) run
//     directly, all in one transaction, on a copy of the trading database as it was before the pass,
//     with the mirror tables' identity indexes in place and the world's own Oracle-dialect layer;
//   * the median round trip of svc_testnetwork on one kept middleware context (a null call), and
//     that of a null call on a context of its own (tpinit, the call, tpterm), which is what each
//     gateway request of the default connection type costs at the least;
//   * the median "select 1" over ODBC with the task's connection string.
// The caller multiplies the round trips by the number of calls the pass must make.
// Output: one JSON object on stdout.
//   gtq_bench_pass_floor --db COPY --gateway-trace FILE --odbc-record FILE --odbc "CONNSTR" [--samples N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "localdb/odbc_connection.h"
#include "platform/bindings/atmi_client.h"
#include "platform/os/os.h"
#include "world/oracle_sql.h"
#include "world/sqlite_db.h"

namespace gtquery::bench {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

// Gateway trace: each entry has a line starting "SQL:" whose text (ending with its own CR LF) is
// followed by an empty line.
std::vector<std::string> GatewayStatements(const std::string& trace) {
    std::vector<std::string> out;
    size_t pos = 0;
    while ((pos = trace.find("\nSQL:", pos)) != std::string::npos) {
        const size_t start = pos + 5;
        size_t end = trace.find("\r\n\r\n", start);
        if (end == std::string::npos) end = trace.size();
        out.push_back(trace.substr(start, end - start));
        pos = end;
    }
    return out;
}

// The recorder's file: decimal length, newline, bytes.
std::vector<std::string> RecordedStatements(const std::string& record) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < record.size()) {
        const size_t nl = record.find('\n', pos);
        if (nl == std::string::npos) break;
        const size_t n = std::stoul(record.substr(pos, nl - pos));
        out.push_back(record.substr(nl + 1, n));
        pos = nl + 1 + n;
    }
    return out;
}

void RunStatement(world::SqliteDb& db, const std::string& sql) {
    if (auto lifted = db.PrepareLifted(sql)) {  // a write, as the gateway runs it
        while (lifted->Step()) {
        }
        return;
    }
    world::SqliteStatement st = db.Prepare(sql);
    while (st.Step())
        for (int i = 0; i < st.ColumnCount(); ++i) {
            std::string v = st.Text(i);
            (void)v;
        }
}

// One script as the world's gateway runs it, without the middleware around it and inside the floor's
// single transaction: a block's own commits and rollbacks are left out.
void RunScript(world::SqliteDb& db, const std::string& sql) {
    const world::OracleScript script = world::ParseOracleScript(world::RewriteOracleSql(sql));
    using Kind = world::OracleScript::Kind;
    if (script.kind == Kind::Guarded) {
        RunStatement(db, script.guardCount);
        RunStatement(db, script.guardedStatement);
        return;
    }
    for (const std::string& s : script.statements)
        if (s != "COMMIT" && s != "ROLLBACK") RunStatement(db, s);
}

// What any DBA puts on the mirror tables (the identities the pass reads before its writes); the
// names are those of the world's schema, so a world that has them is left as it is.
const char* const kFloorIndexes =
    "CREATE INDEX IF NOT EXISTS TCOUNTEROPENFUNDENT_ID ON TCOUNTEROPENFUNDENT "
    "(ALLOTDATE, BRANCH_NO, ENTRUST_NO, BUSINESS_FLAG);"
    "CREATE INDEX IF NOT EXISTS TCOUNTEROPENFUNDDEAL_ID ON TCOUNTEROPENFUNDDEAL "
    "(ALLOTDATE, BRANCH_NO, BUSINESS_FLAG, FUND_CODE, DELIVER_NO);"
    "CREATE INDEX IF NOT EXISTS TCOUNTERFUNDSHARE_KEY ON TCOUNTERFUNDSHARE (VC_BRANCH_NO, VC_FUND_ACCOUNT, VC_FUND_CODE);";

// A duplicate check of the entrust or deal import: a must with the default statements; with batched
// writes one read of the stored identities per counter page (counted with the calls) replaces them.
bool IsDuplicateCheck(const std::string& sql) { return sql.rfind("select count(*) from TCOUNTEROPENFUND", 0) == 0; }

// The TPINIT record of the floor's contexts, filled once: the password is wiped when it goes.
class InitRecord {
public:
    InitRecord(const atmi::AtmiClient& c, std::string& error) : c_(c) {
        char initType[] = "TPINIT";
        buffer_ = c.tpalloc(initType, nullptr, atmi::kTpInitSize);
        if (!buffer_) {
            error = "tpalloc(TPINIT) failed";
            return;
        }
        std::memset(buffer_, 0, atmi::kTpInitSize);
        auto* rec = Record();
        std::snprintf(rec->usrname, sizeof rec->usrname, "%s", "gtq-bench");
        std::snprintf(rec->cltname, sizeof rec->cltname, "%s", "gtq-bench");
        std::snprintf(rec->passwd, sizeof rec->passwd, "%s", os::GetEnv("tuxedo_pass").value_or("").c_str());
        rec->flags = atmi::kTpMultiContexts;  // as the task's gateway client asks: each tpinit a new association
    }
    ~InitRecord() {
        if (!buffer_) return;
        std::memset(Record()->passwd, 0, sizeof Record()->passwd);
        c_.tpfree(buffer_);
    }
    InitRecord(const InitRecord&) = delete;
    InitRecord& operator=(const InitRecord&) = delete;
    atmi::TPINIT* Record() { return reinterpret_cast<atmi::TPINIT*>(buffer_); }

private:
    const atmi::AtmiClient& c_;
    char* buffer_ = nullptr;
};

struct NullCalls {
    double kept = 0;        // a null call on one kept context
    double newContext = 0;  // tpinit, a null call, tpterm: a gateway request of the default connection type
    double keptMean = 0, newContextMean = 0;  // what a busy machine's stragglers add (not in the floor)
};

// One null call (svc_testnetwork); its buffers are made and freed outside the timed part.
bool NullCall(const atmi::AtmiClient& c, const std::function<void()>& before, const std::function<void()>& after,
              double& seconds, std::string& error) {
    char strType[] = "STRING";
    char service[] = "svc_testnetwork";
    static const std::string request = "<ErrCode>0</ErrCode>";
    char* in = c.tpalloc(strType, nullptr, static_cast<long>(request.size() + 1));
    char* out = c.tpalloc(strType, nullptr, 1024);
    std::memcpy(in, request.c_str(), request.size() + 1);
    long outLen = 0;
    const auto t0 = Clock::now();
    before();
    const int r = c.tpcall(service, in, 0, &out, &outLen, 0);
    after();
    const auto t1 = Clock::now();
    c.tpfree(in);
    if (out) c.tpfree(out);
    if (r == -1) {
        error = "tpcall(svc_testnetwork): " + c.ErrorText(c.gettperrno());
        return false;
    }
    seconds = Seconds(t0, t1);
    return true;
}

// The two null calls' medians. The samples come in alternating runs, so that the machine's load falls
// on both; within a run the contexts follow one another as a pass's gateway requests do (the world's
// side of one context is still ending while the next connects).
NullCalls MiddlewareRoundTrips(int samples, std::string& error) {
    const atmi::AtmiClient* c = atmi::BindAtmiClient(os::ProcessEnvironmentVariables(), &error);
    if (!c || !c->HasCallFunctions() || !c->HasContextFunctions()) {
        if (error.empty()) error = "the XATMI client lacks the call or context functions";
        return {};
    }
    InitRecord init(*c, error);
    if (!init.Record()) return {};
    if (c->tpinit(init.Record()) == -1) {
        error = "tpinit: " + c->ErrorText(c->gettperrno());
        return {};
    }
    atmi::TPCONTEXT_T kept = atmi::kTpNullContext;
    c->tpgetctxt(&kept, 0);
    constexpr int kRun = 25;
    std::vector<double> keptTimes, newTimes;
    int initFailures = 0;
    const auto nothing = [] {};
    const auto open = [&] {
        if (c->tpinit(init.Record()) == -1) ++initFailures;
    };
    const auto close = [&] { c->tpterm(); };
    while (error.empty() && static_cast<int>(newTimes.size()) < samples) {
        double s = 0;
        for (int i = 0; i < kRun && error.empty(); ++i)
            if (NullCall(*c, nothing, nothing, s, error)) keptTimes.push_back(s);
        c->tpsetctxt(atmi::kTpNullContext, 0);
        for (int i = 0; i < kRun && error.empty(); ++i)
            if (NullCall(*c, open, close, s, error)) newTimes.push_back(s);
        c->tpsetctxt(kept, 0);
    }
    if (initFailures && error.empty()) error = "tpinit failed " + std::to_string(initFailures) + " times";
    c->tpterm();
    return {Median(keptTimes), Median(newTimes), Mean(keptTimes), Mean(newTimes)};
}

double OdbcSelectOne(const std::string& connectionString, int samples) {
    OdbcConnection conn;
    conn.Connect(connectionString);
    std::vector<double> times;
    for (int i = 0; i < samples; ++i) {
        const auto t0 = Clock::now();
        OdbcRowSet rows = conn.Query("select 1");
        const auto t1 = Clock::now();
        times.push_back(Seconds(t0, t1));
    }
    return Median(times);
}

std::string Arg(int argc, char** argv, const char* name, const std::string& fallback = {}) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    return fallback;
}

std::string JsonText(const std::string& s) {
    std::string o = "\"";
    for (char ch : s) {
        if (ch == '"' || ch == '\\') o += '\\';
        if (static_cast<unsigned char>(ch) < 0x20) continue;
        o += ch;
    }
    return o + "\"";
}

}  // namespace
}  // namespace gtquery::bench

int main(int argc, char** argv) {
    using namespace gtquery;
    using namespace gtquery::bench;
    const std::string dbPath = Arg(argc, argv, "--db");
    const std::string odbc = Arg(argc, argv, "--odbc");
    const int samples = std::max(1, std::atoi(Arg(argc, argv, "--samples", "200").c_str()));
    const std::vector<std::string> gateway =
        GatewayStatements(os::ReadFile(Arg(argc, argv, "--gateway-trace")).value_or(""));
    const std::vector<std::string> recorded =
        RecordedStatements(os::ReadFile(Arg(argc, argv, "--odbc-record")).value_or(""));
    if (dbPath.empty() || odbc.empty()) {
        std::fprintf(stderr,
                     "usage: gtq_bench_pass_floor --db COPY --gateway-trace FILE --odbc-record FILE --odbc CONNSTR\n");
        return 2;
    }

    // The two records do not keep the pass's order between them: the gateway statements run first,
    // then the ODBC ones, each set whole and in its own order, all in one transaction.
    auto db = world::SqliteDb::Open(dbPath, false, 5000);
    db->Exec(kFloorIndexes);
    int failed = 0;
    size_t duplicateChecks = 0;
    std::string firstFailure;
    auto run = [&](const std::string& s, bool script) {
        try {
            if (script)
                RunScript(*db, s);
            else
                RunStatement(*db, s);
        } catch (const std::exception& e) {
            if (failed++ == 0) firstFailure = e.what();
        }
    };
    const auto t0 = Clock::now();
    db->Exec("BEGIN IMMEDIATE");
    for (const std::string& s : gateway) run(s, true);
    const auto t1 = Clock::now();
    for (const std::string& s : recorded)
        if (!IsDuplicateCheck(s)) run(s, false);
    const auto t2 = Clock::now();
    // The per-row checks last and timed on their own: a pass with the default statements must make
    // them, a batched pass reads the page's identities instead.
    for (const std::string& s : recorded)
        if (IsDuplicateCheck(s)) {
            ++duplicateChecks;
            run(s, false);
        }
    const auto t3 = Clock::now();
    if (db->InTransaction()) db->Exec("COMMIT");
    db.reset();

    std::string mwError;
    const NullCalls rtt = MiddlewareRoundTrips(samples, mwError);
    double select1 = 0;
    std::string odbcError;
    try {
        select1 = OdbcSelectOne(odbc, samples);
    } catch (const std::exception& e) {
        odbcError = e.what();
    }
    std::printf(
        "{\"gateway_statements\": %zu, \"odbc_statements\": %zu, \"odbc_duplicate_checks\": %zu, "
        "\"gateway_sql_s\": %.6f, \"odbc_sql_s\": %.6f, \"odbc_duplicate_checks_s\": %.6f, "
        "\"failed_statements\": %d, \"first_failure\": %s, \"testnetwork_rtt_s\": %.9f, "
        "\"testnetwork_new_context_s\": %.9f, \"testnetwork_mean_s\": %.9f, "
        "\"testnetwork_new_context_mean_s\": %.9f, \"select1_s\": %.9f, "
        "\"middleware_error\": %s, \"odbc_error\": %s}\n",
        gateway.size(), recorded.size(), duplicateChecks, Seconds(t0, t1), Seconds(t1, t2), Seconds(t2, t3), failed,
        JsonText(firstFailure).c_str(), rtt.kept, rtt.newContext, rtt.keptMean, rtt.newContextMean, select1,
        JsonText(mwError).c_str(), JsonText(odbcError).c_str());
    return 0;
}
