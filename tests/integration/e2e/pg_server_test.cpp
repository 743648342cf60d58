// What only a server database shows, on the world's PostgreSQL cluster: the database killed in the
// middle of a pass and started again, and restarted while the host waits between passes. Each case
// ends with the row-by-row comparison of counter.db and the trading database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_world.h"
#include "mirror_expectations.h"

namespace gtquery::e2e {
namespace {

std::vector<std::string> ServerWorld() {
    auto args = DefaultInitArgs();
    args.insert(args.end(), {"--database", "postgresql"});
    return args;
}

const std::string kStart = Info("开始查询柜台数据");
const std::string kStop = Info("主线程已经停止取查询！");

std::vector<std::string> PassLines(int passes) {
    std::vector<std::string> lines{kStart};
    for (int n = 1; n <= passes; ++n) {
        lines.push_back(Info("第" + std::to_string(n) + "次开始查询柜台数据"));
        lines.push_back(Info("第" + std::to_string(n) + "次查询柜台数据结束"));
    }
    lines.push_back(kStop);
    return lines;
}

long StoredFlows(E2eWorld& w) {
    try {
        Db trade = w.TradeDb();
        return trade.Count("SELECT count(*) FROM TCOUNTEROPENFUNDENT") +
               trade.Count("SELECT count(*) FROM TCOUNTEROPENFUNDDEAL");
    } catch (const std::exception&) {
        return 0;
    }
}

TEST(PgServer, TheDatabaseKilledMidPassFailsThePassAndTheNextPassIsExact) {
    E2eWorld w(ServerWorld());
    const Dates d = WorldDates(w);
    const Expected e = ExpectedMirror(w, d);
    // Counter answers slow enough that the pass is still importing when the database dies.
    w.World().SetFault("SlowServices", "svc_liqdat_qry:150");
    w.StartHost({"--stop-after-passes", "1"});
    ASSERT_TRUE(testing::WaitUntil([&] { return StoredFlows(w) > 0; }, std::chrono::seconds(60))) << w.Output();
    w.World().KillDatabase();
    ASSERT_EQ(w.WaitHost(), 0) << w.Output();
    // The pass ends with its failure lines, each naming the database that went away (the lost
    // connection, or the one that could not be made again).
    const auto lines = w.Lines();
    ASSERT_GE(lines.size(), 5u) << w.Output();
    EXPECT_EQ(lines[2], Info("第1次查询柜台数据结束"));
    EXPECT_EQ(lines.back(), kStop);
    bool named = false;
    for (size_t i = 3; i + 1 < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind("[error] ", 0), 0u) << lines[i];
        if (lines[i].find("ORA-03114") != std::string::npos ||
            lines[i].find("connection to server") != std::string::npos)
            named = true;
    }
    EXPECT_TRUE(named) << w.Output();
    w.World().RunDatabase("start");
    w.World().SetFault("SlowServices", "");
    ASSERT_EQ(w.RunHost(1), 0) << w.Output();
    EXPECT_EQ(w.Lines(), PassLines(1));
    ExpectExactlyOnce(w, e, d);
}

// The host waits between passes while the database is killed and started again: its kept connections
// (the settings store's, the public library's) are stale, the next pass still runs whole.
TEST(PgServer, ADatabaseRestartWhileTheHostWaitsLeavesTheNextPassExact) {
    E2eWorld w(ServerWorld());
    const Dates d = WorldDates(w);
    const Expected e = ExpectedMirror(w, d);
    w.SetTaskSetting("QueryTime", "openfundgtQueryTime", "3");
    w.StartHost({"--stop-after-passes", "2"});
    // Waiting: the first pass (liquidation and settlement included) is over and recorded.
    const std::string status = w.World().Path("Logs/GTQuery/status-1.json");
    ASSERT_TRUE(testing::WaitUntil(
        [&] {
            const std::string s = os::ReadFile(status).value_or("");
            return s.find("\"state\": \"idle\"") != std::string::npos && s.find("\"passNo\": 1,") != std::string::npos;
        },
        std::chrono::seconds(60)))
        << w.Output();
    w.World().KillDatabase();
    w.World().RunDatabase("start");
    ASSERT_EQ(w.WaitHost(), 0) << w.Output();
    EXPECT_EQ(w.Lines(), PassLines(2)) << w.Output();
    ExpectExactlyOnce(w, e, d);
}

// Another session stores one of the pass's entrusts at the same moment as the task: its copy is not
// committed yet when the task's check looks, so the task's conditional insert runs too and waits for
// it. The unique identity key answers the task ORA-00001: the entrust is stored once, and the task
// takes the answer for "already stored" (the pass is good); the next pass is exact too.
TEST(PgServer, AnEntrustStoredByAnotherSessionAtTheSameMomentIsStoredOnce) {
    E2eWorld w(ServerWorld());
    const Dates d = WorldDates(w);
    const Expected e = ExpectedMirror(w, d);
    Db counter = w.CounterDb();
    const auto first = counter.Rows(
        "SELECT entrust_no, business_flag, fund_code, allotdate, allotno, fund_name FROM entrusts WHERE "
        "capital_account = '20000001' AND l_date = " +
        d.today + " AND business_flag <> '' ORDER BY position LIMIT 1");
    ASSERT_EQ(first.size(), 1u);
    const auto& r = first[0];
    Db other = w.TradeDb();
    other.Exec("BEGIN");
    other.Exec(
        "INSERT INTO TCOUNTEROPENFUNDENT (BRANCH_NO, L_DATE, ENTRUST_NO, BUSINESS_FLAG, FUND_CODE, ALLOTDATE, "
        "ALLOTNO, FUND_NAME, FUND_ACCOUNT, CLBZ) VALUES (1001, " +
            d.today + ", ?, ?, ?, ?, ?, ?, '20000001', '0')",
        {r[0], r[1], r[2], r[3], r[4], r[5]});
    w.StartHost({"--stop-after-passes", "1"});
    // The task's insert waits for the other session's row.
    ASSERT_TRUE(
        testing::WaitUntil([&] { return w.TradeDb().Count("SELECT count(*) FROM pg_locks WHERE NOT granted") > 0; },
                           std::chrono::seconds(60)))
        << w.Output();
    other.Exec("COMMIT");
    ASSERT_EQ(w.WaitHost(), 0) << w.Output();
    // The task's insert is answered ORA-00001: the row is stored, the pass goes on and is good.
    EXPECT_EQ(w.Lines(), PassLines(1)) << w.Output();
    EXPECT_EQ(w.TradeDb().Count("SELECT count(*) FROM TCOUNTEROPENFUNDENT WHERE ENTRUST_NO = " + r[0]), 1);
    ExpectExactlyOnce(w, e, d);
    ASSERT_EQ(w.RunHost(1), 0) << w.Output();
    EXPECT_EQ(w.Lines(), PassLines(1));
    ExpectExactlyOnce(w, e, d);
}

}  // namespace
}  // namespace gtquery::e2e
