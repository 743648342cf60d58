#include "task/run_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/failure.h"
#include "gtquery/task_host.h"
#include "counter/pass_observer.h"
#include "task/gtquery_task.h"
#include "task/stop_observer.h"
#include "scripted_loop_env.h"
#include "task_test_support.h"

namespace gtquery {
namespace {

const std::string kStart = "开始查询柜台数据";
const std::string kStop = "主线程已经停止取查询！";
const std::string kRefusal = "未启用系统参数61787-对接柜台代销，请启用系统参数后再启用转换机任务";
const std::string kIdle = "当前系统状态不满足，做了日初，未做日结，转换机空跑";
const std::string kBeginSql = "SELECT T.C_DEAL_FLAG FROM TFLOW T WHERE T.L_FLOW_ID = 5";
const std::string kEndSql = "SELECT T.C_DEAL_FLAG FROM TFLOW T WHERE T.L_FLOW_ID = 35";

struct Line {
    int code;
    std::string text;
    bool operator==(const Line&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Line& l) { return os << l.code << ":" << l.text; }

// The loop's world: a clock that moves only when the loop waits, settings, day state and pass work.
struct FakeWorld {
    uint32_t tick = 100000;
    RGTQueryConfig stored{"10", "1"};
    bool enabled = true;
    std::map<std::string, Variant> flags{{kBeginSql, Variant("1")}, {kEndSql, Variant("0")}};
    int configLoads = 0, waits = 0, liqRuns = 0, settleRuns = 0;
    int stopAfterWaits = -1, stopAfterPasses = -1;
    int messageRounds = 0, stopAfterMessageRounds = -1;
    std::vector<uint32_t> idleTicks;  // the clock at every idle line
    bool failFirstLoad = false;
    std::vector<Line> lines;
    std::vector<std::pair<int, std::string>> log;
    std::vector<std::string> fetched;
    TGTQueryTask* task = nullptr;
    // Run inside the pass's counter work and settlement, with the observer the loop handed down.
    std::function<void(IPassObserver*)> duringLiq, duringSettle;

    testing::ScriptedLoopEnv Scripted() {
        testing::ScriptedLoopEnv s;
        s.loadGTQueryConfig = [this](RGTQueryConfig& c) {
            if (failFirstLoad && configLoads == 0) throw Failure("cannot connect");
            ++configLoads;
            c = stored;
        };
        s.counterAgencyEnabled = [this] { return enabled; };
        s.waitWithMessages = [this](uint32_t ms) {
            EXPECT_EQ(ms, 5000u);
            tick += ms;
            if (++waits == stopAfterWaits) task->Stopped = true;
        };
        s.processMessages = [this] {
            if (++messageRounds == stopAfterMessageRounds) task->Stopped = true;
        };
        s.tickCount = [this] { return tick; };
        s.writeLog = [this](int level, const std::string& text) {
            log.emplace_back(level, text);
            if (level == 6) {
                idleTicks.push_back(tick);
                if (idleTicks.size() >= 50) task->Stopped = true;  // a loop that spins ends here
            }
        };
        s.fetchSQL = [this](const std::string& sql) -> Variant {
            fetched.push_back(sql);
            auto it = flags.find(sql);
            if (it == flags.end()) throw Failure("no such table: TFLOW");
            return it->second;
        };
        s.liquidate = [this](const std::string& in, std::string& out, int32_t, IPassObserver* observer) {
            if (duringLiq) duringLiq(observer);
            EXPECT_EQ(in, "");
            out = "ignored";
            if (++liqRuns >= 50) task->Stopped = true;  // a loop that spins ends here
        };
        s.doOutSettle = [this](std::string& text, IPassObserver* observer) {
            if (duringSettle) duringSettle(observer);
            ++settleRuns;
            text = "，交收2笔";
        };
        s.notifyHost = [this](RTaskHostInfo* info, int code, const std::string& text) {
            EXPECT_EQ(info, task->HostInfo);
            lines.push_back({code, text});
            if (code == kNotifyInfo && text.find("次查询柜台数据结束") != std::string::npos &&
                int(task->PassNo) == stopAfterPasses)
                task->Stopped = true;
        };
        return s;
    }
    bool Logged(int level, const std::string& text) const {
        for (const auto& [l, t] : log)
            if (l == level && t == text) return true;
        return false;
    }
};

class RunLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = std::make_unique<test::FakeHost>();
        task_ = std::make_unique<TGTQueryTask>(host_->app);
        task_->HostInfo = &info_;
        world_.task = task_.get();
    }
    void Run() { RunTaskLoop(*task_, world_.Scripted().Env()); }

    RTaskHostInfo info_{};
    std::unique_ptr<test::FakeHost> host_;
    std::unique_ptr<TGTQueryTask> task_;
    FakeWorld world_;
};

TEST_F(RunLoopTest, RefusesWithTwoLinesWhenTheCounterParameterIsOff) {
    world_.enabled = false;
    Run();
    EXPECT_EQ(world_.lines, (std::vector<Line>{{8, kRefusal}, {8, kStop}}));
    EXPECT_TRUE(task_->Stopped);
    EXPECT_EQ(task_->Config, nullptr);
    EXPECT_EQ(world_.liqRuns, 0);
}

TEST_F(RunLoopTest, FailureOfTheFirstSettingsReadTravelsToTheCallerWithoutNotification) {
    world_.failFirstLoad = true;
    EXPECT_THROW(Run(), Failure);
    EXPECT_TRUE(world_.lines.empty());
    EXPECT_FALSE(task_->Stopped);
    EXPECT_NE(task_->Config, nullptr);
}

TEST_F(RunLoopTest, AnIntervalThatIsNotAnIntegerStopsTheTaskWithStep2) {
    world_.stored.QueryTime = "10a";
    Run();
    EXPECT_EQ(
        world_.lines,
        (std::vector<Line>{
            {8, kStart}, {6, "[ErrCode=2]主线程由于发生异常而停止：'10a' is not a valid integer value"}, {8, kStop}}));
    EXPECT_TRUE(task_->Stopped);
    EXPECT_TRUE(world_.Logged(1, kStart));
}

TEST_F(RunLoopTest, PassesAreTimedFromTheirStartAndReportTheirSettlement) {
    world_.stopAfterPasses = 2;
    Run();
    EXPECT_EQ(world_.lines, (std::vector<Line>{{8, kStart},
                                               {8, "第1次开始查询柜台数据"},
                                               {8, "第1次查询柜台数据结束，交收2笔"},
                                               {8, "第2次开始查询柜台数据"},
                                               {8, "第2次查询柜台数据结束，交收2笔"},
                                               {8, kStop}}));
    // The clock moves only in waits: 10 s after the first pass started, two 5 s waits.
    EXPECT_EQ(world_.waits, 2);
    EXPECT_EQ(world_.liqRuns, 2);
    EXPECT_EQ(task_->PassNo, 3);
    EXPECT_EQ(world_.configLoads, 3);  // the start and once per real pass
    EXPECT_EQ(task_->Config, nullptr);
}

// A change saved between passes counts from the next check: with the old interval of an hour the
// second pass would wait 720 checks; the new 10 s lets it run after two.
TEST_F(RunLoopTest, ASavedChangeIsReadAtTheNextCheckNotAfterTheOldInterval) {
    world_.stored.QueryTime = "3600";
    world_.stopAfterPasses = 2;
    int checks = 0;
    auto env = world_.Scripted();
    env.settingsChanged = [&] {
        ++checks;
        if (world_.liqRuns == 1 && world_.stored.QueryTime == "3600") {
            world_.stored.QueryTime = "10";  // saved by the dialog after the first pass
            return true;
        }
        return false;
    };
    std::vector<uint32_t> passTicks;
    world_.duringLiq = [&](IPassObserver*) { passTicks.push_back(world_.tick); };
    RunTaskLoop(*task_, env.Env());
    ASSERT_EQ(passTicks.size(), 2u);
    EXPECT_EQ(passTicks[1] - passTicks[0], 10000u);  // two 5 s waits, not an hour
    EXPECT_GE(checks, 3);
    EXPECT_EQ(world_.configLoads, 4);  // the start, each pass, and the check after the save
}

// Without a saved change nothing more is read than before: the settings once per real pass.
TEST_F(RunLoopTest, WithoutASaveTheChecksReadNoSettings) {
    world_.stopAfterPasses = 2;
    auto env = world_.Scripted();
    int checks = 0;
    env.settingsChanged = [&] {
        ++checks;
        return false;
    };
    RunTaskLoop(*task_, env.Env());
    EXPECT_EQ(world_.configLoads, 3);
    EXPECT_EQ(checks, 4);  // the first check, two waiting checks, the second pass's check
}

TEST_F(RunLoopTest, WithSettlementOffTheEndLineIsBare) {
    world_.stored.OutSettle = "0";
    world_.stopAfterPasses = 1;
    Run();
    ASSERT_EQ(world_.lines.size(), 4u);
    EXPECT_EQ(world_.lines[2], (Line{8, "第1次查询柜台数据结束"}));
    EXPECT_EQ(world_.settleRuns, 0);
}

TEST_F(RunLoopTest, ARejectedSettlementSwitchStopsWithStep4AfterTheSynchronisation) {
    world_.stored.OutSettle = "yes";
    Run();
    ASSERT_EQ(world_.lines.size(), 4u);
    EXPECT_EQ(world_.lines[2].code, 6);
    EXPECT_EQ(world_.lines[2].text.rfind("[ErrCode=4]主线程由于发生异常而停止：", 0), 0u) << world_.lines[2];
    EXPECT_EQ(world_.lines[3], (Line{8, kStop}));
    EXPECT_EQ(world_.liqRuns, 1);
}

// A pass reads in one direction: the synchronisation, its liquidation with the synchronisation's result
// and message, the synchronisation freed, then the settlement.
TEST_F(RunLoopTest, APassSynchronisesThenLiquidatesThenSettles) {
    world_.stopAfterPasses = 1;
    std::vector<std::string> events;
    auto env = world_.Scripted();
    env.synchronise = [&](std::string& out, IPassObserver* observer) {
        EXPECT_NE(observer, nullptr);
        EXPECT_EQ(out, "");
        events.push_back("synchronise");
        out = "acct 1 failed";
        return 3;
    };
    env.synchronisationFreed = [&] { events.push_back("freed"); };
    const auto liquidate = env.liquidate;
    env.liquidate = [&](const std::string& in, std::string& out, int32_t synced, IPassObserver* observer) {
        events.push_back("liquidate " + std::to_string(synced) + " " + out);
        liquidate(in, out, synced, observer);
    };
    const auto settle = env.doOutSettle;
    env.doOutSettle = [&](std::string& text, IPassObserver* observer) {
        events.push_back("settle");
        settle(text, observer);
    };
    RunTaskLoop(*task_, env.Env());
    EXPECT_EQ(events, (std::vector<std::string>{"synchronise", "liquidate 3 acct 1 failed", "freed", "settle"}));
    EXPECT_EQ(world_.lines[2], (Line{8, "第1次查询柜台数据结束，交收2笔"}));
}

// A synchronisation that raises still gets the counter work's closing line, is freed after it, and
// ends the loop in the pass's step: nothing is liquidated or settled.
TEST_F(RunLoopTest, ARaisingSynchronisationGetsTheClosingLineAndEndsTheLoop) {
    auto env = world_.Scripted();
    env.synchronise = [](std::string& out, IPassObserver*) -> int32_t {
        out = "half";
        throw Failure("sync exploded");
    };
    env.synchronisationFreed = [&] { world_.log.emplace_back(-1, "freed"); };
    RunTaskLoop(*task_, env.Env());
    ASSERT_GE(world_.log.size(), 2u);
    EXPECT_EQ(world_.log[world_.log.size() - 2],
              (std::pair<int, std::string>{5, "CounterDataLiq OutputString22=half--->>-1"}));
    EXPECT_EQ(world_.log.back(), (std::pair<int, std::string>{-1, "freed"}));
    EXPECT_EQ(world_.liqRuns, 0);
    EXPECT_EQ(world_.settleRuns, 0);
    EXPECT_EQ(world_.lines, (std::vector<Line>{{8, kStart},
                                               {8, "第1次开始查询柜台数据"},
                                               {6, "[ErrCode=4]主线程由于发生异常而停止：sync exploded"},
                                               {8, kStop}}));
}

TEST_F(RunLoopTest, IdlePassesWhenTheDayIsNotOpenSendNothingAndRestartTheInterval) {
    world_.flags[kBeginSql] = Variant("0");
    world_.stored.QueryTime = "1";
    world_.stopAfterWaits = 3;
    Run();
    EXPECT_EQ(world_.lines, (std::vector<Line>{{8, kStart}, {8, kStop}}));
    EXPECT_EQ(task_->PassNo, 1);
    int idle = 0;
    for (const auto& [level, text] : world_.log) idle += (level == 6 && text == kIdle);
    // Checks: at once (idle), then after every wait (idle), each idle pass restarting the interval.
    EXPECT_EQ(idle, 3);
    EXPECT_EQ(world_.configLoads, 1);
    // Day-end is not asked when day-begin is not done.
    for (const auto& sql : world_.fetched) EXPECT_EQ(sql, kBeginSql);
}

TEST_F(RunLoopTest, ADoneDayEndMakesThePassIdle) {
    world_.flags[kEndSql] = Variant("1");
    world_.stopAfterWaits = 2;
    Run();
    EXPECT_EQ(world_.lines, (std::vector<Line>{{8, kStart}, {8, kStop}}));
    EXPECT_TRUE(world_.Logged(5, "系统已做过日初"));
    EXPECT_TRUE(world_.Logged(5, "系统已做过日结"));
    EXPECT_TRUE(world_.Logged(6, kIdle));
}

// Intervals that never wait: 0, negative, and above 2147483 s (the 32-bit product wraps negative).
class NeverWaits : public RunLoopTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(NeverWaits, EveryCheckRunsAPass) {
    world_.stored.QueryTime = GetParam();
    world_.stopAfterPasses = 3;
    Run();
    EXPECT_EQ(world_.waits, 0);
    EXPECT_EQ(world_.liqRuns, 3);
    EXPECT_EQ(world_.lines.back(), (Line{8, kStop}));
}

INSTANTIATE_TEST_SUITE_P(Intervals, NeverWaits, ::testing::Values("0", "-5", "2147484", "4000000"));

// Passes that follow each other at once still hand the loop's thread its messages, so a stop message
// that only the thread's own message processing delivers ends the loop after the running pass.
TEST_P(NeverWaits, BackToBackPassesHearTheStopMessage) {
    world_.stored.QueryTime = GetParam();
    world_.stopAfterMessageRounds = 2;
    Run();
    EXPECT_EQ(world_.liqRuns, 2);
    EXPECT_EQ(world_.lines.back(), (Line{8, kStop}));
}

// With the day closed such intervals would make every check an idle one at once: the checks keep
// the 5 s step, and the stop flag set during a wait is seen.
TEST_P(NeverWaits, IdleChecksKeepTheirFiveSecondStep) {
    world_.stored.QueryTime = GetParam();
    world_.flags[kBeginSql] = Variant("0");
    world_.stopAfterWaits = 3;
    Run();
    EXPECT_EQ(world_.idleTicks.size(), 3u);
    for (size_t i = 1; i < world_.idleTicks.size(); ++i)
        EXPECT_GE(world_.idleTicks[i] - world_.idleTicks[i - 1], 5000u) << i;
    EXPECT_EQ(world_.lines, (std::vector<Line>{{8, kStart}, {8, kStop}}));
}

TEST_F(RunLoopTest, TheFirstCheckWaitsWhileTheTickCountIsBelowTheInterval) {
    world_.tick = 3000;  // 3 s after system start, interval 10 s
    world_.stopAfterPasses = 1;
    Run();
    EXPECT_EQ(world_.waits, 2);  // 3 s -> 8 s -> 13 s
    EXPECT_EQ(world_.liqRuns, 1);
}

TEST_F(RunLoopTest, CalledAgainAfterAStopItStartsAndEndsAtOnce) {
    world_.stopAfterPasses = 1;
    Run();
    world_.lines.clear();
    const int loads = world_.configLoads;
    Run();
    EXPECT_EQ(world_.lines, (std::vector<Line>{{8, kStart}, {8, kStop}}));
    EXPECT_EQ(world_.configLoads, loads + 1);
    EXPECT_EQ(world_.liqRuns, 1);
}

struct TimingCase {
    uint32_t now, last;
    int32_t interval;
    bool waits;
};

TEST(IntervalNotYetPassed, FollowsThe32BitProductAndTheWrappingTick) {
    const TimingCase cases[] = {
        {5000, 0, 10, true},    // 5 s of 10
        {10000, 0, 10, false},  // exactly due
        {1000, 0, 0, false},    // zero never waits
        {0, 0, 0, false},
        {1000, 900, -1, false},                // negative never waits
        {1000, 999, 2147483, true},            // 2147483000 ms still positive
        {1000, 999, 2147484, false},           // product wraps negative
        {0x00001000u, 0xFFFFF000u, 10, true},  // elapsed 8192 ms across the wrap
        {0x00001000u, 0xFFFFF000u, 5, false},
        {0x7FFFFFFFu, 0, 2147483, false},  // elapsed above the positive product
        {0x80000000u, 0, 2147483, false},  // elapsed with the top bit set stays unsigned
    };
    for (const auto& c : cases)
        EXPECT_EQ(IntervalNotYetPassed(c.now, c.last, c.interval), c.waits)
            << c.now << " " << c.last << " " << c.interval;
}

struct DayCase {
    const char* sql;
    std::optional<Variant> value;  // nullopt: the read fails
    bool begin;                    // expected CheckDailyBegin / CheckDailyEnd result
    std::vector<std::pair<int, std::string>> log;
};

TEST(DayStateChecks, AnswerFromTheFlagAndLogAsDefined) {
    const std::string beginFail = "判断是否做过日初是否函数CheckDailyBegin出错no such table: TFLOW";
    const std::string endFail = "判断是否做过日结是否函数CheckDailyEnd出错no such table: TFLOW";
    struct Row {
        std::optional<Variant> value;
        bool begin, end;
        std::vector<std::pair<int, std::string>> beginLog, endLog;
    };
    const std::vector<Row> rows = {
        {Variant("0"), false, false, {{5, "系统未做过日初"}}, {{5, "系统未做过日结"}}},
        {Variant("1"), true, true, {{5, "系统已做过日初"}}, {{5, "系统已做过日结"}}},
        {Variant(int32_t(1)), true, true, {{5, "系统已做过日初"}}, {{5, "系统已做过日结"}}},
        {Variant("2"), false, true, {}, {}},
        {Variant(), false, true, {}, {}},
        {std::nullopt, false, true, {{1, beginFail}}, {{1, endFail}}},
    };
    for (const auto& r : rows) {
        std::vector<std::pair<int, std::string>> log;
        testing::ScriptedLoopEnv s;
        s.writeLog = [&](int level, const std::string& text) { log.emplace_back(level, text); };
        s.fetchSQL = [&](const std::string&) -> Variant {
            if (!r.value) throw Failure("no such table: TFLOW");
            return *r.value;
        };
        EXPECT_EQ(CheckDailyBegin(s.Env()), r.begin);
        EXPECT_EQ(log, r.beginLog);
        log.clear();
        EXPECT_EQ(CheckDailyEnd(s.Env()), r.end);
        EXPECT_EQ(log, r.endLog);
    }
}

}  // namespace
}  // namespace gtquery

namespace gtquery {
namespace {

// A stop heard in the import ends it there, but the pass is closed: the liquidation has run (the fake
// counter work stands for both) and the settlement runs; a second stop ends the settlement before its
// next record. Each line is written once.
TEST_F(RunLoopTest, AStopDuringTheImportStillSettlesUntilASecondStop) {
    world_.stored.QueryTime = "0";
    std::vector<bool> closing;
    world_.duringLiq = [this](IPassObserver* observer) {
        ASSERT_NE(observer, nullptr);
        EXPECT_TRUE(observer->ContinuePass());
        ++task_->StopRequests;
        task_->Stopped = true;  // the host's stop message arrives
        EXPECT_FALSE(observer->ContinuePass());
        EXPECT_FALSE(observer->ContinuePass());
        EXPECT_TRUE(observer->ContinueClosing());  // before the liquidation
    };
    world_.duringSettle = [&](IPassObserver* observer) {
        ASSERT_NE(observer, nullptr);
        observer->SettlementBegins();
        closing.push_back(observer->ContinueClosing());
        closing.push_back(observer->ContinueClosing());
        ++task_->StopRequests;  // a second stop
        closing.push_back(observer->ContinueClosing());
        closing.push_back(observer->ContinueClosing());
    };
    Run();
    EXPECT_EQ(world_.lines,
              (std::vector<Line>{
                  {8, kStart}, {8, "第1次开始查询柜台数据"}, {8, "第1次查询柜台数据结束，交收2笔"}, {8, kStop}}));
    EXPECT_EQ(world_.settleRuns, 1);
    EXPECT_EQ(closing, (std::vector<bool>{true, true, false, false}));
    EXPECT_EQ(std::count(world_.log.begin(), world_.log.end(), std::pair<int, std::string>{0, kStopEndsImportLine}), 1);
    EXPECT_EQ(std::count(world_.log.begin(), world_.log.end(), std::pair<int, std::string>{0, kStopEndsSettlementLine}),
              1);
}

// The first stop that arrives during the settlement ends it before the next record.
TEST_F(RunLoopTest, AStopDuringTheSettlementEndsItAfterTheCurrentRecord) {
    world_.stored.QueryTime = "0";
    std::vector<bool> closing;
    world_.duringSettle = [&](IPassObserver* observer) {
        observer->SettlementBegins();
        closing.push_back(observer->ContinueClosing());
        ++task_->StopRequests;
        task_->Stopped = true;
        closing.push_back(observer->ContinueClosing());
    };
    Run();
    EXPECT_EQ(closing, (std::vector<bool>{true, false}));
    EXPECT_TRUE(world_.Logged(0, kStopEndsSettlementLine));
    EXPECT_FALSE(world_.Logged(0, kStopEndsImportLine));
    EXPECT_EQ(world_.lines.back(), (Line{8, kStop}));
}

// Once a stop was asked for, the first call that fails ends the closing: a liquidation that failed
// (timed out, say) is not followed by the settlement; so is a call of the import that failed after the
// stop. Without a stop a failed liquidation still leaves the settlement to run.
TEST_F(RunLoopTest, OnceStoppingTheFirstFailedCallEndsThePass) {
    struct Case {
        bool stop;
        bool liquidationFails;  // else the account in flight fails
        int settles;
    };
    for (const Case c : {Case{true, true, 0}, Case{true, false, 0}, Case{false, true, 1}}) {
        world_ = FakeWorld{};
        SetUp();
        world_.stored.QueryTime = "0";
        if (!c.stop) world_.stopAfterPasses = 1;
        world_.duringLiq = [this, c](IPassObserver* observer) {
            if (c.stop) {
                ++task_->StopRequests;
                task_->Stopped = true;
            }
            if (!c.liquidationFails) observer->AccountDone("20000001", true);
            if (c.stop) {
                EXPECT_FALSE(observer->ContinuePass());
            }
            if (c.liquidationFails) {
                EXPECT_TRUE(observer->ContinueClosing());
                observer->ClosingCallFailed();
            }
        };
        Run();
        EXPECT_EQ(world_.settleRuns, c.settles) << c.stop << c.liquidationFails;
        EXPECT_EQ(world_.Logged(0, kStopAfterFailureLine), c.stop);
    }
}

// A stop that comes when the import is through (during the liquidation) cuts nothing: the pass settles.
TEST_F(RunLoopTest, AStopAfterTheSynchronisationStillSettlesThePass) {
    world_.stored.QueryTime = "0";
    world_.duringLiq = [this](IPassObserver* observer) {
        ASSERT_NE(observer, nullptr);
        EXPECT_TRUE(observer->ContinuePass());
        task_->Stopped = true;
    };
    Run();
    EXPECT_EQ(world_.lines,
              (std::vector<Line>{
                  {8, kStart}, {8, "第1次开始查询柜台数据"}, {8, "第1次查询柜台数据结束，交收2笔"}, {8, kStop}}));
    EXPECT_EQ(world_.settleRuns, 1);
    EXPECT_FALSE(world_.Logged(0, kStopEndsImportLine));
    EXPECT_TRUE(world_.Logged(0, kStopClosesPassLine));
}

// Between calls the observer delivers the thread's pending messages first, so a stop that waits in the
// queue of a loop running on the window thread is seen there; without a count a set flag is one stop.
TEST(StopObserverTest, DeliversPendingMessagesBeforeItAnswers) {
    std::atomic<bool> stopped{false};
    std::vector<std::pair<int, std::string>> log;
    int delivered = 0;
    TStopObserver observer(
        stopped, [&](int level, const std::string& text) { log.emplace_back(level, text); },
        [&] {
            if (++delivered == 3) stopped = true;  // the stop message is handled now
        });
    EXPECT_TRUE(observer.ContinuePass());
    EXPECT_TRUE(observer.ContinuePass());
    EXPECT_FALSE(observer.EndedAPass());
    EXPECT_FALSE(observer.ContinuePass());
    EXPECT_FALSE(observer.ContinuePass());
    EXPECT_EQ(delivered, 4);
    EXPECT_TRUE(observer.EndedAPass());
    EXPECT_TRUE(observer.ContinueClosing());  // one stop: the pass is closed
    EXPECT_EQ(log, (std::vector<std::pair<int, std::string>>{{0, kStopEndsImportLine}}));
}

// Workers of the synchronisation ask from threads of their own: the messages there are not the loop's,
// so only the thread that made the observer delivers them; every thread hears the stop, and the line
// saying so is written once.
TEST(StopObserverTest, OnlyItsOwnThreadDeliversMessagesAndEveryThreadHearsTheStop) {
    std::atomic<bool> stopped{false};
    std::atomic<int> delivered{0}, lines{0};
    TStopObserver observer(
        stopped, [&](int, const std::string&) { ++lines; }, [&] { ++delivered; });
    auto askFromAnotherThread = [&] {
        bool answer = false;
        std::thread([&] { answer = observer.ContinuePass(); }).join();
        return answer;
    };
    EXPECT_TRUE(askFromAnotherThread());
    EXPECT_EQ(delivered.load(), 0);
    EXPECT_TRUE(observer.ContinuePass());
    EXPECT_EQ(delivered.load(), 1);
    stopped = true;
    EXPECT_FALSE(askFromAnotherThread());
    EXPECT_FALSE(observer.ContinuePass());
    EXPECT_FALSE(askFromAnotherThread());
    EXPECT_EQ(delivered.load(), 2);
    EXPECT_EQ(lines.load(), 1);
}

// A settings request handled inside a pass (the loop's own thread delivers its messages there) does not
// open the dialog in the pass: it opens in the wait after the pass.
class CountingDialog final : public ISettingsDialog {
public:
    explicit CountingDialog(std::vector<std::string>& events) : events_(events) {}
    void SetParentWindow(WindowHandle) override {}
    int ShowModal() override {
        events_.push_back("dialog");
        return 2;
    }

private:
    std::vector<std::string>& events_;
};

TEST_F(RunLoopTest, ASettingsRequestDuringAPassWaitsUntilThePassHasEnded) {
    std::vector<std::string> events;
    TGTQueryTask::SetSettingsDialogFactory([&] { return std::make_unique<CountingDialog>(events); });
    const win::WindowHandle window = task_->HandleNeeded();
    world_.stored.QueryTime = "10";
    world_.stopAfterWaits = 1;
    testing::ScriptedLoopEnv env = world_.Scripted();
    env.synchronise = [&](std::string&, IPassObserver*) {
        win::SendMessage(window, WM_TASK_CONFIG, kConfigShowNow, 0);  // handled now, on this thread
        events.push_back("pass");
        return 0;
    };
    const auto wait = env.waitWithMessages;
    env.waitWithMessages = [&](uint32_t ms) {
        events.push_back("wait");
        win::ProcessMessages();
        wait(ms);
    };
    RunTaskLoop(*task_, env.Env());
    TGTQueryTask::SetSettingsDialogFactory(nullptr);
    EXPECT_EQ(events, (std::vector<std::string>{"pass", "wait", "dialog"}));
}

}  // namespace
}  // namespace gtquery
