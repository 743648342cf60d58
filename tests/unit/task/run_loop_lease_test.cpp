// The run loop with a lease: no pass without it, one report per change to standby and back, a pass
// that loses it settles nothing, and the lease is given up when the loop ends.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/failure.h"
#include "counter/pass_observer.h"
#include "gtquery/task_host.h"
#include "task/gtquery_task.h"
#include "task/run_loop.h"
#include "task/task_lease.h"
#include "scripted_loop_env.h"
#include "task_test_support.h"

namespace gtquery {
namespace {

// A lease whose answers the test sets; it counts what the loop asks.
struct LeaseScript {
    std::vector<bool> renewals;         // answers of Renew in order; the last one repeats
    std::vector<std::string> refusals;  // Refusal() after each Renew, in order; the last one repeats
    bool ready = true;
    bool keepDuringPass = true;
    int renews = 0, passAsks = 0, releases = 0;
};

class ScriptedLease final : public ITaskLease {
public:
    explicit ScriptedLease(LeaseScript& s) : s_(s) {}
    int32_t TaskNo() const override { return 7; }
    bool Renew() override {
        const size_t i = static_cast<size_t>(s_.renews++);
        return s_.renewals.empty() ? true : s_.renewals[std::min(i, s_.renewals.size() - 1)];
    }
    bool ReadyForPass() override { return s_.ready; }
    bool ContinuePass() override {
        ++s_.passAsks;
        return s_.keepDuringPass;
    }
    std::string Holder() const override { return "host=b pid=2 id=3"; }
    std::string Refusal() const override {
        if (s_.refusals.empty() || s_.renews == 0) return {};
        return s_.refusals[std::min(static_cast<size_t>(s_.renews - 1), s_.refusals.size() - 1)];
    }
    void Release() override { ++s_.releases; }

private:
    LeaseScript& s_;
};

struct Line {
    int code;
    std::string text;
    bool operator==(const Line&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Line& l) { return os << l.code << ":" << l.text; }

class RunLoopLeaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = std::make_unique<test::FakeHost>();
        task_ = std::make_unique<TGTQueryTask>(host_->app);
        task_->HostInfo = &info_;
    }
    testing::ScriptedLoopEnv Scripted() {
        testing::ScriptedLoopEnv s;
        s.loadGTQueryConfig = [](RGTQueryConfig& c) { c = RGTQueryConfig{"0", "1"}; };
        s.counterAgencyEnabled = [] { return true; };
        s.waitWithMessages = [this](uint32_t ms) {
            tick_ += ms;
            if (++waits_ == stopAfterWaits_) task_->Stopped = true;
        };
        s.tickCount = [this] { return tick_; };
        s.writeLog = [this](int level, const std::string& text) {
            if (level == 0) log0_.push_back(text);
        };
        s.fetchSQL = [](const std::string& sql) { return Variant(sql.find("= 5") != std::string::npos ? "1" : "0"); };
        s.synchronise = [this](std::string&, IPassObserver* observer) {
            ++passes_;
            EXPECT_NE(observer, nullptr);
            if (observer) observerSaid_.push_back(observer->ContinuePass());
            return 0;
        };
        s.doOutSettle = [this](std::string&, IPassObserver*) { ++settles_; };
        s.notifyHost = [this](RTaskHostInfo*, int code, const std::string& text) {
            lines_.push_back({code, text});
            if (text.find("次查询柜台数据结束") != std::string::npos && task_->PassNo == stopAfterPasses_)
                task_->Stopped = true;
        };
        // The states in order, a repeated report of the same state once.
        s.reportState = [this](const std::string& state, const std::string&) {
            if (states_.empty() || states_.back() != state) states_.push_back(state);
        };
        s.createTaskLease = [this]() -> std::unique_ptr<ITaskLease> { return std::make_unique<ScriptedLease>(lease_); };
        return s;
    }
    void Run() { RunTaskLoop(*task_, Scripted().Env()); }

    // Declared before the task, which keeps a pointer to it; members are destroyed in reverse
    // order, so it and the host outlive the task.
    RTaskHostInfo info_{};
    std::unique_ptr<test::FakeHost> host_;
    std::unique_ptr<TGTQueryTask> task_;
    LeaseScript lease_;
    uint32_t tick_ = 100000;
    int waits_ = 0, stopAfterWaits_ = -1, stopAfterPasses_ = -1, passes_ = 0, settles_ = 0;
    std::vector<bool> observerSaid_;
    std::vector<Line> lines_;
    std::vector<std::string> log0_, states_;
};

// The 7 and the holder text must match what ScriptedLease returns from TaskNo and Holder.
const std::string kStandby = "任务7的运行权由host=b pid=2 id=3持有，本实例待命";
const std::string kTakeOver = "任务7已取得运行权，本实例接管运行";

TEST_F(RunLoopLeaseTest, WithoutTheLeaseItStandsByAndTakesOverOnceItHasIt) {
    // Three refusals cost three waits, and the fourth answer lets the first pass start.
    lease_.renewals = {false, false, false, true};
    stopAfterPasses_ = 2;
    Run();
    EXPECT_EQ(lines_, (std::vector<Line>{{8, "开始查询柜台数据"},
                                         {8, kStandby},
                                         {8, kTakeOver},
                                         {8, "第1次开始查询柜台数据"},
                                         {8, "第1次查询柜台数据结束"},
                                         {8, "第2次开始查询柜台数据"},
                                         {8, "第2次查询柜台数据结束"},
                                         {8, "主线程已经停止取查询！"}}));
    EXPECT_EQ(log0_, (std::vector<std::string>{kStandby, kTakeOver}));
    // Three refused checks show as one standby, as the hook folds repeats. The idle after it comes
    // from the takeover, before the first pass reports running.
    EXPECT_EQ(states_, (std::vector<std::string>{"starting", "standby", "idle", "running", "idle", "running", "idle",
                                                 "stopping", "stopped"}));
    EXPECT_EQ(waits_, 3);  // one wait per check that found the lease taken
    // Four renewals up to the takeover and one more before the second pass; the stop set at that
    // pass's end line prevents a sixth.
    EXPECT_EQ(lease_.renews, 5);
    EXPECT_EQ(settles_, 2);
    EXPECT_EQ(lease_.releases, 1);
}

TEST_F(RunLoopLeaseTest, APassNeverStartsOnALeaseThatWouldNotOutliveIt) {
    // Renewals are left empty, so each Renew succeeds and only ReadyForPass holds the pass back.
    lease_.ready = false;
    stopAfterWaits_ = 3;
    Run();
    EXPECT_EQ(passes_, 0);
    EXPECT_EQ(lines_, (std::vector<Line>{{8, "开始查询柜台数据"}, {8, "主线程已经停止取查询！"}}));
    // Held but too short for a pass: the task waits as idle, never as a standby.
    EXPECT_EQ(states_, (std::vector<std::string>{"starting", "idle", "stopping", "stopped"}));
    EXPECT_EQ(lease_.releases, 1);
}

TEST_F(RunLoopLeaseTest, APassThatLosesTheLeaseSettlesNothing) {
    lease_.keepDuringPass = false;
    lease_.renewals = {true, false};
    stopAfterWaits_ = 2;
    Run();
    EXPECT_EQ(passes_, 1);
    EXPECT_EQ(observerSaid_, std::vector<bool>{false});
    EXPECT_EQ(settles_, 0);
    // The loss makes it stand by at once, inside the pass; the pass still ends with its line, and the
    // next check, finding the lease taken, says nothing again.
    EXPECT_EQ(lines_, (std::vector<Line>{{8, "开始查询柜台数据"},
                                         {8, "第1次开始查询柜台数据"},
                                         {8, kStandby},
                                         {8, "第1次查询柜台数据结束"},
                                         {8, "主线程已经停止取查询！"}}));
    EXPECT_EQ(log0_, (std::vector<std::string>{"任务7的运行权已失去，本次扫描到此结束，不再发出任何请求", kStandby}));
    EXPECT_EQ(states_, (std::vector<std::string>{"starting", "running", "standby", "stopping", "stopped"}));
}

// A lease statement the database refuses is no holder elsewhere: the task says it failed, with the
// database's message, once (code 6 and the state "failed"), never that it stands by; answered again,
// it runs its passes.
TEST_F(RunLoopLeaseTest, ALeaseStatementTheDatabaseRefusesIsAFailureNotAStandby) {
    const std::string refused = "执行失败[1]:ORA-00942: table or view does not exist";
    lease_.renewals = {false, false, true};
    lease_.refusals = {refused, refused, ""};
    stopAfterPasses_ = 1;
    Run();
    EXPECT_EQ(lines_, (std::vector<Line>{{8, "开始查询柜台数据"},
                                         {6, "任务7的运行权语句被数据库拒绝：" + refused},
                                         {8, "第1次开始查询柜台数据"},
                                         {8, "第1次查询柜台数据结束"},
                                         {8, "主线程已经停止取查询！"}}));
    EXPECT_EQ(states_, (std::vector<std::string>{"starting", "failed", "running", "idle", "stopping", "stopped"}));
    EXPECT_EQ(waits_, 2);
    EXPECT_EQ(passes_, 1);
}

TEST_F(RunLoopLeaseTest, AFailureEndsTheLoopAndStillGivesTheLeaseUp) {
    testing::ScriptedLoopEnv s = Scripted();
    s.doOutSettle = [](std::string&, IPassObserver*) { throw Failure("settle broke"); };
    RunTaskLoop(*task_, s.Env());
    EXPECT_EQ(lease_.releases, 1);
    ASSERT_GE(lines_.size(), 2u);
    EXPECT_EQ(lines_[lines_.size() - 2], (Line{6, "[ErrCode=4]主线程由于发生异常而停止：settle broke"}));
}

TEST_F(RunLoopLeaseTest, WithoutALeaseTheLoopRunsAsBefore) {
    testing::ScriptedLoopEnv s = Scripted();
    s.createTaskLease = [] { return std::unique_ptr<ITaskLease>(); };
    stopAfterPasses_ = 1;
    RunTaskLoop(*task_, s.Env());
    EXPECT_EQ(passes_, 1);
    EXPECT_EQ(observerSaid_, std::vector<bool>{true});
    EXPECT_EQ(settles_, 1);
    EXPECT_EQ(lease_.renews, 0);
}

}  // namespace
}  // namespace gtquery
