// A stop closes the running pass and ends the host within one call's time: a stop during the
// settlement ends it after the current record, and with the middleware frozen (SIGSTOP: its
// connections stay open, nothing answers) every wait of the task has a deadline, so a stop still ends
// the host. Whatever is left is done by the next start, every row once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fault_world.h"
#include "task/status/status_record.h"

namespace gtquery::faults {
namespace {

using testing::WorldFixture;

const std::vector<std::string> kInit = {"--seed", "11", "--accounts", "3", "--interval", "0"};
constexpr int kWaitMs = 180000;

std::unique_ptr<WorldFixture> MakeWorld() {
    auto w = std::make_unique<WorldFixture>(kInit);
    w->ApplyEnvironment();
#ifndef _WIN32
    os::SetEnv("LC_ALL", "C");  // the host's lines come out as UTF-8
#endif
    return w;
}

long Count(const WorldFixture& w, const std::string& sql) { return testing::TradeDatabase(w.TradeDbPath()).Count(sql); }
long Settled(const WorldFixture& w) { return Count(w, "SELECT count(*) FROM TPENDSETTLE WHERE C_STATUS = '2'"); }
long UnsettledCounterRecords(const WorldFixture& w) {
    return Count(w, "SELECT count(*) FROM TPENDSETTLE WHERE VC_ORIGINAL_NO LIKE 'GT%' AND C_STATUS <> '2'");
}

std::optional<status::StatusRecord> Record(const WorldFixture& w) {
    const auto text = os::ReadFile(w.Path("Logs") + os::kPathDelim + "GTQuery" + os::kPathDelim + "status-1.json");
    std::string error;
    return text ? status::ParseStatusJson(*text, error) : std::nullopt;
}

int HostStatus(const WorldFixture& w, std::string& out) {
    return os::RunProcess(
        {testing::LocalPathOf(testing::ProgramPath("gtquery-host")), "--status", w.Folder(), "--task-no", "1"}, &out,
        60000);
}

// The rows a clean world of kInit holds after one pass.
const StoredRows& Reference() {
    static const StoredRows reference = [] {
        auto w = MakeWorld();
        HostRun host(*w, 1, "ref.out");
        EXPECT_EQ(host.Wait().value_or(-1), 0) << host.Output();
        return ReadStoredRows(w->TradeDbPath());
    }();
    return reference;
}

// After the fault: one more pass ends well and everything is stored and settled once.
void RecoverAndCompare(const WorldFixture& w) {
    HostRun again(w, 1, "again.out");
    ASSERT_EQ(again.Wait().value_or(-1), 0) << again.Output();
    EXPECT_EQ(TaskLines(again.Output()), PassLines(1, 1)) << again.Output();
    EXPECT_TRUE(ReadStoredRows(w.TradeDbPath()) == Reference()) << "the mirror tables differ from a clean world's";
    EXPECT_EQ(UnsettledCounterRecords(w), 0);
}

// `inFlight`: the [Settle] InFlight of the task's settings file ("": none).
void StopDuringTheSettlement(const std::string& inFlight) {
    Reference();  // first: its world sets the environment too
    auto w = MakeWorld();
    if (!inFlight.empty()) w->SetFileSetting("gtquery.ini", "Settle", "InFlight", inFlight);
    w->SetFault("SlowServices", "svc_SettleMgt:300");
    HostRun host(*w, 0);
    ASSERT_TRUE(
        testing::WaitUntil([&] { return ServiceCalls(*w, "svc_SettleMgt") >= 2; }, std::chrono::milliseconds(kWaitMs)))
        << host.Output();
    host.Stop();
    ASSERT_TRUE(host.WaitForOutput("gtquery-host: stop requested (signal", 30000)) << host.Output();
    const auto rc = host.Wait(kWaitMs);
    ASSERT_TRUE(rc.has_value()) << host.Output();
    EXPECT_EQ(*rc, 0) << host.Output();
    EXPECT_EQ(TaskLines(host.Output()), PassLines(1, 1)) << host.Output();
    // No error notice: a stopped pass is no failed one, in the record and for --status.
    EXPECT_EQ(host.Output().find("[error]"), std::string::npos) << host.Output();
    const auto r = Record(*w);
    ASSERT_TRUE(r && r->lastPass);
    EXPECT_EQ(r->state, "stopped");
    EXPECT_STREQ(r->lastPass->Outcome(), "stopped");
    EXPECT_EQ(r->passFailedTotal, 0);
    EXPECT_LT(r->lastPass->settlement.handedOver, 17);
    std::string out;
    EXPECT_EQ(HostStatus(*w, out), 0) << out;
    EXPECT_NE(out.find(" stopped"), std::string::npos) << out;
    // The records it did not reach are left for the next start, which settles them.
    const long settledAtStop = Settled(*w);
    w->SetFault("SlowServices", "");
    RecoverAndCompare(*w);
    EXPECT_GT(Settled(*w), settledAtStop);
}

TEST(StopFaults, AStopDuringTheSettlementEndsItAfterTheCurrentRecordAndThePassIsStopped) {
    StopDuringTheSettlement("");
}

// With four calls out at once the stop starts no further call: the calls out end, then the pass.
TEST(StopFaults, AStopDuringTheSettlementWithCallsInFlightEndsItOnceTheyHaveEnded) { StopDuringTheSettlement("4"); }

// Resumes the world's server however the test ends: a frozen server would not end with the fixture.
struct Thaw {
    WorldFixture& w;
    ~Thaw() { w.ResumeServer(); }
};

TEST(StopFaults, WithTheMiddlewareFrozenAStopStillEndsTheHost) {
    Reference();  // first: its world sets the environment too
    auto w = MakeWorld();
    // The host's client library gives up a call after 2 s (its default is 60 s).
    os::SetEnv("KXATMI_BLOCKTIME", "2");
    w->SetFault("SlowServices", "svc_liqdat_qry:300");
    HostRun host(*w, 0);
    os::UnsetEnv("KXATMI_BLOCKTIME");
    ASSERT_TRUE(testing::WaitUntil([&] { return Count(*w, "SELECT count(*) FROM TCOUNTEROPENFUNDENT") > 0; },
                                   std::chrono::milliseconds(kWaitMs)))
        << host.Output();
    if (!w->SuspendServer()) GTEST_SKIP() << "the world's server cannot be paused here";
    Thaw thaw{*w};
    host.Stop();
    ASSERT_TRUE(host.WaitForOutput("gtquery-host: stop requested (signal", 30000)) << host.Output();
    const auto rc = host.Wait(kWaitMs);
    ASSERT_TRUE(rc.has_value()) << "the host waits on the frozen middleware: " << host.Output();
    EXPECT_EQ(*rc, 0) << host.Output();
    EXPECT_NE(host.Output().find(U("[info] 主线程已经停止取查询！")), std::string::npos) << host.Output();
    const auto r = Record(*w);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->state, "stopped");
    ASSERT_TRUE(w->ResumeServer());
    w->SetFault("SlowServices", "");
    RecoverAndCompare(*w);
}

}  // namespace
}  // namespace gtquery::faults
