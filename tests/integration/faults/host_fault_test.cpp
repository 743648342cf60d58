// Faults injected while gtquery-host runs the task against a world: the host's lines, whether the
// task kept running, and that once the fault is gone every counter row is stored exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fault_world.h"
#include "fixtures/slow_clients.h"

namespace gtquery::faults {
namespace {

using testing::WorldFixture;
using Rows = std::vector<std::vector<std::string>>;

// Passes follow each other at once: the tests run several in a row.
const std::vector<std::string> kInit = {"--seed", "11", "--accounts", "3", "--interval", "0"};

// Each call builds a new world from the same seed, so what is stored there can be compared with
// Reference(). GTQUERY_HOME belongs to the whole process and points to the world made last.
std::unique_ptr<WorldFixture> MakeWorld() {
    auto w = std::make_unique<WorldFixture>(kInit);
    w->ApplyEnvironment();
    os::SetEnv("GTQUERY_HOME", w->Folder());
#ifndef _WIN32
    os::SetEnv("LC_ALL", "C");  // the host's lines come out as UTF-8
#endif
    return w;
}

// Runs the host for `passes` passes and expects it to end them all and stop by itself.
void RunPasses(const WorldFixture& w, int passes, const std::string& outName) {
    HostRun host(w, passes, outName);
    auto rc = host.Wait();
    // A missing status means the host ran out of time; HostRun's destructor then kills it. The
    // fatal check leaves only this helper, so the calling test still goes on to its own checks.
    ASSERT_TRUE(rc.has_value()) << host.Output();
    EXPECT_EQ(*rc, 0) << host.Output();
    // Pass numbers start at 1 again in each new host process. For two passes six lines are
    // expected: start, two begin/end pairs, stop. TaskLines drops the pass-failure notices, so a
    // pass that failed but ended still meets this check.
    EXPECT_EQ(TaskLines(host.Output()), PassLines(1, passes)) << host.Output();
}

// The rows a clean world of kInit holds after its passes. Checked once: a second pass adds nothing.
const StoredRows& Reference() {
    // The lambda runs on the first call only. The result holds copies of the rows, so it outlives
    // the world they were read from.
    static const StoredRows reference = [] {
        auto w = MakeWorld();
        RunPasses(*w, 1, "ref1.out");
        StoredRows once = ReadStoredRows(w->TradeDbPath());
        RunPasses(*w, 1, "ref2.out");
        StoredRows twice = ReadStoredRows(w->TradeDbPath());
        EXPECT_EQ(once, twice) << "a second clean pass stored rows again";
        // Empty tables would make the later comparisons with the reference pass without proving
        // anything.
        EXPECT_FALSE(once.entrusts.empty());
        EXPECT_FALSE(once.deals.empty());
        EXPECT_FALSE(once.shares.empty());
        return once;
    }();
    return reference;
}

// Column 0 is the fund account in all three selects of ReadStoredRows. The remaining rows keep
// their order, so two filtered sets can be compared directly.
Rows Without(const Rows& rows, const std::string& account) {
    Rows r;
    for (const auto& row : rows)
        if (row.at(0) != account) r.push_back(row);
    return r;
}
StoredRows Without(const StoredRows& s, const std::string& account) {
    return {Without(s.entrusts, account), Without(s.deals, account), Without(s.shares, account)};
}
long RowsOf(const Rows& rows, const std::string& account) {
    return std::count_if(rows.begin(), rows.end(), [&](const auto& r) { return r.at(0) == account; });
}
// Every stored row is a reference row, none more often than there.
bool WithinReference(const StoredRows& s) {
    // std::includes needs both ranges in one common order, which is why it works on the ordered
    // rows of ReadStoredRows. It counts repeats: a row found twice in s passes only if the
    // reference has it twice.
    const StoredRows& ref = Reference();
    return std::includes(ref.entrusts.begin(), ref.entrusts.end(), s.entrusts.begin(), s.entrusts.end()) &&
           std::includes(ref.deals.begin(), ref.deals.end(), s.deals.begin(), s.deals.end()) &&
           std::includes(ref.shares.begin(), ref.shares.end(), s.shares.begin(), s.shares.end());
}

// Finds the largest pass number among the lines that start with the pass prefix and end with the
// given suffix, or 0 when there is none. The suffix chooses between begun and ended passes.
int HighestPass(const std::string& output, const std::string& suffixGbk) {
    int highest = 0;
    for (const auto& line : TaskLines(output)) {
        const std::string head = U("[info] 第");
        const std::string tail = U(suffixGbk);
        // The length is checked before the subtraction below, which would wrap around for a line
        // shorter than the tail.
        if (line.rfind(head, 0) != 0 || line.size() < head.size() + tail.size() ||
            line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        // After the prefix is cut off the text starts with the number, and std::stoi stops at the
        // first character that is no digit: "12次开始查询柜台数据" gives 12.
        highest = std::max(highest, std::stoi(line.substr(head.size())));
    }
    return highest;
}

class HostFaults : public ::testing::Test {
protected:
    // Builds the reference before the test makes its own world. If it were first built in the
    // middle of a test, MakeWorld would turn the process environment to the reference world while
    // the test's own world is still in use.
    void SetUp() override { (void)Reference(); }
};

TEST_F(HostFaults, MiddlewareKilledDuringAPassAndRestarted) {
    auto w = MakeWorld();
    w->SetFault("SlowServices", "svc_liqdat_qry:250");  // a pass long enough to be cut
    HostRun host(*w, 0);
    ASSERT_TRUE(host.WaitForOutput(U("[info] 第1次开始查询柜台数据"))) << host.Output();
    testing::TradeDatabase trade(w->TradeDbPath());
    ASSERT_TRUE(testing::WaitUntil([&] { return trade.Count("SELECT count(*) FROM TCOUNTEROPENFUNDENT") > 0; },
                                   std::chrono::seconds(120)));
    ASSERT_EQ(host.Output().find(U("第1次查询柜台数据结束")), std::string::npos) << "the kill must cut the first pass";
    w->KillServer();

    // Without its server the task goes on: the cut pass ends and the next ones fail on their own.
    ASSERT_TRUE(host.WaitForOutput(U("[info] 第2次开始查询柜台数据"))) << host.Output();
    w->SetFault("SlowServices", "");
    w->StartServer();  // same address, as a restarted production server
    const int resumed = HighestPass(host.Output(), "次开始查询柜台数据") + 1;
    ASSERT_TRUE(host.WaitForOutput(U("[info] 第" + std::to_string(resumed) + "次查询柜台数据结束"))) << host.Output();
    host.Stop();
    auto rc = host.Wait();
    ASSERT_TRUE(rc.has_value());
    EXPECT_EQ(*rc, 0);
    const std::string out = host.Output();
    EXPECT_EQ(TaskLines(out), PassLines(1, HighestPass(out, "次查询柜台数据结束"))) << out;
    EXPECT_EQ(ReadStoredRows(w->TradeDbPath()), Reference());
}

TEST_F(HostFaults, SlowClientsHoldingEverySlotDoNotFailAPass) {
    auto w = MakeWorld();
    const std::string& addr = w->WsnAddr();
    const uint16_t port = uint16_t(std::stoi(addr.substr(addr.rfind(':') + 1)));
    // As many connections as the server serves at once, each sending an init frame (16-byte header,
    // 4000 bytes claimed) a byte every 200 ms: whole, it would take 13 minutes.
    std::string init = "KXW1";
    for (uint32_t v : {1u, 0u, 4000u})
        for (int shift = 24; shift >= 0; shift -= 8) init.push_back(char((v >> shift) & 0xff));
    init += std::string(4000, 'x');
    testing::SlowClients slow(port, "", init, 128, std::chrono::milliseconds(200));
    ASSERT_EQ(slow.Connected(), 128u);
    RunPasses(*w, 1, "slow-clients.out");
    EXPECT_EQ(ReadStoredRows(w->TradeDbPath()), Reference());
    ASSERT_TRUE(testing::WaitUntil([&] { return slow.Done(); }, std::chrono::seconds(120)));
    EXPECT_EQ(slow.ClosedEarly(), 128u);
    EXPECT_EQ(slow.Finished(), 0u);
}

TEST_F(HostFaults, MalformedPacketForOneAccount) {
    auto w = MakeWorld();
    w->SetFault("MalformedAccounts", "20000002");
    // The second pass shows that the host outlives the bad packet of the first and meets it again
    // without stopping.
    RunPasses(*w, 2, "malformed.out");
    StoredRows during = ReadStoredRows(w->TradeDbPath());
    EXPECT_EQ(RowsOf(during.entrusts, "20000002"), 0);
    // Only a subset is asked for here, since the fault may also hold back other rows; nothing
    // foreign or doubled may appear.
    EXPECT_TRUE(WithinReference(during));

    w->SetFault("MalformedAccounts", "");
    // A new host on the same world has to fill in the missing rows in a single pass, next to those
    // already there.
    RunPasses(*w, 1, "recovered.out");
    EXPECT_EQ(ReadStoredRows(w->TradeDbPath()), Reference());
}

TEST_F(HostFaults, FailingAccountLeavesTheOthersStored) {
    auto w = MakeWorld();
    w->SetFault("FailingAccounts", "20000002");
    RunPasses(*w, 2, "failing.out");
    StoredRows during = ReadStoredRows(w->TradeDbPath());
    EXPECT_EQ(RowsOf(during.entrusts, "20000002") + RowsOf(during.deals, "20000002"), 0);
    // Stricter than a subset check: the other accounts must be complete in all three tables
    // despite the failing one.
    EXPECT_EQ(Without(during, "20000002"), Without(Reference(), "20000002"));

    w->SetFault("FailingAccounts", "");
    RunPasses(*w, 1, "recovered.out");
    EXPECT_EQ(ReadStoredRows(w->TradeDbPath()), Reference());
}

TEST_F(HostFaults, DatabaseErrorInTheMiddleOfTheImports) {
    auto w = MakeWorld();
    {
        testing::TradeDatabase trade(w->TradeDbPath());
        // The second account's deals cannot be written: the imports stop part way through.
        trade.RefuseInserts("fault_deal", "TCOUNTEROPENFUNDDEAL", "FUND_ACCOUNT", "20000002",
                            "ORA-00054: resource busy and acquire with NOWAIT specified");
    }
    RunPasses(*w, 2, "dberror.out");
    StoredRows during = ReadStoredRows(w->TradeDbPath());
    EXPECT_EQ(RowsOf(during.deals, "20000002"), 0);
    EXPECT_TRUE(WithinReference(during));

    testing::TradeDatabase(w->TradeDbPath()).DropRefusal("fault_deal", "TCOUNTEROPENFUNDDEAL");
    RunPasses(*w, 1, "recovered.out");
    EXPECT_EQ(ReadStoredRows(w->TradeDbPath()), Reference());
}

TEST_F(HostFaults, LogFolderThatCannotBeWritten) {
    auto w = MakeWorld();
    std::filesystem::create_directories(w->Path("Logs"));
    // A folder left here would make the write below fail; remove_all accepts a path that does not
    // exist. With a plain file in its place, nothing can be created beneath that path.
    std::filesystem::remove_all(w->Path("Logs/GTQuery"));
    os::WriteFile(w->Path("Logs/GTQuery"), "not a folder\n");  // the day file cannot be created
    RunPasses(*w, 2, "nolog.out");
    EXPECT_EQ(ReadStoredRows(w->TradeDbPath()), Reference());
    // The host must work around the obstacle, not delete or replace it.
    EXPECT_TRUE(std::filesystem::is_regular_file(w->Path("Logs/GTQuery")));
}

TEST_F(HostFaults, HostileCounterValuesAreStoredByteForByte) {
    auto w = MakeWorld();
    const std::vector<std::string> hostile = {
        "O'Neil'); delete from TASSET; --",
        "x' || (select count(*) from TASSET) || '",
        "back\\slash\\' ; drop table TFUNDINFO; --",
        "\x95\x5C'; delete from TFUNDINFO; --",  // GBK characters whose trail byte is 0x5C
        "\xC4\x5C\xD5\x5C'' -- ;\\",
    };
    testing::SqliteFile counter(w->CounterDbPath());
    const std::string today = counter.Rows("SELECT today FROM counter_info").at(0).at(0);
    auto entrusts = counter.Rows(
        "SELECT position, entrust_no FROM entrusts WHERE capital_account = '20000001' AND "
        "l_date = " +
        today + " ORDER BY position");
    auto deals = counter.Rows(
        "SELECT position, deliver_no FROM deals WHERE capital_account = '20000001' AND "
        "l_date = " +
        today + " ORDER BY position");
    ASSERT_GE(entrusts.size(), 2u);
    ASSERT_GE(deals.size(), 2u);
    for (size_t i = 0; i < hostile.size(); ++i) {
        counter.Exec("UPDATE entrusts SET fund_name = ? WHERE position = ?",
                     {hostile[i], entrusts[i % entrusts.size()][0]});
        counter.Exec("UPDATE deals SET fund_name = ? WHERE position = ?", {hostile[i], deals[i % deals.size()][0]});
    }
    testing::TradeDatabase trade(w->TradeDbPath());
    const auto schema = trade.Rows(trade.SchemaQuery());
    const long assets = trade.Count("SELECT count(*) FROM TASSET");
    const long funds = trade.Count("SELECT count(*) FROM TFUNDINFO");

    RunPasses(*w, 1, "hostile.out");
    for (size_t i = 0; i < hostile.size() && i < entrusts.size(); ++i) {
        auto stored = trade.Rows(
            "SELECT FUND_NAME FROM TCOUNTEROPENFUNDENT WHERE FUND_ACCOUNT = '20000001' AND "
            "ENTRUST_NO = " +
            entrusts[i][1]);
        ASSERT_EQ(stored.size(), 1u) << "entrust " << entrusts[i][1];
        EXPECT_EQ(stored[0][0], hostile[i]);
    }
    for (size_t i = 0; i < hostile.size() && i < deals.size(); ++i) {
        auto stored = trade.Rows(
            "SELECT FUND_NAME FROM TCOUNTEROPENFUNDDEAL WHERE FUND_ACCOUNT = '20000001' AND "
            "DELIVER_NO = " +
            deals[i][1]);
        ASSERT_EQ(stored.size(), 1u) << "deal " << deals[i][1];
        EXPECT_EQ(stored[0][0], hostile[i]);
    }
    EXPECT_EQ(trade.Rows(trade.SchemaQuery()), schema);
    EXPECT_EQ(trade.Count("SELECT count(*) FROM TASSET"), assets);
    EXPECT_EQ(trade.Count("SELECT count(*) FROM TFUNDINFO"), funds);
}

}  // namespace
}  // namespace gtquery::faults
