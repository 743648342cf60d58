// The operators' record of a task: what a pass's figures, failures and states make of the status file,
// the metrics file and the level-0 lines, and that no secret reaches any of them.
#include "task/status/task_status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/os.h"

namespace gtquery {
namespace {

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
            folder_, 7, [this](int level, const std::string& text) { log_.emplace_back(level, text); },
            [this] { return now_; });
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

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
        status_->PassBegun(3);
        status_->AccountsListed(3);
        for (const char* account : {"20000001", "20000002", "20000003"}) {
            status_->CounterPage(2);
            status_->RowStored(MirrorTable::Entrusts);
            status_->RowStored(MirrorTable::Shares);
            status_->AccountDone(account, accountFails && std::string(account) == "20000002");
        }
        status_->RowStored(MirrorTable::Deals);
        status_->SynchronisationEnded(syncResult, syncMessage);
        if (liquidated) status_->LiquidationEnded(liqResult, liqMessage);
        status_->SettlementEnded(settleFailed ? "代交割序号：11,调用交收服务失败" : "", 2, 2 - settleFailed,
                                 settleFailed, settleError);
        now_ += 38200;
        return status_->PassEnded();
    }

    std::string folder_;
    int64_t now_ = kT0;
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
    EXPECT_EQ(p.rowsStored, (std::array<int64_t, 3>{3, 1, 3}));
    EXPECT_EQ(p.settlement.handedOver, 2);
    EXPECT_EQ(p.settlement.settled, 2);
    EXPECT_EQ(r.passTotal, 1);
    EXPECT_EQ(r.passFailedTotal, 0);

    const std::string m = Metrics();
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
    EXPECT_EQ(r.lastPass->settlement.failed, c.settleFailed);
    EXPECT_EQ(r.lastPass->settlement.error, c.settleError);
    EXPECT_EQ(r.lastPass->failedAccounts,
              c.accountFails ? std::vector<std::string>{"20000002"} : std::vector<std::string>{});
    EXPECT_EQ(r.passFailedTotal, 1);
    const std::string m = Metrics();
    EXPECT_NE(m.find("gtquery_pass_failed_total{task=\"7\"} 1\n"), std::string::npos) << m;
    EXPECT_NE(m.find("gtquery_last_pass_success{task=\"7\"} 0\n"), std::string::npos) << m;
    EXPECT_NE(m.find("gtquery_settlements_failed_total{task=\"7\"} " + std::to_string(c.settleFailed) + "\n"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TaskStatusFailures,
    ::testing::Values(
        FailureCase{"AbortedSynchronisation",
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
        FailureCase{
            "SettlementCall", 0, "", true, 0, "", 1, "", false, {}, {"自动交收失败：代交割序号：11,调用交收服务失败"}},
        FailureCase{"SettlementRun",
                    0,
                    "",
                    true,
                    0,
                    "",
                    0,
                    "[errorCode=6]DoOutSettle调用交收服务做交收失败ORA-00942",
                    false,
                    {},
                    {"自动交收失败：[errorCode=6]DoOutSettle调用交收服务做交收失败ORA-00942"}}),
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
    status_->SetState("failed", "[ErrCode=4]主线程由于发生异常而停止：'x' is not a valid boolean value");
    const status::StatusRecord r = FileRecord();
    EXPECT_EQ(r.state, "failed");
    EXPECT_EQ(r.stateMessage, "[ErrCode=4]主线程由于发生异常而停止：'x' is not a valid boolean value");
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
    for (int i = 0; i < 10; ++i) {
        now_ += 300;
        status_->AccountDone("A" + std::to_string(i), false);
        const status::StatusRecord r = FileRecord();
        EXPECT_TRUE(r.passRunning);
        // Written at 1.2 s (4 done) and 2.4 s (8 done), not between.
        const int expected = i < 3 ? 0 : i < 7 ? 4 : 8;
        EXPECT_EQ(r.accountsDone, expected) << "after " << i + 1;
        if (expected) {
            EXPECT_EQ(r.accountsTotal, 200);
        }
    }
}

TEST_F(TaskStatusTest, ARecordThatCouldNotBeWrittenGoesAtTheNextReportOfTheSameState) {
    status_->SetState("running", "");
    // The status file cannot be replaced for a moment (a directory stands in for a reader that holds it).
    std::filesystem::remove(status_->StatusPath());
    std::filesystem::create_directories(std::filesystem::path(status_->StatusPath()) / "held");
    status_->SetState("idle", "");
    std::filesystem::remove_all(status_->StatusPath());
    status_->SetState("idle", "");
    EXPECT_EQ(FileRecord().state, "idle");
    EXPECT_EQ(Level0().size(), 1u);  // the failure is logged once
}

TEST_F(TaskStatusTest, StatesWithTheirMessagesAndTheNextPassDue) {
    status_->SetInterval("120");
    for (const char* state : {"starting", "idle", "waiting-day-begin", "day-ended", "stopping", "stopped"}) {
        now_ += 1000;
        status_->SetState(state, "");
        EXPECT_EQ(FileRecord().state, state);
    }
    EXPECT_EQ(FileRecord().nextPassDueMs, 0);  // stopped: nothing is due
    status_->SetState("waiting-day-begin", "");
    EXPECT_EQ(FileRecord().nextPassDueMs, now_ + 120000);
    status_->SetInterval("0");  // re-read settings move the due time
    EXPECT_EQ(status_->Record().nextPassDueMs, now_);
    status_->SetState("refused", "未启用系统参数61787-对接柜台代销，请启用系统参数后再启用转换机任务");
    const auto r = FileRecord();
    EXPECT_EQ(r.state, "refused");
    EXPECT_EQ(r.stateMessage, "未启用系统参数61787-对接柜台代销，请启用系统参数后再启用转换机任务");
    EXPECT_FALSE(r.lastPass.has_value());
}

TEST_F(TaskStatusTest, NoSecretReachesTheFilesOrTheLog) {
    os::SetEnv("tuxedo_pass", "AppSecret42");
    const std::string sync =
        "导入委托成交流水数据发生异常[Microsoft][ODBC] login failed: DSN=trade;UID=u;PWD=DbSecret99;";
    const std::string liq =
        "reply <vc_capital_password>CounterSecret7</vc_capital_password> tpinit AppSecret42 refused";
    RunPass(-1, sync, true, -1, liq);
    status_->SetState("failed", "Password=Other;Secret");
    os::UnsetEnv("tuxedo_pass");
    std::string all = *os::ReadFile(status_->StatusPath()) + *os::ReadFile(status_->MetricsPath());
    for (const auto& [level, text] : log_) all += text + "\n";
    for (const char* secret : {"DbSecret99", "CounterSecret7", "AppSecret42", "Other;"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret << "\n" << all;
    EXPECT_NE(all.find("PWD=***"), std::string::npos) << all;  // the message says what was there
    EXPECT_NE(all.find("login failed"), std::string::npos);
}

TEST(StatusJson, TextsWithQuotesSeparatorsAndChineseComeBackAsTheyWere) {
    status::StatusRecord r;
    r.taskNo = 2;
    r.state = "failed";
    r.stateMessage = std::string("引号\"反斜杠\\换行\n分隔\x01") + "结束";
    status::PassFigures p;
    p.passNo = 9;
    p.startMs = kT0;
    p.endMs = kT0 + 1;
    p.failedAccounts = {"2000\"1", "账户2"};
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
    for (const char* bad : {"", "{", "[1]", "{\"state\":\"x\"}", "{\"task\":1,\"state\":\"x\"} trailing"})
        EXPECT_FALSE(status::ParseStatusJson(bad, error).has_value()) << bad;
}

}  // namespace
}  // namespace gtquery
