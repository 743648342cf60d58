// Two hosts with one task number on one world: in one home the second is refused by the lock file;
// in two homes over one trading database one runs and the other stands by on the lease, taking over
// when the first stops, is killed or stalls past its lease. Whatever happens, every counter flow is
// stored once and every pending settlement is created and settled once.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fault_world.h"

namespace gtquery::faults {
namespace {

using testing::WorldFixture;

const std::vector<std::string> kInit = {"--seed", "11", "--accounts", "3", "--interval", "0"};
constexpr int kLeaseSeconds = 6;
constexpr int kWaitMs = 120000;

const std::string kStandby = "，本实例待命";
const std::string kTakeOver = "任务1已取得运行权，本实例接管运行";

// The host's files of a home; the lease is made short so that takeovers come soon.
void PrepareHome(const WorldFixture& w, const std::string& home) {
    os::ForceDirectories(home);
    for (const char* name : {"KxServerInfo.ini", "trade.ini", "q7pubfunc.ini", "mktvault.ini", "gtquery.ini"}) {
        const std::string from = w.Path(name), to = home + os::kPathDelim + name;
        const bool settings = std::string(name) == "gtquery.ini";
        if (from == to && !settings) continue;
        std::string text = os::ReadFile(from).value_or("");
        if (settings) text += "\n[Task]\nLeaseSeconds=" + std::to_string(kLeaseSeconds) + "\n";
        ASSERT_TRUE(os::WriteFile(to, text, 0600)) << to;
    }
}

std::unique_ptr<WorldFixture> MakeWorld() {
    auto w = std::make_unique<WorldFixture>(kInit);
    w->ApplyEnvironment();
#ifndef _WIN32
    os::SetEnv("LC_ALL", "C");  // the host's lines come out as UTF-8
#endif
    PrepareHome(*w, w->Folder());
    return w;
}

// gtquery-host for task 1 in `home` until it is stopped (or after `passes` passes).
class Host {
public:
    Host(const WorldFixture& w, const std::string& home, const std::string& outName, int passes = 0)
        : out_(w.Path(outName)) {
        std::vector<std::string> argv{testing::LocalPathOf(testing::ProgramPath("gtquery-host")),
                                      "--library",
                                      testing::LocalPathOf(testing::LibraryPath("gtquery")),
                                      "--home",
                                      home,
                                      "--task-no",
                                      "1",
                                      "--connection-string",
                                      w.ConnectionString()};
        if (passes > 0) argv.insert(argv.end(), {"--stop-after-passes", std::to_string(passes)});
        std::string error;
        child_ = os::ChildProcess::Start(argv, out_, &error);
        if (!child_) throw std::runtime_error("cannot start gtquery-host: " + error);
    }
    ~Host() {
        if (child_->Running()) {
            child_->Resume();
            child_->Kill();
            child_->Wait(-1);
        }
    }
    os::ChildProcess& Process() { return *child_; }
    std::string Output() const { return os::ReadFile(out_).value_or(""); }
    std::vector<std::string> Lines() const { return TaskLines(Output()); }
    bool Has(const std::string& gbk) const { return Output().find(U(gbk)) != std::string::npos; }
    bool WaitFor(const std::string& gbk, int timeoutMs = kWaitMs) const {
        return testing::WaitUntil([&] { return Has(gbk); }, std::chrono::milliseconds(timeoutMs));
    }
    // How many passes it has begun.
    int PassesBegun() const {
        int n = 0;
        for (const auto& l : Lines())
            if (l.find(U("次开始查询柜台数据")) != std::string::npos) ++n;
        return n;
    }
    int StopAndWait() {
        child_->Terminate();
        return child_->Wait(kWaitMs).value_or(-1);
    }

private:
    std::string out_;
    std::unique_ptr<os::ChildProcess> child_;
};

// The task log of a home (UTF-8).
std::string TaskLogText(const std::string& home) {
    std::string all;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(home + "/Logs/GTQuery", ec)) {
        const auto utf8 = e.path().u8string();
        if (utf8.find(u8".log") != std::u8string::npos)
            all += os::ReadFile(os::Utf8ToGbk(std::string(utf8.begin(), utf8.end()))).value_or("");
    }
    return U(all);
}

// The end of the task log of a home, for a failure's message.
std::string TaskLogTail(const std::string& home) {
    const std::string all = TaskLogText(home);
    return all.size() > 4000 ? all.substr(all.size() - 4000) : all;
}

std::string PassEnd(int n) { return "第" + std::to_string(n) + "次查询柜台数据结束"; }
std::string PassBegin(int n) { return "第" + std::to_string(n) + "次开始查询柜台数据"; }

struct Pending {
    long total = 0, distinct = 0, unsettled = 0;
    bool operator==(const Pending&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Pending& p) {
    return os << p.total << " rows, " << p.distinct << " distinct, " << p.unsettled << " unsettled";
}

Pending ReadPending(const std::string& tradeDb) {
    testing::TradeDatabase db(tradeDb);
    auto r = db.Rows(
                   "SELECT count(*), count(DISTINCT VC_ORIGINAL_NO), "
                   "coalesce(sum(CASE WHEN C_STATUS <> '2' THEN 1 ELSE 0 END), 0) FROM TPENDSETTLE "
                   "WHERE VC_ORIGINAL_NO LIKE 'GT%'")
                 .at(0);
    return {std::stol(r.at(0)), std::stol(r.at(1)), std::stol(r.at(2))};
}

// What one host alone stores and settles in a world of the same seed.
struct Reference {
    StoredRows rows;
    Pending pending;
};
const Reference& Alone() {
    static const Reference ref = [] {
        auto w = MakeWorld();
        Host h(*w, w->Folder(), "alone.out", 2);
        EXPECT_EQ(h.Process().Wait(kWaitMs).value_or(-1), 0) << h.Output();
        return Reference{ReadStoredRows(w->TradeDbPath()), ReadPending(w->TradeDbPath())};
    }();
    return ref;
}

void ExpectEveryFlowOnce(const WorldFixture& w) {
    const Reference& ref = Alone();
    ASSERT_FALSE(ref.rows.deals.empty());
    EXPECT_TRUE(ReadStoredRows(w.TradeDbPath()) == ref.rows) << "the mirror tables differ from a single host's";
    const Pending p = ReadPending(w.TradeDbPath());
    EXPECT_EQ(p, ref.pending);  // (the seed itself has two deals with one original number)
    EXPECT_GT(p.total, 0);
    EXPECT_EQ(p.unsettled, 0);
}

std::string LeaseRow(const WorldFixture& w) {
    testing::TradeDatabase db(w.TradeDbPath());
    return db.Value(
        "SELECT VC_VALUE FROM TSYSCONFIGURE WHERE VC_CLASS_NAME = 'NewTran_INI' AND VC_TAB_CAPTION = '1' "
        "AND VC_GROUP_CAPTION = 'TaskLease' AND VC_VALUE_NAME = 'Holder'");
}

TEST(OneInstance, ASecondHostInTheSameHomeIsRefusedAndTheFirstGoesOn) {
    auto w = MakeWorld();
    Host first(*w, w->Folder(), "first.out");
    ASSERT_TRUE(first.WaitFor(PassEnd(1))) << first.Output();
    Host second(*w, w->Folder(), "second.out");
    const auto rc = second.Process().Wait(kWaitMs);
    ASSERT_TRUE(rc.has_value());
    EXPECT_NE(*rc, 0);
    const std::string lockFile =
        w->Folder() + os::kPathDelim + "Logs" + os::kPathDelim + "GTQuery" + os::kPathDelim + "gtquery-1.lock";
    EXPECT_TRUE(second.Has("[errorCode=11]任务初始化失败：任务1已有一个实例在运行：锁文件" + lockFile + "由进程"))
        << second.Output();
#ifndef _WIN32
    EXPECT_TRUE(second.Has(lockFile + "由进程" + std::to_string(first.Process().Pid()) + "持有")) << second.Output();
#endif
    EXPECT_EQ(second.PassesBegun(), 0);
    // The first is not disturbed: it goes on with its passes and stops cleanly.
    const int begun = first.PassesBegun();
    ASSERT_TRUE(first.WaitFor(PassEnd(begun + 2))) << first.Output();
    EXPECT_EQ(first.StopAndWait(), 0) << first.Output();
    EXPECT_FALSE(first.Has(kStandby));
    ExpectEveryFlowOnce(*w);
    // Its lease was given up at the stop.
    EXPECT_EQ(LeaseRow(*w).rfind("00000000000000 host=", 0), 0u) << LeaseRow(*w);
}

TEST(OneInstance, TwoHomesOverOneDatabaseRunOneAtATimeAndTheStandbyTakesOverAfterAStop) {
    auto w = MakeWorld();
    const std::string standbyHome = w->Path("standby");
    PrepareHome(*w, standbyHome);
    Host active(*w, w->Folder(), "active.out");
    ASSERT_TRUE(active.WaitFor(PassEnd(1))) << active.Output();
    Host standby(*w, standbyHome, "standby.out");
    ASSERT_TRUE(standby.WaitFor(kStandby)) << standby.Output();
    const int begun = active.PassesBegun();
    ASSERT_TRUE(active.WaitFor(PassEnd(begun + 2))) << active.Output();
    EXPECT_EQ(standby.PassesBegun(), 0) << standby.Output();
    EXPECT_NE(standby.Output().find(U("任务1的运行权由host=")), std::string::npos) << standby.Output();
    EXPECT_EQ(active.StopAndWait(), 0) << active.Output();
    ASSERT_TRUE(standby.WaitFor(kTakeOver)) << standby.Output();
    ASSERT_TRUE(standby.WaitFor(PassEnd(2))) << standby.Output();
    EXPECT_EQ(standby.StopAndWait(), 0) << standby.Output();
    EXPECT_FALSE(active.Has(kStandby));
    ExpectEveryFlowOnce(*w);
}

TEST(OneInstance, AHostKilledInAPassIsTakenOverWhenItsLeaseRunsOut) {
    auto w = MakeWorld();
    const std::string standbyHome = w->Path("standby");
    PrepareHome(*w, standbyHome);
    Host active(*w, w->Folder(), "active.out");
    ASSERT_TRUE(active.WaitFor(PassEnd(1))) << active.Output();
    Host standby(*w, standbyHome, "standby.out");
    ASSERT_TRUE(standby.WaitFor(kStandby)) << standby.Output();
    ASSERT_TRUE(active.WaitFor(PassBegin(active.PassesBegun() + 1))) << active.Output();
    active.Process().Kill();
    active.Process().Wait(kWaitMs);
    ASSERT_TRUE(standby.WaitFor(kTakeOver)) << standby.Output();
    ASSERT_TRUE(standby.WaitFor(PassEnd(2))) << standby.Output();
    EXPECT_EQ(standby.StopAndWait(), 0) << standby.Output();
    ExpectEveryFlowOnce(*w);
}

TEST(OneInstance, AHostKilledInAPassIsReplacedAtOnceInItsOwnHome) {
    auto w = MakeWorld();
    {
        Host killed(*w, w->Folder(), "killed.out");
        ASSERT_TRUE(killed.WaitFor(PassBegin(2))) << killed.Output();
        killed.Process().Kill();
        killed.Process().Wait(kWaitMs);
    }
    // The lock went with the process; its lease is known to be the dead holder's and is taken at once.
    Host again(*w, w->Folder(), "again.out");
    ASSERT_TRUE(again.WaitFor(PassEnd(2))) << again.Output();
    EXPECT_EQ(again.StopAndWait(), 0) << again.Output();
    EXPECT_FALSE(again.Has(kStandby)) << again.Output();
    ExpectEveryFlowOnce(*w);
}

TEST(OneInstance, AHostThatStalledPastItsLeaseStoresNothingUntilItHoldsItAgain) {
    auto w = MakeWorld();
    const std::string standbyHome = w->Path("standby");
    PrepareHome(*w, standbyHome);
    Host first(*w, w->Folder(), "first.out");
    ASSERT_TRUE(first.WaitFor(PassEnd(1))) << first.Output();
    Host second(*w, standbyHome, "second.out");
    ASSERT_TRUE(second.WaitFor(kStandby)) << second.Output();
    ASSERT_TRUE(first.WaitFor(PassBegin(first.PassesBegun() + 1))) << first.Output();
    if (!first.Process().Suspend()) GTEST_SKIP() << "processes cannot be stopped here";
    ASSERT_TRUE(second.WaitFor(kTakeOver)) << second.Output();
    ASSERT_TRUE(second.WaitFor(PassEnd(1))) << second.Output();
    const int begunBefore = first.PassesBegun();
    ASSERT_TRUE(first.Process().Resume());
    // Awake, it finds the lease taken: its pass (if it was in one) ends and it stands by.
    ASSERT_TRUE(first.WaitFor(kStandby)) << first.Output() << TaskLogTail(w->Folder())
                                         << w->ServerLog().substr(
                                                w->ServerLog().size() > 3000 ? w->ServerLog().size() - 3000 : 0);
    ASSERT_TRUE(second.WaitFor(PassEnd(3))) << second.Output();
    EXPECT_EQ(first.PassesBegun(), begunBefore) << first.Output();
    // Once the other has stopped, it takes the lease back and works again.
    EXPECT_EQ(second.StopAndWait(), 0) << second.Output();
    ASSERT_TRUE(first.WaitFor(kTakeOver)) << first.Output();
    ASSERT_TRUE(first.WaitFor(PassBegin(begunBefore + 1))) << first.Output();
    ASSERT_TRUE(first.WaitFor(PassEnd(begunBefore + 1))) << first.Output();
    EXPECT_EQ(first.StopAndWait(), 0) << first.Output();
    ExpectEveryFlowOnce(*w);
}

// Paused in the middle of its settlement for longer than its lease, the holder wakes to find that
// another instance did its work meanwhile: it sends no further settlement request (at most the one it
// was about to send when it paused), stands by, and takes the lease again only as a new pass. The same
// holds even though the other instance has given the lease up by then.
TEST(OneInstance, AHolderPausedInItsSettlementSendsNothingMoreOnceItWakes) {
    auto w = MakeWorld();
    w->SetFault("SlowServices", "svc_SettleMgt:300");
    const std::string standbyHome = w->Path("standby");
    PrepareHome(*w, standbyHome);
    Host first(*w, w->Folder(), "first.out");
    ASSERT_TRUE(first.WaitFor(PassBegin(1))) << first.Output();
    Host second(*w, standbyHome, "second.out");
    ASSERT_TRUE(second.WaitFor(kStandby)) << second.Output();
    ASSERT_TRUE(
        testing::WaitUntil([&] { return ServiceCalls(*w, "svc_SettleMgt") >= 2; }, std::chrono::milliseconds(kWaitMs)))
        << first.Output();
    if (!first.Process().Suspend()) GTEST_SKIP() << "processes cannot be stopped here";
    const auto serverTail = [&] {
        const std::string log = w->ServerLog();
        return log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    };
    ASSERT_TRUE(second.WaitFor(kTakeOver)) << second.Output() << TaskLogTail(standbyHome) << serverTail();
    ASSERT_TRUE(second.WaitFor(PassEnd(1))) << second.Output() << TaskLogTail(standbyHome) << serverTail();
    EXPECT_EQ(second.StopAndWait(), 0) << second.Output();
    const int beforeWaking = ServiceCalls(*w, "svc_SettleMgt");
    ASSERT_TRUE(first.Process().Resume());
    ASSERT_TRUE(first.WaitFor(kStandby)) << first.Output() << TaskLogTail(w->Folder());
    EXPECT_TRUE(testing::WaitUntil(
        [&] { return TaskLogText(w->Folder()).find(U("的运行权已失去，本次扫描到此结束")) != std::string::npos; },
        std::chrono::seconds(30)));
    // Free again, the lease is taken for a new pass, which finds nothing left to settle.
    ASSERT_TRUE(first.WaitFor(kTakeOver)) << first.Output();
    const int begun = first.PassesBegun();
    ASSERT_TRUE(first.WaitFor(PassEnd(begun + 1))) << first.Output();
    EXPECT_LE(ServiceCalls(*w, "svc_SettleMgt") - beforeWaking, 1) << first.Output();
    EXPECT_EQ(first.StopAndWait(), 0) << first.Output();
    ExpectEveryFlowOnce(*w);
}

}  // namespace
}  // namespace gtquery::faults
