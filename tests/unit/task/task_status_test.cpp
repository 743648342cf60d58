// The operators' record of a task: what a pass's figures, failures and states make of the status file,
// the metrics file and the level-0 lines, and that no secret reaches any of them.
#include "task/status/task_status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/environment_variables.h"
#include "platform/os/os.h"

namespace gtquery {
namespace {

// Milliseconds since 1970 in UTC; the tests add offsets to it and expect exact times in the files.
constexpr int64_t kT0 = 1704677400000;  // 2024-01-08T01:30:00Z

class TaskStatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> serial{0};
        folder_ = (std::filesystem::temp_directory_path() /
                   ("gtq_status_" + std::to_string(os::CurrentProcessId()) + "_" + std::to_string(++serial)))
                      .string() +
                  os::kPathDelim;
        status_ = std::make_unique<TTaskStatus>(
            folder_, 7, variables_, [this](int level, const std::string& text) { log_.emplace_back(level, text); },
            [this] { return now_; });
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    // Reads the file back from disk instead of asking the object, so a record that was never
    // written, or that the parser rejects, fails the test. An empty record is then returned so
    // that the remaining checks can still run.
    status::StatusRecord FileRecord() const {
        const auto text = os::ReadFile(status_->StatusPath());
        EXPECT_TRUE(text.has_value()) << status_->StatusPath();
        std::string error;
        auto record = status::ParseStatusJson(text.value_or(""), error);
        EXPECT_TRUE(record.has_value()) << error << "\n" << text.value_or("");
        return record.value_or(status::StatusRecord{});
    }
    std::string Metrics() const { return os::ReadFile(status_->MetricsPath()).value_or(""); }
    std::vector<std::string> Level0() const {
        std::vector<std::string> lines;
        for (const auto& [level, text] : log_)
            if (level == 0) lines.push_back(text);
        return lines;
    }

    // One pass over three accounts, the second of which fails; everything else as the arguments say.
    std::vector<std::string> RunPass(int32_t syncResult, const std::string& syncMessage, bool liquidated,
                                     int32_t liqResult, const std::string& liqMessage, int32_t settleFailed = 0,
                                     const std::string& settleError = "", bool accountFails = false) {
        status_->SetState("running", "");
        // The order follows a real pass: begin, the account count, pages and rows per account, the
        // end of each stage, then the end of the pass.
        status_->PassBegun(3);
        status_->AccountsListed(3);
        for (const char* account : {"20000001", "20000002", "20000003"}) {
            // One page of two rows for each of three accounts gives the 3 pages and 6 rows
            // expected later.
            status_->CounterPage(2);
            status_->RowStored(MirrorTable::Entrusts);
            status_->RowStored(MirrorTable::Shares);
            status_->AccountDone(account, accountFails && std::string(account) == "20000002");
        }
        // Stored once, outside the loop, so that deals (1) differ from entrusts and shares (3
        // each) and a mixed-up column would show.
        status_->RowStored(MirrorTable::Deals);
        status_->SynchronisationEnded(syncResult, syncMessage);
        if (liquidated) status_->LiquidationEnded(liqResult, liqMessage);
        // Two settlements are handed over, and those that did not fail count as settled: with one
        // failure that is 2, 1 and 1.
        status_->SettlementEnded(settleFailed ? "代交割序号：11,调用交收服务失败" : "", 2, 2 - settleFailed,
                                 settleFailed, settleError);
        // Moved before the pass ends, so the pass lasts 38.2 s.
        now_ += 38200;
        // What comes back are the texts meant for the host's notification; an empty list means
        // there is nothing to tell it.
        return status_->PassEnded();
    }

    std::string folder_;
    int64_t now_ = kT0;
    os::EnvironmentTable variables_;
    std::vector<std::pair<int, std::string>> log_;
    std::unique_ptr<TTaskStatus> status_;
};

TEST_F(TaskStatusTest, AGoodPassIsRecordedWithItsFiguresAndNotifiesNothing) {
    status_->SetInterval("600");
    EXPECT_TRUE(RunPass(0, "", true, 0, "").empty());

    const status::StatusRecord r = FileRecord();
    EXPECT_EQ(r.taskNo, 7);
    EXPECT_FALSE(r.version.empty());
    EXPECT_EQ(r.state, "running");
    // Counted from the start of the pass and not from its end: the interval of 600 s is added to
    // kT0, although the clock has moved on by 38.2 s.
    EXPECT_EQ(r.nextPassDueMs, kT0 + 600000);
    EXPECT_FALSE(r.passRunning);
    ASSERT_TRUE(r.lastPass.has_value());
    const status::PassFigures& p = *r.lastPass;
    EXPECT_TRUE(p.Good());
    EXPECT_EQ(p.passNo, 3);
    EXPECT_EQ(p.startMs, kT0);
    EXPECT_EQ(p.endMs, kT0 + 38200);
    EXPECT_EQ(p.accountsListed, 3);
    EXPECT_EQ(p.accountsQueried, 3);
    EXPECT_TRUE(p.failedAccounts.empty());
    EXPECT_EQ(p.counterPages, 3);
    EXPECT_EQ(p.counterRows, 6);
    // The order is entrusts, deals, shares, as in the summary line below.
    EXPECT_EQ(p.rowsStored, (std::array<int64_t, 3>{3, 1, 3}));
    EXPECT_EQ(p.settlement.handedOver, 2);
    EXPECT_EQ(p.settlement.settled, 2);
    EXPECT_EQ(r.passTotal, 1);
    EXPECT_EQ(r.passFailedTotal, 0);

    const std::string m = Metrics();
    // Metrics are in seconds where the record has milliseconds: 1704677400000 + 38200 becomes
    // 1704677438.200.
    for (const char* line : {"gtquery_pass_total{task=\"7\"} 1\n", "gtquery_pass_failed_total{task=\"7\"} 0\n",
                             "gtquery_up{task=\"7\"} 1\n", "gtquery_last_pass_duration_seconds{task=\"7\"} 38.200\n",
                             "gtquery_last_pass_end_timestamp_seconds{task=\"7\"} 1704677438.200\n",
                             "gtquery_rows_stored_total{task=\"7\",table=\"TCOUNTEROPENFUNDENT\"} 3\n",
                             "gtquery_rows_stored_total{task=\"7\",table=\"TCOUNTEROPENFUNDDEAL\"} 1\n",
                             "gtquery_accounts_failed{task=\"7\"} 0\n", "# TYPE gtquery_pass_total counter\n",
                             "# TYPE gtquery_up gauge\n"})
        EXPECT_NE(m.find(line), std::string::npos) << line << "\n" << m;

    // One level-0 line: the summary, after the pass's own lines.
    ASSERT_EQ(Level0().size(), 1u);
    EXPECT_EQ(Level0()[0].rfind("第3次查询柜台数据汇总：成功；账户 列出3 已查询3 失败0", 0), 0u) << Level0()[0];
    EXPECT_NE(Level0()[0].find("入库 委托3 成交1 份额3"), std::string::npos);
    EXPECT_NE(Level0()[0].find("用时38.2秒"), std::string::npos);

    // No temporary file is left beside the two.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder_)) {
        ++files;
        EXPECT_EQ(e.path().extension() == ".json" || e.path().extension() == ".prom", true) << e.path();
    }
    EXPECT_EQ(files, 2);
}

struct FailureCase {
    const char* name;
    int32_t syncResult;
    const char* syncMessage;
    bool liquidated;
    int32_t liqResult;
    const char* liqMessage;
    int32_t settleFailed;
    const char* settleError;
    bool accountFails;
    std::vector<std::string> notified;  // code 6, in order
    std::vector<std::string> level0;    // before the summary
    int32_t settlementsFailed = 0;      // as the record and the metrics count them
};

class TaskStatusFailures : public TaskStatusTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TaskStatusFailures, AFailedPassIsNeverRecordedAsGood) {
    const FailureCase& c = GetParam();
    const auto notified = RunPass(c.syncResult, c.syncMessage, c.liquidated, c.liqResult, c.liqMessage, c.settleFailed,
                                  c.settleError, c.accountFails);
    EXPECT_EQ(notified, c.notified);
    auto level0 = Level0();
    ASSERT_EQ(level0.size(), c.level0.size() + 1) << c.name;
    EXPECT_EQ(level0.back().rfind("第3次查询柜台数据汇总：有失败", 0), 0u) << level0.back();
    level0.pop_back();
    EXPECT_EQ(level0, c.level0);

    const status::StatusRecord r = FileRecord();
    ASSERT_TRUE(r.lastPass.has_value());
    EXPECT_FALSE(r.lastPass->Good());
    EXPECT_EQ(r.lastPass->synchronisation.result, c.syncResult);
    EXPECT_EQ(r.lastPass->synchronisation.message, c.syncMessage);
    EXPECT_EQ(r.lastPass->liquidation.ran, c.liquidated);
    EXPECT_EQ(r.lastPass->liquidation.message, c.liqMessage);
    EXPECT_EQ(r.lastPass->settlement.failed, c.settlementsFailed);
    EXPECT_EQ(r.settlementsFailedTotal, c.settlementsFailed);
    EXPECT_EQ(r.lastPass->settlement.error, c.settleError);
    EXPECT_EQ(r.lastPass->failedAccounts,
              c.accountFails ? std::vector<std::string>{"20000002"} : std::vector<std::string>{});
    EXPECT_EQ(r.passFailedTotal, 1);
    const std::string m = Metrics();
    EXPECT_NE(m.find("gtquery_pass_failed_total{task=\"7\"} 1\n"), std::string::npos) << m;
    EXPECT_NE(m.find("gtquery_last_pass_success{task=\"7\"} 0\n"), std::string::npos) << m;
    EXPECT_NE(m.find("gtquery_settlements_failed_total{task=\"7\"} " + std::to_string(c.settlementsFailed) + "\n"),
              std::string::npos)
        << m;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TaskStatusFailures,
    ::testing::Values(FailureCase{"AbortedSynchronisation",
                                  -1,
                                  "导入委托成交流水数据发生异常初始化连接失败!",
                                  false,
                                  0,
                                  "",
                                  0,
                                  "",
                                  false,
                                  {"同步柜台数据失败：导入委托成交流水数据发生异常初始化连接失败!"},
                                  {"同步柜台数据失败：导入委托成交流水数据发生异常初始化连接失败!"}},
                      FailureCase{"FailingAccount",
                                  0,
                                  "调用svc_liqdat_qry查询流水失败的资金帐号：20000002",
                                  true,
                                  0,
                                  "",
                                  0,
                                  "",
                                  true,
                                  {"同步柜台数据失败：调用svc_liqdat_qry查询流水失败的资金帐号：20000002"},
                                  {"同步柜台数据失败：调用svc_liqdat_qry查询流水失败的资金帐号：20000002"}},
                      FailureCase{"Liquidation",
                                  0,
                                  "",
                                  true,
                                  -1,
                                  "清算服务不可用",
                                  0,
                                  "",
                                  false,
                                  {"柜台流水清算失败：清算服务不可用"},
                                  {"柜台流水清算失败：清算服务不可用"}},
                      FailureCase{"SettlementCall",
                                  0,
                                  "",
                                  true,
                                  0,
                                  "",
                                  1,
                                  "",
                                  false,
                                  {},
                                  {"自动交收失败：代交割序号：11,调用交收服务失败"},
                                  1},
                      FailureCase{"SettlementRun",
                                  0,
                                  "",
                                  true,
                                  0,
                                  "",
                                  0,
                                  "[errorCode=6]DoOutSettle调用交收服务做交收失败初始化连接失败",
                                  false,
                                  // A run that ended on an error is a failed settlement, told to the host as one.
                                  {"自动交收失败：[errorCode=6]DoOutSettle调用交收服务做交收失败初始化连接失败"},
                                  {"自动交收失败：[errorCode=6]DoOutSettle调用交收服务做交收失败初始化连接失败"},
                                  1}),
    [](const auto& info) { return std::string(info.param.name); });

// A pass a stop cut short is "stopped": not good, not failed, in the record, the metrics, the summary
// line and the text of --status; with a failure in what it did, it is failed all the same.
TEST_F(TaskStatusTest, APassAStopCutShortIsStoppedUnlessSomethingInItFailed) {
    struct Case {
        bool liquidated;  // the closing ran, or the stop came before it
        bool accountFails;
        const char* outcome;
    };
    for (const Case c : {Case{true, false, "stopped"}, Case{false, false, "stopped"}, Case{true, true, "failed"}}) {
        log_.clear();
        status_->SetState("running", "");
        status_->PassBegun(3);
        status_->AccountsListed(3);
        status_->AccountDone("20000001", c.accountFails);
        status_->SynchronisationEnded(0, "");
        if (c.liquidated) status_->LiquidationEnded(0, "");
        status_->PassStopped();
        EXPECT_TRUE(status_->PassEnded().empty() || c.accountFails);
        const status::StatusRecord r = FileRecord();
        ASSERT_TRUE(r.lastPass.has_value());
        EXPECT_TRUE(r.lastPass->stopped);
        EXPECT_FALSE(r.lastPass->Good());
        EXPECT_STREQ(r.lastPass->Outcome(), c.outcome);
        const bool stopped = std::string(c.outcome) == "stopped";
        const std::string m = Metrics();
        EXPECT_NE(m.find(std::string("gtquery_last_pass_stopped{task=\"7\"} ") + (stopped ? "1" : "0") + "\n"),
                  std::string::npos)
            << m;
        EXPECT_NE(m.find("gtquery_last_pass_success{task=\"7\"} 0\n"), std::string::npos) << m;
        EXPECT_NE(status::DescribeStatus(r).find(stopped ? "3 stopped" : "3 FAILED"), std::string::npos)
            << status::DescribeStatus(r);
        EXPECT_EQ(Level0().back().find("第3次查询柜台数据汇总：因停止提前结束") == 0, stopped) << Level0().back();
    }
    // Only the failed one counts as a failed pass.
    EXPECT_EQ(FileRecord().passFailedTotal, 1);
    EXPECT_EQ(FileRecord().passTotal, 3);
}

TEST_F(TaskStatusTest, ALoopFailureDuringAPassEndsItAsFailedAndTheTaskIsDown) {
    status_->SetInterval("60");
    status_->SetState("running", "");
    status_->PassBegun(1);
    status_->AccountsListed(200);
    now_ += 1500;
    // Reported while the pass is still open, with no PassEnded before it: the state change itself
    // has to close the pass and give it the state's message as the reason.
    status_->SetState("failed", "[ErrCode=4]主线程由于发生异常而停止：'x' is not a valid boolean value");
    const status::StatusRecord r = FileRecord();
    EXPECT_EQ(r.state, "failed");
    EXPECT_EQ(r.stateMessage, "[ErrCode=4]主线程由于发生异常而停止：'x' is not a valid boolean value");
    // A failed task has no next pass, so the due time is cleared even though an interval of 60 s
    // is set.
    EXPECT_EQ(r.nextPassDueMs, 0);
    EXPECT_FALSE(r.passRunning);
    ASSERT_TRUE(r.lastPass.has_value());
    EXPECT_FALSE(r.lastPass->Good());
    EXPECT_EQ(r.lastPass->abortMessage, r.stateMessage);
    EXPECT_NE(Metrics().find("gtquery_up{task=\"7\"} 0\n"), std::string::npos);
}

TEST_F(TaskStatusTest, ProgressReachesTheFileAtMostOnceASecond) {
    status_->SetState("running", "");
    status_->PassBegun(1);
    status_->AccountsListed(200);
    // Steps of 300 ms against a limit of one second: the fourth account lands at 1200 ms and is
    // written, the next three come 300, 600 and 900 ms after that and are not, and the eighth,
    // 1200 ms after it, is.
    for (int i = 0; i < 10; ++i) {
        now_ += 300;
        status_->AccountDone("A" + std::to_string(i), false);
        const status::StatusRecord r = FileRecord();
        EXPECT_TRUE(r.passRunning);
        // Written at 1.2 s (4 done) and 2.4 s (8 done), not between.
        const int expected = i < 3 ? 0 : i < 7 ? 4 : 8;
        EXPECT_EQ(r.accountsDone, expected) << "after " << i + 1;
        // The total is checked only after a progress write, since the file may still be the one
        // from before the accounts were listed.
        if (expected) {
            EXPECT_EQ(r.accountsTotal, 200);
        }
    }
}

TEST_F(TaskStatusTest, ARecordThatCouldNotBeWrittenGoesAtTheNextReportOfTheSameState) {
    status_->SetState("running", "");
    // The status file cannot be replaced for a moment (a directory stands in for a reader that holds it).
    std::filesystem::remove(status_->StatusPath());
    // The inner directory makes the obstacle non-empty, so a rename cannot simply replace it.
    std::filesystem::create_directories(std::filesystem::path(status_->StatusPath()) / "held");
    status_->SetState("idle", "");
    std::filesystem::remove_all(status_->StatusPath());
    // The same state with the same message: if a repeated state were skipped as unchanged, the
    // file would stay missing after the failed write.
    status_->SetState("idle", "");
    EXPECT_EQ(FileRecord().state, "idle");
    EXPECT_EQ(Level0().size(), 1u);  // the failure is logged once
}

TEST_F(TaskStatusTest, StatesWithTheirMessagesAndTheNextPassDue) {
    status_->SetInterval("120");
    for (const char* state : {"starting", "idle", "waiting-day-begin", "day-ended", "stopping", "stopped"}) {
        // The clock moves with every state, so the due times checked below belong to the latest
        // report.
        now_ += 1000;
        status_->SetState(state, "");
        EXPECT_EQ(FileRecord().state, state);
    }
    EXPECT_EQ(FileRecord().nextPassDueMs, 0);  // stopped: nothing is due
    status_->SetState("waiting-day-begin", "");
    // Waiting states do have a next pass: the time of the report plus the interval of 120 s.
    EXPECT_EQ(FileRecord().nextPassDueMs, now_ + 120000);
    status_->SetInterval("0");  // re-read settings move the due time
    // Asked of the object and not of the file: the due time is worked out again from the same
    // state time, now with 0 s added.
    EXPECT_EQ(status_->Record().nextPassDueMs, now_);
    status_->SetState("refused", "未启用系统参数61787-对接柜台代销，请启用系统参数后再启用转换机任务");
    const auto r = FileRecord();
    EXPECT_EQ(r.state, "refused");
    EXPECT_EQ(r.stateMessage, "未启用系统参数61787-对接柜台代销，请启用系统参数后再启用转换机任务");
    // No pass has begun here, and the record says so by having no last pass instead of one full of
    // zeros.
    EXPECT_FALSE(r.lastPass.has_value());
}

TEST_F(TaskStatusTest, NoSecretReachesTheFilesOrTheLog) {
    variables_.Set("tuxedo_pass", "AppSecret42");
    const std::string sync =
        "导入委托成交流水数据发生异常[Microsoft][ODBC] login failed: DSN=trade;UID=u;PWD=DbSecret99;";
    const std::string liq =
        "reply <vc_capital_password>CounterSecret7</vc_capital_password> tpinit AppSecret42 refused";
    RunPass(-1, sync, true, -1, liq);
    status_->SetState("failed", "Password=Other;Secret");
    std::string all = *os::ReadFile(status_->StatusPath()) + *os::ReadFile(status_->MetricsPath());
    for (const auto& [level, text] : log_) all += text + "\n";
    for (const char* secret : {"DbSecret99", "CounterSecret7", "AppSecret42", "Other;"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret << "\n" << all;
    EXPECT_NE(all.find("PWD=***"), std::string::npos) << all;  // the message says what was there
    EXPECT_NE(all.find("login failed"), std::string::npos);
}

TEST_F(TaskStatusTest, ThePhaseAndTheServiceAPassWaitsForReachTheFile) {
    status_->SetState("running", "");
    status_->PassBegun(4);
    status_->AccountsListed(21);
    for (int i = 0; i < 21; ++i) status_->AccountDone("A" + std::to_string(i), false);
    now_ += 1000;
    status_->PhaseBegun(status::kPhaseLiquidation);
    EXPECT_EQ(FileRecord().phase, "liquidation");
    EXPECT_EQ(FileRecord().accountsDone, 21);

    // Quick calls never reach the file: nothing to write while they are out, nothing left to clear.
    now_ += 5000;
    status_->FlushIfDue();  // nothing changed: no write
    const int64_t written = FileRecord().updatedMs;
    for (int i = 0; i < 50; ++i) {
        status_->CallStarted("svc_gateway");
        now_ += 10;
        status_->FlushIfDue();
        status_->CallEnded();
    }
    status_->FlushIfDue();
    EXPECT_EQ(FileRecord().updatedMs, written);
    EXPECT_EQ(FileRecord().waitingFor, "");

    // The settlement: records done of total, and the call that hangs is written within a second of
    // its start, whatever the pass last wrote.
    status_->PhaseBegun(status::kPhaseSettlement);
    status_->SettlementProgress(0, 5);
    status_->SettlementProgress(2, 5);
    const int64_t since = now_;
    status_->CallStarted("svc_SettleMgt");
    now_ += 999;
    status_->FlushIfDue();
    EXPECT_EQ(FileRecord().waitingFor, "") << "a call shorter than a second is not shown";
    now_ += 1;
    status_->FlushIfDue();
    status::StatusRecord r = FileRecord();
    EXPECT_TRUE(r.passRunning);
    EXPECT_EQ(r.phase, "settlement");
    EXPECT_EQ(r.settlementDone, 2);
    EXPECT_EQ(r.settlementTotal, 5);
    EXPECT_EQ(r.waitingFor, "svc_SettleMgt");
    EXPECT_EQ(r.waitingSinceMs, since);
    EXPECT_EQ(r.writerPid, os::CurrentProcessId());
    EXPECT_EQ(r.writerHost, os::HostName());
    const std::string m = Metrics();
    EXPECT_NE(m.find("gtquery_call_waiting_since_timestamp_seconds{task=\"7\",service=\"svc_SettleMgt\"} " +
                     std::to_string(since / 1000) + "."),
              std::string::npos)
        << m;
    EXPECT_NE(status::DescribeStatus(r).find("waiting for: svc_SettleMgt since"), std::string::npos);

    // Its answer clears the wait from the file at the next write.
    status_->CallEnded();
    now_ += 1000;
    status_->FlushIfDue();
    r = FileRecord();
    EXPECT_EQ(r.waitingFor, "");
    EXPECT_EQ(r.waitingSinceMs, 0);
    EXPECT_EQ(Metrics().find("gtquery_call_waiting_since"), std::string::npos);

    // After the pass no phase is left.
    status_->SettlementEnded("", 5, 5, 0, "");
    status_->PassEnded();
    EXPECT_EQ(FileRecord().phase, "");
    EXPECT_FALSE(FileRecord().passRunning);
}

TEST_F(TaskStatusTest, TheFilesAreRewrittenWhileTheLoopRunsAndNeverAfterItEnded) {
    status_->SetState("idle", "");
    const int64_t first = FileRecord().updatedMs;
    now_ += 29999;
    status_->FlushIfDue();
    EXPECT_EQ(FileRecord().updatedMs, first);
    now_ += 1;
    status_->FlushIfDue();
    EXPECT_EQ(FileRecord().updatedMs, now_);
    EXPECT_NE(
        Metrics().find("gtquery_status_updated_timestamp_seconds{task=\"7\"} " + std::to_string(now_ / 1000) + "."),
        std::string::npos)
        << Metrics();
    status_->SetState("stopped", "");
    const int64_t last = FileRecord().updatedMs;
    now_ += 3600000;
    status_->FlushIfDue();
    EXPECT_EQ(FileRecord().updatedMs, last);
}

TEST_F(TaskStatusTest, TheStateIsOneSeriesPerStateAndUpIsTheProcessNotTheRole) {
    struct Case {
        const char* state;
        int up;
    };
    for (const Case c :
         {Case{"starting", 1}, Case{"idle", 1}, Case{"running", 1}, Case{"standby", 1}, Case{"waiting-day-begin", 1},
          Case{"day-ended", 1}, Case{"stopping", 1}, Case{"stopped", 0}, Case{"failed", 0}, Case{"refused", 0}}) {
        now_ += 1000;
        status_->SetState(c.state, "");
        const std::string m = Metrics();
        EXPECT_NE(m.find("gtquery_up{task=\"7\"} " + std::to_string(c.up) + "\n"), std::string::npos) << c.state;
        int ones = 0;
        for (const char* state : status::kStates) {
            const std::string on = std::string("gtquery_state{task=\"7\",state=\"") + state + "\"} 1\n";
            const std::string off = std::string("gtquery_state{task=\"7\",state=\"") + state + "\"} 0\n";
            const bool isOn = m.find(on) != std::string::npos;
            EXPECT_TRUE(isOn || m.find(off) != std::string::npos) << state << "\n" << m;
            EXPECT_EQ(isOn, std::string(state) == c.state) << state << " in " << c.state;
            ones += isOn;
        }
        EXPECT_EQ(ones, 1) << c.state;
        EXPECT_NE(m.find(std::string("gtquery_build_info{task=\"7\",version=\"") + FileRecord().version + "\"} 1\n"),
                  std::string::npos)
            << m;
    }
}

// The first pass waits until the machine's uptime (the tick count) has passed the interval, as the
// loop's last-pass tick starts at 0: the record says when that is.
TEST(TaskStatusFirstPass, IsDueWhenTheUptimePassesTheInterval) {
    struct Case {
        const char* interval;
        uint32_t uptimeMs;
        int64_t dueInMs;       // before the first pass
        int64_t afterAPassMs;  // once a pass has been decided
    };
    const Case cases[] = {
        {"600", 120000, 480000, 600000},            // booted two minutes ago: eight minutes to go
        {"600", 600000, 0, 600000},                 // up for exactly the interval: at the next check
        {"600", 4000000000u, 0, 600000},            // up for weeks
        {"0", 0, 0, 0},                             // no interval: never waits
        {"-5", 1000, 0, 0},                         // a negative one neither
        {"2147484", 1000, 0, 0},                    // the product wraps negative: the loop never waits
        {"2147483", 1000, 2147482000, 2147483000},  // the largest that does not
    };
    const auto folder =
        std::filesystem::temp_directory_path() / ("gtq_first_" + std::to_string(os::CurrentProcessId()));
    for (const Case& c : cases) {
        const os::EnvironmentTable variables;
        TTaskStatus status(
            folder.string() + os::kPathDelim, 1, variables, nullptr, [] { return kT0; }, [&c] { return c.uptimeMs; });
        status.SetInterval(c.interval);
        EXPECT_EQ(status.Record().nextPassDueMs, kT0 + c.dueInMs) << c.interval << " at " << c.uptimeMs;
        // Once a pass (or an idle one) has been decided, the interval counts from it.
        status.SetState("waiting-day-begin", "");
        status.SetInterval(c.interval);
        EXPECT_EQ(status.Record().nextPassDueMs, kT0 + c.afterAPassMs) << c.interval;
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

TEST_F(TaskStatusTest, TheTemporaryFilesOfAWriterThatEndedGoAtTheNextStart) {
    ASSERT_TRUE(os::ForceDirectories(folder_));
    // 4294967 is above every pid a system gives (Linux: at most 2^22).
    const std::string gone = "4294967";
    const std::string mine = std::to_string(os::CurrentProcessId());
    const std::vector<std::string> removed{"status-7.json.tmp" + gone, "gtquery-7.prom.tmp" + gone};
    const std::vector<std::string> kept{"status-7.json.tmp" + mine, "status-8.json.tmp" + gone,
                                        "gtquery-7.prom.tmpx" + gone, "gtquery-7.prom", "other.tmp" + gone};
    for (const auto& name : removed) ASSERT_TRUE(os::WriteFile(folder_ + name, "x"));
    for (const auto& name : kept) ASSERT_TRUE(os::WriteFile(folder_ + name, "x"));
    TTaskStatus restarted(folder_, 7, variables_, nullptr, [this] { return now_; });
    for (const auto& name : removed) EXPECT_FALSE(os::FileExists(folder_ + name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(os::FileExists(folder_ + name)) << name;
}

TEST(StatusJson, TextsWithQuotesSeparatorsAndChineseComeBackAsTheyWere) {
    status::StatusRecord r;
    r.taskNo = 2;
    r.state = "failed";
    // The quote, the backslash, the line break and the control character must be escaped in JSON,
    // while the Chinese text has to pass through unharmed.
    r.stateMessage = std::string("引号\"反斜杠\\换行\n分隔\x01") + "结束";
    status::PassFigures p;
    p.passNo = 9;
    p.startMs = kT0;
    p.endMs = kT0 + 1;
    p.failedAccounts = {"2000\"1", "账户2"};
    // The commas inside the summary and the quote in the first account would break a reader that
    // splits at separators without respecting strings.
    p.settlement.summary = "代交割序号：11,12,调用交收服务失败";
    r.lastPass = p;
    std::string error;
    const auto back = status::ParseStatusJson(status::RenderStatusJson(r), error);
    ASSERT_TRUE(back.has_value()) << error;
    EXPECT_EQ(back->stateMessage, r.stateMessage);
    ASSERT_TRUE(back->lastPass.has_value());
    EXPECT_EQ(back->lastPass->failedAccounts, p.failedAccounts);
    EXPECT_EQ(back->lastPass->settlement.summary, p.settlement.summary);
    EXPECT_EQ(status::IsoUtc(kT0), "2024-01-08T01:30:00Z");
    // In turn: no text, an unclosed object, an array at the top, an object without its task
    // number, and a valid record with text after it. The reader refuses them all instead of
    // returning a partly filled record.
    for (const char* bad : {"", "{", "[1]", "{\"state\":\"x\"}", "{\"task\":1,\"state\":\"x\"} trailing"})
        EXPECT_FALSE(status::ParseStatusJson(bad, error).has_value()) << bad;
}

}  // namespace
}  // namespace gtquery
