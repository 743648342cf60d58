// What the scan loop tells the operators' record: its states, each pass's begin and end, the pass's
// observer calls, and the failures the host hears of after the end-of-pass line.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>
#include <tuple>
#include <string>
#include <vector>

#include "common/call_watch.h"
#include "common/failure.h"
#include "gtquery/task_host.h"
#include "task/gtquery_task.h"
#include "task/run_loop.h"
#include "task/status/pass_report.h"
#include "scripted_loop_env.h"
#include "task_test_support.h"

namespace gtquery {
namespace {

// These texts are the keys of flags_ and must equal the loop's queries character for character; an
// unknown query would get an empty string instead of a flag.
const std::string kBeginSql = "SELECT T.C_DEAL_FLAG FROM TFLOW T WHERE T.L_FLOW_ID = 5";
const std::string kEndSql = "SELECT T.C_DEAL_FLAG FROM TFLOW T WHERE T.L_FLOW_ID = 35";

// Every call the record hears, in order, beside the host's lines.
struct Journal {
    std::vector<std::string> events;
};

class FakeReport final : public IPassReport {
public:
    explicit FakeReport(Journal& j) : j_(j) {}
    std::vector<std::string> failures;  // answered by PassEnded
    void PassBegun(int32_t passNo) override { j_.events.push_back("begun " + std::to_string(passNo)); }
    std::vector<std::string> PassEnded() override {
        j_.events.push_back("ended");
        return failures;
    }
    void AccountsListed(int32_t total) override { j_.events.push_back("listed " + std::to_string(total)); }
    void CallStarted(const std::string& service) override { j_.events.push_back("call " + service); }
    void CallEnded() override { j_.events.push_back("answered"); }

private:
    Journal& j_;
};

class RunLoopStatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = std::make_unique<test::FakeHost>();
        task_ = std::make_unique<TGTQueryTask>(host_->app);
        task_->HostInfo = &info_;
        report_ = std::make_shared<FakeReport>(journal_);
    }
    testing::ScriptedLoopEnv Scripted() {
        testing::ScriptedLoopEnv s;
        s.loadGTQueryConfig = [this](RGTQueryConfig& c) { c = config_; };
        s.counterAgencyEnabled = [this] { return enabled_; };
        s.waitWithMessages = [this](uint32_t ms) {
            tick_ += ms;
            if (++waits_ >= 2) task_->Stopped = true;
        };
        s.tickCount = [this] { return tick_; };
        s.writeLog = [](int, const std::string&) {};
        s.fetchSQL = [this](const std::string& sql) { return Variant(flags_[sql]); };
        s.synchronise = [](std::string&, IPassObserver* observer) {
            EXPECT_NE(observer, nullptr);
            if (observer) observer->AccountsListed(5);
            return 0;
        };
        s.doOutSettle = [](std::string&, IPassObserver*) {};
        s.notifyHost = [this](RTaskHostInfo*, int code, const std::string& text) {
            journal_.events.push_back(std::to_string(code) + " " + text);
            if (text.find("次查询柜台数据结束") != std::string::npos && ++passes_ == passesBeforeStop_)
                task_->Stopped = true;
        };
        s.reportState = [this](const std::string& state, const std::string& message) {
            journal_.events.push_back("state " + state + (message.empty() ? "" : " " + message));
        };
        s.passReport = report_;
        return s;
    }
    void Run() { RunTaskLoop(*task_, Scripted().Env()); }

    RTaskHostInfo info_{};
    std::unique_ptr<test::FakeHost> host_;
    std::unique_ptr<TGTQueryTask> task_;
    // Declared before report_, which refers to it, so it is destroyed later.
    Journal journal_;
    std::shared_ptr<FakeReport> report_;
    RGTQueryConfig config_{"10", "1"};
    bool enabled_ = true;
    std::map<std::string, std::string> flags_{{kBeginSql, "1"}, {kEndSql, "0"}};
    // The first check measures from 0, so 100000 ms is far beyond the 10 s interval and the first
    // pass starts without a wait.
    uint32_t tick_ = 100000;
    int waits_ = 0, passes_ = 0, passesBeforeStop_ = 1;
};

TEST_F(RunLoopStatusTest, APassIsReportedBetweenItsLinesAndItsFailuresFollowTheEndLine) {
    // The loop sends each returned text to the host as a line with code 6.
    report_->failures = {"同步柜台数据失败：导入委托成交流水数据发生异常初始化连接失败!"};
    Run();
    // The stop flag is already set while the end line is being sent, yet the report is still
    // closed, its failures are sent and idle is reported before stopping.
    EXPECT_EQ(journal_.events,
              (std::vector<std::string>{"state starting", "8 开始查询柜台数据", "state running",
                                        "8 第1次开始查询柜台数据", "begun 1", "listed 5", "8 第1次查询柜台数据结束",
                                        "ended", "6 同步柜台数据失败：导入委托成交流水数据发生异常初始化连接失败!",
                                        "state idle", "state stopping", "8 主线程已经停止取查询！", "state stopped"}));
}

TEST_F(RunLoopStatusTest, TheRecordHearsTheMiddlewareCallsOfTheLoopsThreadAndOnlyWhileItRuns) {
    auto call = [](const char* service) { const OutstandingCall c(service); };
    testing::ScriptedLoopEnv s = Scripted();
    s.synchronise = [&](std::string&, IPassObserver*) {
        call("svc_liqdat_qry");
        return 0;
    };
    s.liquidate = [&](const std::string&, std::string&, int32_t, IPassObserver*) { call("svc_Elec_dx"); };
    s.doOutSettle = [&](std::string&, IPassObserver*) {
        // Another thread's calls are not the loop's.
        std::thread([&] { call("svc_other_thread"); }).join();
        call("svc_SettleMgt");
    };
    RunTaskLoop(*task_, s.Env());
    call("svc_after_the_loop");
    std::vector<std::string> calls;
    for (const auto& e : journal_.events)
        if (e.rfind("call ", 0) == 0 || e == "answered") calls.push_back(e);
    EXPECT_EQ(calls, (std::vector<std::string>{"call svc_liqdat_qry", "answered", "call svc_Elec_dx", "answered",
                                               "call svc_SettleMgt", "answered"}));
}

TEST_F(RunLoopStatusTest, AGoodPassNotifiesNothingNewAndTheWaitIsIdle) {
    passesBeforeStop_ = -1;  // stopped by the second wait
    Run();
    // The first idle belongs to the end of the pass, as in the test above where no wait follows.
    // The other two go with the two 5 s waits, the second of which sets the stop flag before the
    // 10 s are over.
    EXPECT_EQ(
        journal_.events,
        (std::vector<std::string>{"state starting", "8 开始查询柜台数据", "state running", "8 第1次开始查询柜台数据",
                                  "begun 1", "listed 5", "8 第1次查询柜台数据结束", "ended", "state idle", "state idle",
                                  "state idle", "state stopping", "8 主线程已经停止取查询！", "state stopped"}));
}

TEST_F(RunLoopStatusTest, TheDayStateNamesWhyAPassIsIdle) {
    for (const auto& [begin, end, state] :
         std::vector<std::tuple<const char*, const char*, std::string>>{{"0", "0", "state waiting-day-begin"},
                                                                        {"1", "1", "state day-ended"},
                                                                        {"2", "0", "state waiting-day-begin"}}) {
        journal_.events.clear();
        waits_ = 0;
        task_->Stopped = false;
        flags_ = {{kBeginSql, begin}, {kEndSql, end}};
        config_.QueryTime = "0";  // every check is due: each one idles
        task_->Stopped = false;
        int checks = 0;
        auto s = Scripted();
        s.waitWithMessages = [](uint32_t) {};  // the idle checks' waits stop nothing here
        s.fetchSQL = [&, inner = s.fetchSQL](const std::string& sql) {
            if (sql == kBeginSql && ++checks == 3) task_->Stopped = true;
            return inner(sql);
        };
        RunTaskLoop(*task_, s.Env());
        EXPECT_EQ(std::count(journal_.events.begin(), journal_.events.end(), state), 3) << begin << end;
        EXPECT_EQ(std::count(journal_.events.begin(), journal_.events.end(), "begun 1"), 0);
    }
}

TEST_F(RunLoopStatusTest, RefusalAndFailureAreTheLastStates) {
    enabled_ = false;
    Run();
    // A refused start has neither the start line nor the stopping and stopped states; refused
    // stays the last state, though two host lines follow it.
    EXPECT_EQ(journal_.events,
              (std::vector<std::string>{
                  "state starting", "state refused 未启用系统参数61787-对接柜台代销，请启用系统参数后再启用转换机任务",
                  "8 未启用系统参数61787-对接柜台代销，请启用系统参数后再启用转换机任务", "8 主线程已经停止取查询！"}));

    journal_.events.clear();
    enabled_ = true;
    // The refusal leaves the flag set, and a run that starts with it set ends before its first
    // pass.
    task_->Stopped = false;
    // The switch is only read when the settlement is due, after the counter work, so the pass has
    // already begun when it fails.
    config_.OutSettle = "maybe";  // fails step 4, inside the pass
    Run();
    ASSERT_GE(journal_.events.size(), 3u);
    // The journal ends with the failed state, the code 6 line and the stop line, so the state is
    // third from the end.
    const std::string failure = journal_.events[journal_.events.size() - 3];
    // rfind with position 0 tests for a prefix; the rest of the conversion message is left open.
    EXPECT_EQ(failure.rfind("state failed [ErrCode=4]主线程由于发生异常而停止：", 0), 0u) << failure;
    EXPECT_EQ(journal_.events[journal_.events.size() - 2].rfind("6 [ErrCode=4]", 0), 0u);
    EXPECT_EQ(journal_.events.back(), "8 主线程已经停止取查询！");
    // A pass that fails is not closed in the report: PassEnded is not called for it.
    EXPECT_EQ(std::count(journal_.events.begin(), journal_.events.end(), "ended"), 0);
}

TEST_F(RunLoopStatusTest, AFailedFirstSettingsReadIsReportedAndStillTravelsToTheCaller) {
    auto s = Scripted();
    s.loadGTQueryConfig = [](RGTQueryConfig&) { throw Failure("cannot connect"); };
    EXPECT_THROW(RunTaskLoop(*task_, s.Env()), Failure);
    EXPECT_EQ(journal_.events, (std::vector<std::string>{"state starting", "state failed cannot connect"}));
}

}  // namespace
}  // namespace gtquery
