// Liquidation (svc_Elec_dx) and settlement (svc_SettleMgt).
#include <gtest/gtest.h>

#include "world/sqlite_db.h"
#include "world_client.h"

namespace gtquery::testing {
namespace {

// Each test gets a fresh world dated 20240105, the date its queries look for. The helpers open the
// trade database directly, beside the running server, so results are checked in the stored rows
// and not just in the reply.
class SettleTest : public ::testing::Test {
protected:
    void SetUp() override { w_ = std::make_unique<JoinedWorld>(std::vector<std::string>{"--date", "20240105"}); }
    std::string Value(const std::string& sql) {
        // Both a null and an empty result become `<null>`, which differs from any expected value
        // here.
        return world::SqliteDb::Open(w_->world.TradeDbPath())->QueryValue(sql).value_or("<null>");
    }
    void Exec(const std::string& sql) { world::SqliteDb::Open(w_->world.TradeDbPath())->Exec(sql); }
    std::unique_ptr<JoinedWorld> w_;
};

const char* kLiquidate = "<cLiqType>1</cLiqType><iRollbackFlag>1</iRollbackFlag>";

TEST_F(SettleTest, LiquidationTurnsUnliquidatedDealsIntoPendingSettlementsOnce) {
    // Of the four deals, D1 and D2 are to be liquidated. D3 already has CLBZ 1, and D4, on account
    // 29990000, gets no settlement and keeps its 0.
    Exec(
        "insert into TCOUNTEROPENFUNDDEAL (BRANCH_NO, DELIVER_NO, BUSINESS_FLAG, BALANCE, SHARES, NAV, FUND_ACCOUNT, "
        "FUND_CODE, ALLOTNO, CLBZ) values ('1001', '700001', '122', '1000.00', '900.00', '1.1111', '20000001', "
        "'000001', 'D1', '0'), ('1001', '700002', '143', '50.00', '0', '1.0', '20000001', '000001', 'D2', '0'), "
        "('1001', '700003', '122', '10.00', '9.00', '1.0', '20000001', '000001', 'D3', '1'), "
        "('1001', '700004', '122', '10.00', '9.00', '1.0', '29990000', '000001', 'D4', '0')");
    auto r = Call("svc_Elec_dx", kLiquidate);
    ASSERT_EQ(r.rc, 0) << r.err;
    // rfind with position 0 looks at the start alone, so this tests that the reply begins with the
    // success code.
    EXPECT_EQ(r.reply.rfind("<ErrCode>0</ErrCode><ErrMsg>", 0), 0u) << r.reply;
    EXPECT_EQ(Value("select count(*) from TPENDSETTLE where VC_ORIGINAL_NO like 'GT%'"), "2");
    // This repeats the count with every expected column in the condition; a result below 2 means
    // that a created row has a wrong value.
    EXPECT_EQ(Value("select count(*) from TPENDSETTLE where VC_ORIGINAL_NO like 'GT%' and L_SETTLE_DATE = 20240105 "
                    "and L_TRADE_DATE = 20240105 and C_BUSIN_CLASS = 'A' and C_SETTLE_DFAULTD_STATUS = '0' and "
                    "C_STATUS = '0' and L_BUSIN_FLAG in (select L_BUSIN_FLAG from TBUSINFLAG)"),
              "2");
    // Deal 700002 has a balance of 50.00 and no shares, so it settles cash (1) but no stock (0).
    EXPECT_EQ(
        Value("select C_CASHSETTLE_FLAG || C_STOCKSETTLE_FLAG from TPENDSETTLE where VC_ORIGINAL_NO = 'GT700002'"),
        "10");
    // In order of DELIVER_NO the flags read 1, 1, 1, 0: two newly marked, one marked before and
    // one passed over.
    EXPECT_EQ(Value("select group_concat(CLBZ, '') from (select CLBZ from TCOUNTEROPENFUNDDEAL order by DELIVER_NO)"),
              "1110");
    // Nothing left to liquidate: a second call creates nothing.
    r = Call("svc_Elec_dx", kLiquidate);
    EXPECT_EQ(Value("select count(*) from TPENDSETTLE where VC_ORIGINAL_NO like 'GT%'"), "2");
    r = Call("svc_Elec_dx", "<cLiqType>2</cLiqType>");
    EXPECT_EQ(r.reply.rfind("<ErrCode>-1</ErrCode>", 0), 0u) << r.reply;
}

// More deals than one block of the liquidation holds, with deals it must leave (no asset, already
// liquidated) spread among them: every other one becomes one settlement, once, in the deals' order.
TEST_F(SettleTest, ADayOfManyDealsIsLiquidatedWholeAndOnce) {
    Exec(
        "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 2600) "
        "INSERT INTO TCOUNTEROPENFUNDDEAL (BRANCH_NO, DELIVER_NO, BUSINESS_FLAG, BALANCE, SHARES, NAV, FUND_ACCOUNT, "
        "FUND_CODE, ALLOTNO, CLBZ) SELECT '1001', 800000 + k, '122', '10.00', '9.00', '1.0', "
        "CASE WHEN k % 7 = 0 THEN '29990000' ELSE '20000001' END, '000001', 'M' || k, "
        "CASE WHEN k % 11 = 0 AND k % 7 <> 0 THEN '1' ELSE '0' END FROM n");
    const std::string expected = Value(
        "select count(*) from TCOUNTEROPENFUNDDEAL where DELIVER_NO > 800000 and CLBZ = '0' and "
        "FUND_ACCOUNT = '20000001'");
    ASSERT_GT(std::stoi(expected), 2000);
    auto r = Call("svc_Elec_dx", kLiquidate);
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.reply.find("生成待交收记录" + expected + "笔"), std::string::npos) << r.reply;
    EXPECT_EQ(Value("select count(*) from TPENDSETTLE where VC_ORIGINAL_NO like 'GT8%'"), expected);
    EXPECT_EQ(Value("select count(distinct VC_ORIGINAL_NO) from TPENDSETTLE where VC_ORIGINAL_NO like 'GT8%'"),
              expected);
    // Serial numbers follow the deals' order.
    EXPECT_EQ(Value("select count(*) from TPENDSETTLE a, TPENDSETTLE b where a.VC_ORIGINAL_NO like 'GT8%' and "
                    "b.VC_ORIGINAL_NO like 'GT8%' and a.L_SERIAL_NO < b.L_SERIAL_NO and "
                    "a.VC_ORIGINAL_NO > b.VC_ORIGINAL_NO"),
              "0");
    EXPECT_EQ(Value("select count(*) from TCOUNTEROPENFUNDDEAL where DELIVER_NO > 800000 and FUND_ACCOUNT = "
                    "'29990000' and CLBZ <> '0'"),
              "0");
    ASSERT_EQ(Call("svc_Elec_dx", kLiquidate).rc, 0);
    EXPECT_EQ(Value("select count(*) from TPENDSETTLE where VC_ORIGINAL_NO like 'GT8%'"), expected);
}

TEST_F(SettleTest, ACounterThatKeepsTradingAddsFlowsAtEachLiquidation) {
    auto counter = [&](const std::string& sql) {
        return world::SqliteDb::Open(w_->world.CounterDbPath())->QueryValue(sql).value_or("<null>");
    };
    // The baseline is taken before any liquidation, and the first pass must leave it unchanged
    // because no new flows have been asked for yet.
    std::string before = counter("select count(*) from entrusts where l_date = 20240105");
    ASSERT_EQ(Call("svc_Elec_dx", kLiquidate).rc, 0);
    EXPECT_EQ(counter("select count(*) from entrusts where l_date = 20240105"), before);
    // The running server picks the setting up without a restart. Two passes of 3 flows make the 6
    // per account expected below, so 2 accounts would add 12.
    w_->world.SetWorldSetting("Counter", "NewFlowsPerPass", "3");
    ASSERT_EQ(Call("svc_Elec_dx", kLiquidate).rc, 0);
    ASSERT_EQ(Call("svc_Elec_dx", kLiquidate).rc, 0);
    int accounts = std::stoi(counter("select count(*) from accounts"));
    EXPECT_EQ(std::stoi(counter("select count(*) from entrusts where l_date = 20240105")),
              std::stoi(before) + 6 * accounts);
    // count(distinct) leaves out repeats and nulls, so a difference of 0 proves that each flow has
    // a number of its own, across old and new flows alike.
    EXPECT_EQ(counter("select count(*) - count(distinct entrust_no) from entrusts"), "0");
    // Deals with a blank deliver_no are left out, as several of them may share the blank.
    EXPECT_EQ(counter("select count(*) - count(distinct deliver_no) from deals where deliver_no <> ''"), "0");
    EXPECT_EQ(counter("select count(*) from deals where position_str = ''"), "0");
}

TEST_F(SettleTest, SettlementSettlesOnceAndReportsLocksAsResourceBusy) {
    auto settle = [](const char* serial, const char* content) {
        return Call("svc_SettleMgt",
                    std::string("<l_settle_content>") + content + "</l_settle_content><l_serial_no>" + serial +
                        "</l_serial_no><l_settle_date>20240105</l_settle_date><l_time>101112</l_time>");
    };
    auto r = settle("11", "1");  // cash only
    ASSERT_EQ(r.rc, 0) << r.reply;
    // The value is status 2 followed by the time 101112, which comes from the request's l_time and
    // not from the clock.
    EXPECT_EQ(Value("select C_STATUS || L_SETTLE_TIME from TPENDSETTLE where L_SERIAL_NO = 11"), "2101112");
    // The identical request is refused the second time, with a text saying that the record is
    // already settled.
    r = settle("11", "1");
    EXPECT_EQ(r.err, TPESVCFAIL);
    EXPECT_NE(r.reply.find("已经交收"), std::string::npos);

    r = settle("12", "1");  // both flags are set: content 3
    EXPECT_EQ(r.err, TPESVCFAIL);
    EXPECT_NE(r.reply.find("交收内容"), std::string::npos) << r.reply;

    // The fault names the serial number, so it is this settlement that meets the lock.
    w_->world.SetFault("LockedSettlements", "12");
    r = settle("12", "3");
    EXPECT_EQ(r.err, TPESVCFAIL);
    EXPECT_NE(r.reply.find("ORA-00054"), std::string::npos) << r.reply;
    // The failed attempt must not leave the row half settled: it stays at 1, not at the 2 of a
    // settled one, and the same request succeeds once the fault is lifted.
    EXPECT_EQ(Value("select C_STATUS from TPENDSETTLE where L_SERIAL_NO = 12"), "1");
    w_->world.SetFault("LockedSettlements", "");
    EXPECT_EQ(settle("12", "3").rc, 0);
    EXPECT_EQ(settle("99", "3").err, TPESVCFAIL);
}

}  // namespace
}  // namespace gtquery::testing
