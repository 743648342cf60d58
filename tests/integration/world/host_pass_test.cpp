// End to end: gtquery-host runs the task library for real passes against a world, as scripts/demo
// does, and every counter row ends up stored once, liquidated and settled.
#include <gtest/gtest.h>

#include "fixtures/world_fixture.h"
#include "world/sqlite_db.h"

namespace gtquery::testing {
namespace {

class HostPassTest : public ::testing::Test {
protected:
    int RunHost(WorldFixture& w, int passes, std::string* out) {
        w.ApplyEnvironment();
        os::SetEnv("GTQUERY_HOME", w.Folder());
        os::SetEnv("LANG", "C.UTF-8");   // the host shows its lines in the terminal's character set
        return os::RunProcess({WorldFixture::BinDir() + "/gtquery-host", "--library", WorldFixture::LibDir() + "/libgtquery.so",
                               "--home", w.Folder(), "--task-no", "1", "--connection-string", w.ConnectionString(),
                               "--stop-after-passes", std::to_string(passes)},
                              out, 240000);
    }
    static std::string Value(WorldFixture& w, const std::string& sql) {
        return world::SqliteDb::Open(w.TradeDbPath())->QueryValue(sql).value_or("<null>");
    }
};

TEST_F(HostPassTest, TwoPassesStoreLiquidateAndSettleEveryRowOnce) {
    WorldFixture w({"--date", "20240105", "--interval", "0"});
    std::string out;
    ASSERT_EQ(RunHost(w, 2, &out), 0) << out;
    EXPECT_NE(out.find(os::GbkToUtf8("第2次查询柜台数据结束")), std::string::npos) << out;
    // 6 + 4 (yesterday's) + 4 entrusts; 8 deals of the first account (one duplicate left out, the switch
    // stored as two rows: 9) + 4 + 4; two shares for each of three accounts.
    EXPECT_EQ(Value(w, "select count(*) from TCOUNTEROPENFUNDENT"), "14");
    EXPECT_EQ(Value(w, "select count(*) from TCOUNTEROPENFUNDDEAL"), "17");
    EXPECT_EQ(Value(w, "select count(*) from TCOUNTERFUNDSHARE"), "6");
    EXPECT_EQ(Value(w, "select count(*) from TCOUNTEROPENFUNDDEAL where BUSINESS_FLAG in ('443', '137', '138')"), "3");
    EXPECT_EQ(Value(w, "select count(*) from TCOUNTEROPENFUNDDEAL where CLBZ <> '1'"), "0");
    EXPECT_EQ(Value(w, "select count(*) from TPENDSETTLE where VC_ORIGINAL_NO like 'GT%'"), "17");
    // Every pending record of today is settled: the 17 new ones and the two seeded ones.
    EXPECT_EQ(Value(w, "select count(*) from TPENDSETTLE where C_STATUS = '2' and L_SETTLE_TIME is not null"), "19");
    EXPECT_EQ(Value(w, "select count(*) from TPENDSETTLE where L_SERIAL_NO in (14, 15, 16) and C_STATUS = '2'"), "0");
}

TEST_F(HostPassTest, ALockedRecordIsLeftForTheNextPassAndAFailingAccountForTheNextRun) {
    WorldFixture w({"--date", "20240105", "--interval", "0"});
    w.SetFault("LockedSettlements", "12");
    w.SetFault("FailingAccounts", "20000003");
    std::string out;
    ASSERT_EQ(RunHost(w, 1, &out), 0) << out;
    EXPECT_NE(out.find(os::GbkToUtf8("代交割序号：12,调用交收服务失败")), std::string::npos) << out;
    EXPECT_EQ(Value(w, "select C_STATUS from TPENDSETTLE where L_SERIAL_NO = 12"), "1");
    EXPECT_EQ(Value(w, "select count(*) from TCOUNTEROPENFUNDENT where FUND_ACCOUNT = '20000003'"), "0");
    w.SetFault("LockedSettlements", "");
    w.SetFault("FailingAccounts", "");
    ASSERT_EQ(RunHost(w, 1, &out), 0) << out;
    EXPECT_EQ(Value(w, "select C_STATUS from TPENDSETTLE where L_SERIAL_NO = 12"), "2");
    EXPECT_EQ(Value(w, "select count(*) from TCOUNTEROPENFUNDENT"), "14");
    EXPECT_EQ(Value(w, "select count(*) from TCOUNTEROPENFUNDDEAL"), "17");
}

}  // namespace
}  // namespace gtquery::testing
