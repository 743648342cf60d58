// What operators see of a pass against a running world: the status record, the metrics file, the
// level-0 lines and the host's exit status for a good pass and for each way a pass fails; and
// gtquery-host --check against a good installation and each broken setting.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "e2e_world.h"
#include "platform/os/ini_file.h"
#include "task/status/status_record.h"

namespace gtquery::e2e {
namespace {

// Each test builds its own E2eWorld, may spoil one thing in it, runs the host as a separate
// process and then compares what the host left behind with the databases of that world. OnePass
// drives a host that has to be told to stop, while runs that end by themselves go through RunHost.
// Afterwards the small readers at the top load the record, metrics and log again from the task's
// log folder, and HostStatus starts a second process that judges the same record. The check tests
// run no pass: they start the host's own command line with one more option and read its exit
// status and printed items.
std::string LogFolder(E2eWorld& w) { return w.World().Path("Logs") + os::kPathDelim + "GTQuery" + os::kPathDelim; }
// A file that cannot be read gives an empty text, so polling may begin before the host has written
// anything.
std::string StatusText(E2eWorld& w) { return os::ReadFile(LogFolder(w) + "status-1.json").value_or(""); }
std::string MetricsText(E2eWorld& w) { return os::ReadFile(LogFolder(w) + "gtquery-1.prom").value_or(""); }

// The parse error is dropped; callers that need a record print the raw text instead when there is
// none.
std::optional<status::StatusRecord> Record(E2eWorld& w) {
    std::string error;
    return status::ParseStatusJson(StatusText(w), error);
}

// One pass, then a termination request once the record holds the pass; the host's exit status.
int OnePass(E2eWorld& w) {
    w.SetTaskSetting("QueryTime", "openfundgtQueryTime", "120");  // the loop waits after the pass
    w.StartHost();
    // StartHost can only report trouble as a fatal failure, which does not leave this function by
    // itself. A fatal failure from an earlier step of the same test, such as Break, is seen here
    // too. The -1 makes the caller's comparison with 0 stop the test.
    if (::testing::Test::HasFatalFailure()) return -1;
    // An ASSERT cannot be used in a function returning int, so after a timeout the code still goes
    // on to terminate the host and collect its exit status. Both the pass number and the idle
    // state are required: a record that has the pass but another state does not end the wait.
    EXPECT_TRUE(testing::WaitUntil(
        [&] {
            auto r = Record(w);
            return r && r->lastPass && r->lastPass->passNo == 1 && r->state == "idle";
        },
        std::chrono::seconds(120)))
        << w.Output() << StatusText(w);
    // The summary is the pass's last level-0 line; the log's writer drains every 100 ms.
    EXPECT_TRUE(testing::WaitUntil([&] { return w.TaskLog().find("第1次查询柜台数据汇总：") != std::string::npos; },
                                   std::chrono::seconds(30)));
    // Termination comes only after both waits, so the record the tests read holds pass 1 and the
    // state "stopped", and the log already has the summary line.
    w.Host().Terminate();
    return w.WaitHost(60000);
}

// gtquery-host --status for the world: its exit status and what it printed.
int HostStatus(E2eWorld& w, std::string& out) {
    return os::RunProcess(
        {testing::LocalPathOf(testing::ProgramPath("gtquery-host")), "--status", w.World().Folder(), "--task-no", "1"},
        &out, 60000);
}

// The level-0 lines of the task log (GBK), without their time and thread.
std::vector<std::string> Level0(E2eWorld& w) {
    std::vector<std::string> lines;
    std::istringstream in(w.TaskLog());
    for (std::string l; std::getline(in, l);) {
        // getline splits at the line feed only and leaves the carriage return of a Windows line
        // end in the text.
        if (!l.empty() && l.back() == '\r') l.pop_back();
        // The level tag must stand right after ten leading characters. In "[09:30:00][0][17]:
        // text" the tag is found at 10, the search for the end of the thread part starts at 14 and
        // finds it at 16, and the text begins at 19. Lines of another level, or with the tag
        // elsewhere, are skipped.
        const size_t tag = l.find("[0][");
        if (tag != 10) continue;
        const size_t text = l.find("]: ", tag + 4);
        if (text != std::string::npos) lines.push_back(l.substr(text + 3));
    }
    return lines;
}
// The comparison is by bytes and only from the start of the line, so a prefix must be in the log's
// encoding and may stop before figures that vary.
bool HasLine(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0) return true;
    return false;
}

// No secret of the world in the record, the metrics, the task log or the host's output.
void ExpectNoSecret(E2eWorld& w) {
    // The secrets are taken from the world itself, so the search follows whatever values that
    // world was set up with.
    std::vector<std::string> secrets{w.World().AppPassword()};
    const os::IniFile ini(w.World().Path("gtquery.ini"));
    for (const char* key : {"BaseKey1", "BaseKey2", "BaseKey3", "BaseKey4", "KeyInputMask", "KeyOutputMask"})
        secrets.push_back(ini.ReadString("Cipher", key, ""));
    for (const auto& row : w.CounterDb().Rows("SELECT password FROM accounts")) secrets.push_back(row[0]);
    const std::string all = StatusText(w) + MetricsText(w) + w.TaskLog() + w.Output();
    for (const auto& s : secrets) {
        // An absent ini key arrives here as an empty string, which find reports at position 0 of
        // every text. The length check stops on that instead of reporting a leak, and also rules
        // out values so short that they could match by chance.
        ASSERT_GE(s.size(), 4u);
        EXPECT_EQ(all.find(s), std::string::npos) << "a secret reached the operators' channels";
    }
}

// The table name is pasted into the statement, so pass fixed names only.
long Count(E2eWorld& w, const char* table) { return w.TradeDb().Count(std::string("SELECT count(*) FROM ") + table); }

TEST(E2eStatus, AGoodPassShowsWhatTheTradeDatabaseHolds) {
    E2eWorld w;
    ASSERT_EQ(OnePass(w), 0) << w.Output();
    auto r = Record(w);
    ASSERT_TRUE(r && r->lastPass) << StatusText(w);
    // p refers into r, so r must stay alive and unchanged while p is used.
    const status::PassFigures& p = *r->lastPass;
    EXPECT_TRUE(p.Good()) << StatusText(w);
    EXPECT_EQ(r->state, "stopped");
    std::string version;
    EXPECT_EQ(
        os::RunProcess({testing::LocalPathOf(testing::ProgramPath("gtquery-host")), "--version"}, &version, 30000), 0);
    EXPECT_EQ(version.rfind("gtquery-host " + r->version, 0), 0u) << version << " / " << r->version;
    // The expected figure is worked out from the tables, not taken from the host. It counts joined
    // rows, not distinct capital accounts, so an account listed twice counts twice.
    const long accounts = w.TradeDb().Count(
        "SELECT count(*) FROM TASSET A, TFUNDINFO C, TSECURITIESBRANCH B WHERE A.L_SECURITIES_BRANCH = B.L_SERIAL_NO "
        "AND A.L_FUND_ID = C.L_FUND_ID AND C.C_AGENT_TYPE IN ('1', '2') AND B.C_DISTRIBUTION = '1' AND "
        "A.C_ASSET_STATUS = '1'");
    EXPECT_EQ(p.accountsListed, accounts);
    EXPECT_EQ(p.accountsQueried, accounts);
    EXPECT_TRUE(p.failedAccounts.empty());
    // rowsStored is indexed by table: 0 entrusts, 1 deals, 2 shares.
    EXPECT_EQ(p.rowsStored[0], Count(w, "TCOUNTEROPENFUNDENT"));
    EXPECT_EQ(p.rowsStored[1], Count(w, "TCOUNTEROPENFUNDDEAL"));
    // Shares are a snapshot written again for every account row: a capital account listed twice
    // writes its shares twice over the same rows.
    long shareWrites = 0;
    for (
        const auto& row : w.TradeDb().Rows(
            "SELECT A.VC_CAPITAL_ACCOUNT FROM TASSET A, TFUNDINFO C, TSECURITIESBRANCH B WHERE A.L_SECURITIES_BRANCH = "
            "B.L_SERIAL_NO AND A.L_FUND_ID = C.L_FUND_ID AND C.C_AGENT_TYPE IN ('1', '2') AND B.C_DISTRIBUTION = '1' "
            "AND A.C_ASSET_STATUS = '1'"))
        shareWrites += w.CounterDb().Count("SELECT count(*) FROM shares WHERE capital_account = '" + row[0] + "'");
    EXPECT_EQ(p.rowsStored[2], shareWrites);
    // If a capital account with three shares is listed twice, six writes leave three rows, so the
    // table's count is only a lower bound.
    EXPECT_GE(p.rowsStored[2], Count(w, "TCOUNTERFUNDSHARE"));
    // Guards against the equalities above holding merely because both sides are 0.
    EXPECT_GT(p.rowsStored[1], 0);
    EXPECT_EQ(p.counterPages, w.ServiceCalls("svc_liqdat_qry"));
    EXPECT_TRUE(p.synchronisation.ran && p.liquidation.ran && p.settlement.ran);
    EXPECT_EQ(p.settlement.handedOver, w.ServiceCalls("svc_SettleMgt"));
    EXPECT_EQ(p.settlement.settled, p.settlement.handedOver);
    // This allows a pass that starts and ends in the same millisecond: with both at 1000, 1000 is
    // greater than 999.
    EXPECT_GT(p.endMs, p.startMs - 1);

    const std::string m = MetricsText(w);
    // The line feed is part of the searched text, so a value of 10 does not pass for 1.
    EXPECT_NE(m.find("gtquery_pass_total{task=\"1\"} 1\n"), std::string::npos) << m;
    EXPECT_NE(m.find("gtquery_pass_failed_total{task=\"1\"} 0\n"), std::string::npos) << m;
    EXPECT_NE(m.find("gtquery_rows_stored_total{task=\"1\",table=\"TCOUNTEROPENFUNDDEAL\"} " +
                     std::to_string(Count(w, "TCOUNTEROPENFUNDDEAL")) + "\n"),
              std::string::npos)
        << m;
    EXPECT_NE(m.find("gtquery_up{task=\"1\"} 0\n"), std::string::npos) << "a stopped task is down\n" << m;

    const auto level0 = Level0(w);
    ASSERT_FALSE(level0.empty());
    EXPECT_EQ(level0.front().rfind("GTQuery查询服务 版本 " + r->version, 0), 0u) << os::GbkToUtf8(level0.front());
    EXPECT_TRUE(HasLine(level0, "第1次查询柜台数据汇总：成功；账户 列出" + std::to_string(accounts)));
    EXPECT_FALSE(HasLine(level0, "同步柜台数据失败"));

    std::string out;
    EXPECT_EQ(HostStatus(w, out), 0) << out;
    EXPECT_NE(out.find("last pass: 1 good"), std::string::npos) << out;
    ExpectNoSecret(w);
}

// A failed pass: its state, figures and messages in every channel; the host itself exits 0, since
// the task keeps running and the next pass tries again.
struct PassFailure {
    const char* name;
    std::string notice;  // the code-6 line after the end-of-pass line (GBK), by its beginning
    bool syncAborted;    // result -1 (else 0 with failed accounts)
    std::vector<std::string> failedAccounts;
    long storedEntrustsAtLeast;                         // rows kept from before the failure
    bool settlementFails = false;                       // the settlement run cannot reach the middleware either
    std::vector<std::string> storeFailedAccounts = {};  // those whose rows could not be stored
};

class E2eStatusFailures : public ::testing::TestWithParam<PassFailure> {};

void Break(E2eWorld& w, const std::string& name) {
    if (name == "MiddlewareDown") {
        ASSERT_EQ(w.World().StopServer(), 0);
    } else if (name == "WrongApplicationPassword") {
        os::SetEnv("tuxedo_pass", "not-the-password");
    } else if (name == "FailingAccount") {
        w.World().SetFault("FailingAccounts", "20000003");
    } else if (name == "AbortedImport") {
        // The account list cannot be read: the synchronisation is aborted before any account.
        w.World().SetFault("FailingSql", "TSECURITIESBRANCH B");
    } else if (name == "RefusedValue") {
        // The database refuses a value of one account's deals: that account fails, the others go on.
        w.TradeDb().RefuseInserts("refuse_deal", "TCOUNTEROPENFUNDDEAL", "FUND_ACCOUNT", "20000002",
                                  "ORA-01438: value larger than specified precision allowed for this column");
    } else if (name == "RefusedStatement") {
        // The database refuses a statement as such (its tablespace is full): the synchronisation ends.
        w.TradeDb().RefuseInserts("refuse_deal", "TCOUNTEROPENFUNDDEAL", "FUND_ACCOUNT", "20000002",
                                  "ORA-01653: unable to extend table TCOUNTEROPENFUNDDEAL by 128 in tablespace TRADE");
    }
}

TEST_P(E2eStatusFailures, AFailedPassIsSaidSoInEveryChannel) {
    const PassFailure& c = GetParam();
    E2eWorld w;
    Break(w, c.name);
    ASSERT_EQ(OnePass(w), 0) << w.Output();

    const auto lines = w.Lines();
    ASSERT_EQ(lines.size(), c.settlementFails ? 6u : 5u) << w.Output();
    EXPECT_EQ(lines[2], Info("第1次查询柜台数据结束"));  // the pass's own line stays as it was
    EXPECT_EQ(lines[3].rfind("[error] " + c.notice, 0), 0u) << os::GbkToUtf8(lines[3]);
    if (c.settlementFails) {
        EXPECT_EQ(lines[4].rfind("[error] 自动交收失败：[errorCode=", 0), 0u) << os::GbkToUtf8(lines[4]);
    }

    auto r = Record(w);
    ASSERT_TRUE(r && r->lastPass) << StatusText(w);
    const status::PassFigures& p = *r->lastPass;
    EXPECT_FALSE(p.Good());
    EXPECT_EQ(r->state, "stopped");
    EXPECT_EQ(p.synchronisation.result, c.syncAborted ? -1 : 0);
    EXPECT_EQ(("[error] 同步柜台数据失败：" + p.synchronisation.message).rfind("[error] " + c.notice, 0), 0u)
        << os::GbkToUtf8(p.synchronisation.message);
    EXPECT_EQ(p.liquidation.ran, !c.syncAborted);
    EXPECT_EQ(p.failedAccounts, c.failedAccounts);
    EXPECT_EQ(p.storeFailedAccounts, c.storeFailedAccounts);
    EXPECT_GE(p.rowsStored[0], c.storedEntrustsAtLeast);
    EXPECT_EQ(p.rowsStored[0], Count(w, "TCOUNTEROPENFUNDENT"));
    EXPECT_EQ(p.rowsStored[1], Count(w, "TCOUNTEROPENFUNDDEAL"));
    const std::string m = MetricsText(w);
    EXPECT_NE(m.find("gtquery_pass_failed_total{task=\"1\"} 1\n"), std::string::npos) << m;
    EXPECT_NE(m.find("gtquery_last_pass_success{task=\"1\"} 0\n"), std::string::npos) << m;
    EXPECT_NE(m.find("gtquery_accounts_failed{task=\"1\"} " + std::to_string(c.failedAccounts.size()) + "\n"),
              std::string::npos)
        << m;
    EXPECT_NE(
        m.find("gtquery_accounts_store_failed{task=\"1\"} " + std::to_string(c.storeFailedAccounts.size()) + "\n"),
        std::string::npos)
        << m;
    EXPECT_EQ(p.settlement.failed, c.settlementFails ? 1 : 0);
    EXPECT_NE(
        m.find(std::string("gtquery_settlements_failed_total{task=\"1\"} ") + (c.settlementFails ? "1" : "0") + "\n"),
        std::string::npos)
        << m;

    const auto level0 = Level0(w);
    EXPECT_TRUE(HasLine(level0, c.notice)) << w.TaskLog();
    EXPECT_TRUE(HasLine(level0, "第1次查询柜台数据汇总：有失败"));

    std::string out;
    EXPECT_EQ(HostStatus(w, out), 1) << out;
    EXPECT_NE(out.find("FAILED"), std::string::npos) << out;
    EXPECT_EQ(out.find("store failed") != std::string::npos, !c.storeFailedAccounts.empty()) << out;
    ExpectNoSecret(w);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, E2eStatusFailures,
    ::testing::Values(
        PassFailure{"MiddlewareDown", "同步柜台数据失败：导入委托成交流水数据发生异常", true, {}, 0, true},
        PassFailure{"WrongApplicationPassword", "同步柜台数据失败：导入委托成交流水数据发生异常", true, {}, 0, true},
        PassFailure{"FailingAccount",
                    "同步柜台数据失败：调用svc_liqdat_qry查询流水失败的资金帐号：20000003",
                    false,
                    {"20000003"},
                    1},
        PassFailure{"AbortedImport", "同步柜台数据失败：导入委托成交流水数据发生异常查询失败", true, {}, 0},
        PassFailure{"RefusedValue",
                    "同步柜台数据失败：柜台流水入库失败的资金帐号：20000002",
                    false,
                    {"20000002"},
                    1,
                    false,
                    {"20000002"}},
        PassFailure{"RefusedStatement",
                    "同步柜台数据失败：导入委托成交流水数据发生异常 执行sql失败:",
                    true,
                    {"20000002"},
                    1,
                    false,
                    {"20000002"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A call that hangs: the record says which service the pass waits for, since when, and how far the
// pass got, in the file, in --status and in the metrics; once it is answered, the wait is gone.
struct HangingCall {
    const char* service;
    const char* phase;
};

void PrintTo(const HangingCall& c, std::ostream* os) { *os << c.service; }

class E2eStatusWaits : public ::testing::TestWithParam<HangingCall> {};

TEST_P(E2eStatusWaits, TheRecordNamesTheServiceAPassWaitsFor) {
    const HangingCall& c = GetParam();
    E2eWorld w;
    w.World().SetFault("SlowServices", std::string(c.service) + ":5000");
    w.StartHost({"--stop-after-passes", "1"});
    // The record and the metrics are two files: each is read until it shows the wait (while it lasts).
    const std::string series =
        "gtquery_call_waiting_since_timestamp_seconds{task=\"1\",service=\"" + std::string(c.service) + "\"}";
    std::optional<status::StatusRecord> r;
    std::string metrics, out;
    ASSERT_TRUE(testing::WaitUntil(
        [&] {
            r = Record(w);
            metrics = MetricsText(w);
            return r && r->waitingFor == c.service && metrics.find(series) != std::string::npos;
        },
        std::chrono::seconds(120)))
        << w.Output() << StatusText(w) << metrics;
    ASSERT_TRUE(testing::WaitUntil([&] {
        HostStatus(w, out);
        return out.find("waiting for: " + std::string(c.service) + " since ") != std::string::npos;
    })) << out;
    w.World().SetFault("SlowServices", "");  // the calls after these answer at once
    EXPECT_TRUE(r->passRunning);
    EXPECT_EQ(r->phase, c.phase);
    EXPECT_GT(r->waitingSinceMs, 0);
    EXPECT_GT(r->accountsTotal, 0);
    if (std::string(c.phase) == "settlement") {
        EXPECT_GT(r->settlementTotal, 0);
        EXPECT_LT(r->settlementDone, r->settlementTotal);
        EXPECT_EQ(r->accountsDone, r->accountsTotal);
    }
    EXPECT_NE(out.find(", " + std::string(c.phase) + ", accounts "), std::string::npos) << out;

    ASSERT_EQ(w.WaitHost(), 0) << w.Output();
    r = Record(w);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->waitingFor, "");
    EXPECT_EQ(r->phase, "");
    EXPECT_FALSE(r->passRunning);
    EXPECT_EQ(MetricsText(w).find("gtquery_call_waiting_since"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Calls, E2eStatusWaits,
                         ::testing::Values(HangingCall{"svc_liqdat_qry", "accounts"},
                                           HangingCall{"svc_Elec_dx", "liquidation"},
                                           HangingCall{"svc_SettleMgt", "settlement"}),
                         [](const auto& info) { return std::string(info.param.phase); });

TEST(E2eStatus, ARunLoopFailureIsTheHostsExitStatusAndTheRecordsState) {
    E2eWorld w;
    w.SetTaskSetting("GTOutSettle", "openfundgtoutsettle", "maybe");  // fails the pass at step 4
    // The run loop ends by itself here, so no termination request is needed, and the error code 4
    // comes back as the process's exit status.
    ASSERT_EQ(w.RunHost(1), 4) << w.Output();
    auto r = Record(w);
    ASSERT_TRUE(r && r->lastPass) << StatusText(w);
    EXPECT_EQ(r->state, "failed");
    EXPECT_EQ(r->stateMessage.rfind("[ErrCode=4]主线程由于发生异常而停止：", 0), 0u) << os::GbkToUtf8(r->stateMessage);
    // The interrupted pass is still recorded as the last pass, carrying the same message as the
    // state.
    EXPECT_EQ(r->lastPass->abortMessage, r->stateMessage);
    EXPECT_NE(MetricsText(w).find("gtquery_up{task=\"1\"} 0\n"), std::string::npos);
    std::string out;
    EXPECT_EQ(HostStatus(w, out), 1) << out;
}

TEST(E2eStatus, ARefusedRunIsNoSuccess) {
    E2eWorld w;
    // With this parameter at 0 the host exits with 5 before any pass. The record therefore exists
    // without a last pass, and the status command answers 2, not 1.
    w.TradeDb().Exec("UPDATE tsysparameter SET VC_VALUE = '0' WHERE l_serial_no = 61787");
    ASSERT_EQ(w.RunHost(1), 5) << w.Output();
    auto r = Record(w);
    ASSERT_TRUE(r.has_value()) << StatusText(w);
    EXPECT_EQ(r->state, "refused");
    EXPECT_FALSE(r->lastPass.has_value());
    std::string out;
    EXPECT_EQ(HostStatus(w, out), 2) << out;
}

TEST(E2eStatus, NoRecordYetIsStatusTwo) {
    E2eWorld w;
    std::string out;
    EXPECT_EQ(HostStatus(w, out), 2) << out;
    // A refused run also gives 2, so the printed text is what tells the two apart.
    EXPECT_NE(out.find("no status record"), std::string::npos) << out;
}

// ---- gtquery-host --check

struct CheckCase {
    const char* name;
    const char* failingItem;  // "" for a good installation
};

class E2eCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(E2eCheck, EachBrokenSettingIsNamedAndFailsTheCheck) {
    const CheckCase& c = GetParam();
    E2eWorld w;
    const std::string name = c.name;
    if (name == "MiddlewareDown") {
        ASSERT_EQ(w.World().StopServer(), 0);
    }
    if (name == "WrongApplicationPassword") os::SetEnv("tuxedo_pass", "not-the-password");
    if (name == "MissingClientLibrary") os::SetEnv("GTQUERY_ATMI_LIBRARY", w.World().Path("no-such-client.so"));
    // These three cases share one rewrite of the settings file. OpenSettingsFile keeps the text
    // and changes only the mode; the other two keep mode 0600, so that the mode does not add a
    // failure of its own.
    if (name == "CipherKeyRemoved" || name == "GatewayValueBroken" || name == "OpenSettingsFile") {
        const std::string path = w.World().Path("gtquery.ini");
        std::string text = os::ReadFile(path).value_or("");
        // The pattern stops before the line end, so the key's line becomes blank and its
        // neighbours are untouched.
        if (name == "CipherKeyRemoved") text = std::regex_replace(text, std::regex("BaseKey4=[^\r\n]*"), "");
        if (name == "GatewayValueBroken")
            text = std::regex_replace(text, std::regex("SignSeedMultiplier=[^\r\n]*"), "SignSeedMultiplier=12x");
        ASSERT_TRUE(os::WriteFile(path, text, name == "OpenSettingsFile" ? 0644 : 0600));
    }
    if (name == "CounterAgencyOff")
        w.TradeDb().Exec("UPDATE tsysparameter SET VC_VALUE = '0' WHERE l_serial_no = 61787");
    auto argv = w.HostArgv({});
    if (name == "BadConnectionString") {
        auto at = std::find(argv.begin(), argv.end(), "--connection-string");
        // The option's value is the element after it, so the option must be found before at + 1 is
        // written. SQLite creates a missing database file but not a missing folder, which is why
        // the path goes through a folder that is not there.
        ASSERT_NE(at, argv.end());
        *(at + 1) = "DRIVER=SQLite3;Database=" + testing::LinuxPathOf(w.World().Path("none")) + "/x.db;Timeout=100";
    }
    argv.push_back("--check");
    std::string out;
    const int rc = os::RunProcess(argv, &out, 120000);
    // An empty failingItem marks the good installation. The "ok" items are padded to the width of
    // "FAIL ", hence the three spaces in the searched texts.
    if (*c.failingItem == 0) {
        EXPECT_EQ(rc, 0) << out;
        EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
        EXPECT_NE(out.find("ok   middleware connection"), std::string::npos) << out;
        EXPECT_NE(out.find("ok   database connection"), std::string::npos) << out;
    } else {
        // Only the named item has to fail; the test does not rule out further FAIL lines.
        EXPECT_EQ(rc, 1) << out;
        EXPECT_NE(out.find(std::string("FAIL ") + c.failingItem), std::string::npos) << out;
    }
    EXPECT_EQ(out.find(w.World().AppPassword()), std::string::npos) << "the check shows no secret";
}

// Each failingItem is the beginning of the text after "FAIL ". A stopped server and a wrong
// password both show up as the middleware connection, and the file mode case is left out on
// Windows, which lacks POSIX permission bits.
INSTANTIATE_TEST_SUITE_P(Settings, E2eCheck,
                         ::testing::Values(CheckCase{"GoodWorld", ""},
                                           CheckCase{"MiddlewareDown", "middleware connection"},
                                           CheckCase{"WrongApplicationPassword", "middleware connection"},
                                           CheckCase{"MissingClientLibrary", "middleware client library"},
                                           CheckCase{"CipherKeyRemoved", "gtquery.ini [Cipher] BaseKey4"},
                                           CheckCase{"GatewayValueBroken", "gtquery.ini [Gateway]"},
#ifndef _WIN32
                                           CheckCase{"OpenSettingsFile", "gtquery.ini mode"},
#endif
                                           CheckCase{"CounterAgencyOff", "system parameter 61787"},
                                           CheckCase{"BadConnectionString", "database connection"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gtquery::e2e
