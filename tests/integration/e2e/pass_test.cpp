// Whole passes through gtquery-host against a running world: the host's lines, the mirror tables
// against the counter's own rows, liquidation and settlement, stop requests, secrets.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_world.h"
#include "mirror_expectations.h"

namespace gtquery::e2e {
namespace {

const std::string kStart = Info("开始查询柜台数据");
const std::string kPass1Start = Info("第1次开始查询柜台数据");
const std::string kPass1End = Info("第1次查询柜台数据结束");
const std::string kPass2Start = Info("第2次开始查询柜台数据");
const std::string kPass2End = Info("第2次查询柜台数据结束");
const std::string kStop = Info("主线程已经停止取查询！");

std::string Show(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += os::GbkToUtf8(l) + "\n";
    return s;
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

// One pass, then the host stays up until the task log shows `logDone` and is sent a termination request:
// the log's writer drains its queue only every 100 ms and a stopping host takes the rest with it.
// Returns the host's exit status.
template <class LogDone>
int RunOnePassThenStop(E2eWorld& w, LogDone logDone) {
    // Not the default 600: the first check waits while the system's uptime is below the interval.
    w.SetTaskSetting("QueryTime", "openfundgtQueryTime", "120");
    w.StartHost();
    if (::testing::Test::HasFatalFailure()) return -1;
    // The end-of-pass line, with or without a settlement summary.
    EXPECT_TRUE(testing::WaitUntil(
        [&] {
            for (const auto& l : w.Lines())
                if (l.rfind(kPass1End, 0) == 0) return true;
            return false;
        },
        std::chrono::seconds(120)))
        << w.Output();
    EXPECT_TRUE(testing::WaitUntil([&] { return logDone(w.TaskLog()); }, std::chrono::seconds(30)))
        << "the task log did not show the pass's end";
    w.Host().Terminate();
    return w.WaitHost(60000);
}

// The log shows a pass's settlement through: an outcome line for every call the middleware served.
bool SettlementLogged(E2eWorld& w, const std::string& log) {
    const int calls = w.ServiceCalls("svc_SettleMgt");
    return calls > 0 &&
           Occurrences(log, "调用交收服务svc_SettleMgt成功！") + Occurrences(log, "调用交收服务svc_SettleMgt失败") ==
               size_t(calls);
}

// ---- one whole pass

TEST(E2ePass, AWholePassMirrorsTheCounterLiquidatesAndSettles) {
    E2eWorld w;
    const Dates d = WorldDates(w);
    ASSERT_EQ(d.today, "20240108");
    ASSERT_EQ(d.prev, "20240105");  // across the weekend
    const Expected e = ExpectedMirror(w, d);
    // The world must give the pass something of every kind, history rows included.
    ASSERT_GE(e.entrusts.size(), 5u);
    ASSERT_GE(e.deals.size(), 5u);
    ASSERT_GE(e.shares.size(), 3u);
    auto anyDeal = [&](auto pred) {
        for (const auto& r : e.deals)
            if (pred(r)) return true;
        return false;
    };
    ASSERT_TRUE(anyDeal([](const Row& r) { return r[3] == "443"; }));  // a 143 deal reinvesting its dividend
    ASSERT_TRUE(anyDeal([](const Row& r) { return r[3] == "137"; }));  // a switch
    ASSERT_TRUE(anyDeal([](const Row& r) { return !r[7].empty(); }));  // a branch that reports settlement dates
    ASSERT_TRUE(anyDeal([](const Row& r) { return r[2].empty(); }));   // a deal without a deliver number
    {
        Db counter = w.CounterDb();
        ASSERT_GT(counter.Count("SELECT count(*) FROM entrusts WHERE l_date = " + d.prev), 0);
        ASSERT_GT(counter.Count("SELECT count(*) FROM deals WHERE l_date < " + d.prev), 0);  // never imported
    }

    ASSERT_EQ(RunOnePassThenStop(w, [&](const std::string& log) { return SettlementLogged(w, log); }), 0) << w.Output();
    EXPECT_EQ(w.Lines(), (std::vector<std::string>{kStart, kPass1Start, kPass1End, kStop})) << Show(w.Lines());

    ExpectMirrorHolds(w, e, d);

    Db trade = w.TradeDb();
    // Liquidation: every mirrored deal liquidated into a pending record of today ...
    EXPECT_EQ(trade.Count("SELECT count(*) FROM TCOUNTEROPENFUNDDEAL WHERE CLBZ <> '1'"), 0);
    const long created = trade.Count("SELECT count(*) FROM TPENDSETTLE WHERE VC_ORIGINAL_NO LIKE 'GT%'");
    EXPECT_EQ(created, long(e.deals.size()));
    EXPECT_EQ(trade.Count("SELECT count(*) FROM TPENDSETTLE WHERE VC_ORIGINAL_NO LIKE 'GT%' AND (L_TRADE_DATE <> " +
                          d.today + " OR L_SETTLE_DATE <> " + d.today + ")"),
              0);
    // ... and settlement: nothing the selection picks is left unsettled, each record was sent once,
    // and the records the selection leaves out were not touched.
    EXPECT_EQ(trade.Count("SELECT count(*) " + Selectable(d) + " AND a.C_STATUS <> '2'"), 0);
    EXPECT_EQ(trade.Count("SELECT count(*) FROM TPENDSETTLE WHERE VC_ORIGINAL_NO LIKE 'GT%' AND C_STATUS = '2'"),
              created);
    EXPECT_EQ(Status(trade, 11), "2");
    EXPECT_EQ(Status(trade, 12), "2");
    for (int other : {14, 15, 16}) EXPECT_EQ(Status(trade, other), "0") << other;
    EXPECT_EQ(w.ServiceCalls("svc_SettleMgt"), created + 2);
    EXPECT_EQ(w.ServiceCalls("svc_Elec_dx"), 1);

    const std::string log = w.TaskLog();
    EXPECT_NE(log.find("柜台流水清算(目前只支持场外开基)结束......"), std::string::npos);
    EXPECT_NE(log.find("待交割序号11 调用交收服务svc_SettleMgt成功！"), std::string::npos);
    EXPECT_EQ(log.find("调用交收服务失败"), std::string::npos);
}

// ---- a counter whose numbers have 20 digits, as NUMBER(20) allows

// Entrust and deliver numbers that a double cannot tell apart, and no allotment numbers to tell the flows
// apart instead: every flow is stored once with its number to the last digit, liquidated under it and
// settled; a second pass stores nothing again.
TEST(E2ePass, TwentyDigitNumbersStayApartAndExact) {
    auto args = DefaultInitArgs();
    args.push_back("--wide-numbers");
    E2eWorld w(args);
    const Dates d = WorldDates(w);
    const Expected e = ExpectedMirror(w, d);
    {
        // The world does hold numbers that one double stands for.
        Db counter = w.CounterDb();
        ASSERT_EQ(counter.Count("SELECT count(*) FROM entrusts WHERE length(entrust_no) <> 20"), 0);
        ASSERT_LT(counter.Count("SELECT count(DISTINCT CAST(entrust_no AS REAL)) FROM entrusts"),
                  counter.Count("SELECT count(DISTINCT entrust_no) FROM entrusts"));
        ASSERT_LT(counter.Count("SELECT count(DISTINCT CAST(deliver_no AS REAL)) FROM deals WHERE deliver_no <> ''"),
                  counter.Count("SELECT count(DISTINCT deliver_no) FROM deals WHERE deliver_no <> ''"));
    }
    ASSERT_GE(e.entrusts.size(), 5u);
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE("after pass " + std::to_string(pass));
        ASSERT_EQ(w.RunHost(1), 0) << w.Output();
        ExpectMirrorHolds(w, e, d);
        ExpectLiquidatedAndSettled(w, e, d);
        Db trade = w.TradeDb();
        // Each pending record names its deal's own number.
        EXPECT_EQ(trade.Count("SELECT count(*) FROM TPENDSETTLE P WHERE P.VC_ORIGINAL_NO LIKE 'GT%' AND NOT EXISTS "
                              "(SELECT 1 FROM TCOUNTEROPENFUNDDEAL D WHERE P.VC_ORIGINAL_NO = 'GT' || "
                              "coalesce(CAST(D.DELIVER_NO AS TEXT), ''))"),
                  0);
        EXPECT_EQ(
            trade.Count("SELECT count(DISTINCT VC_ORIGINAL_NO) FROM TPENDSETTLE WHERE VC_ORIGINAL_NO LIKE 'GT9%'"),
            trade.Count("SELECT count(DISTINCT DELIVER_NO) FROM TCOUNTEROPENFUNDDEAL"));
    }
}

// ---- a locked record fails in the pass-end summary; later passes add nothing and settle it

TEST(E2ePass, LaterPassesStoreNothingNewAndSettleWhatWasLeft) {
    E2eWorld w;
    const Dates d = WorldDates(w);
    const Expected e = ExpectedMirror(w, d);
    const std::string failed = "代交割序号：11,调用交收服务失败";
    w.World().SetFault("LockedSettlements", "11");

    // Pass 1: record 11 is locked by someone else and shows in the end-of-pass line.
    ASSERT_EQ(RunOnePassThenStop(w, [&](const std::string& log) { return log.find(failed) != std::string::npos; }), 0)
        << w.Output();
    EXPECT_EQ(w.Lines(), (std::vector<std::string>{kStart, kPass1Start, kPass1End + failed, kStop})) << Show(w.Lines());
    ExpectMirrorHolds(w, e, d);
    Db trade = w.TradeDb();
    const long created = trade.Count("SELECT count(*) FROM TPENDSETTLE WHERE VC_ORIGINAL_NO LIKE 'GT%'");
    EXPECT_EQ(created, long(e.deals.size()));
    EXPECT_EQ(Status(trade, 11), "0");
    EXPECT_EQ(Status(trade, 12), "2");
    EXPECT_EQ(w.ServiceCalls("svc_SettleMgt"), created + 2);
    {
        const std::string log = w.TaskLog();
        EXPECT_NE(log.find("待交割序号11调用交收服务svc_SettleMgt失败，失败原因：请稍后再处理，其他操作员正在操作"),
                  std::string::npos);
        EXPECT_EQ(log.find("ORA-00054"), std::string::npos);  // the wait-and-retry wording replaces the reply
    }
    // In the order of the rows' places: a row written again (even unchanged) moves.
    const std::string place = std::string(" ORDER BY ") + trade.RowPlace();
    const auto entrusts = trade.Rows("SELECT * FROM TCOUNTEROPENFUNDENT" + place);
    const auto deals = trade.Rows("SELECT * FROM TCOUNTEROPENFUNDDEAL" + place);
    const auto pending = trade.Rows("SELECT L_SERIAL_NO FROM TPENDSETTLE ORDER BY L_SERIAL_NO");
    auto unchanged = [&] {
        EXPECT_EQ(trade.Rows("SELECT * FROM TCOUNTEROPENFUNDENT" + place), entrusts);
        EXPECT_EQ(trade.Rows("SELECT * FROM TCOUNTEROPENFUNDDEAL" + place), deals);
        EXPECT_EQ(trade.Rows("SELECT L_SERIAL_NO FROM TPENDSETTLE ORDER BY L_SERIAL_NO"), pending);
        ExpectMirrorHolds(w, e, d);
    };

    // Two more passes in one run, still locked: nothing new is stored or liquidated, only record 11
    // is sent again, once a pass.
    w.SetTaskSetting("QueryTime", "openfundgtQueryTime", "0");
    ASSERT_EQ(w.RunHost(2), 0) << w.Output();
    EXPECT_EQ(w.Lines(), (std::vector<std::string>{kStart, kPass1Start, kPass1End + failed, kPass2Start,
                                                   kPass2End + failed, kStop}))
        << Show(w.Lines());
    unchanged();
    EXPECT_EQ(Status(trade, 11), "0");
    EXPECT_EQ(w.ServiceCalls("svc_SettleMgt"), created + 2 + 2);
    EXPECT_EQ(w.ServiceCalls("svc_Elec_dx"), 3);

    // The lock is gone: the next pass settles record 11 and changes nothing else.
    w.World().SetFault("LockedSettlements", "");
    ASSERT_EQ(w.RunHost(1), 0) << w.Output();
    EXPECT_EQ(w.Lines(), (std::vector<std::string>{kStart, kPass1Start, kPass1End, kStop})) << Show(w.Lines());
    unchanged();
    EXPECT_EQ(Status(trade, 11), "2");
    EXPECT_EQ(trade.Count("SELECT count(*) " + Selectable(d) + " AND a.C_STATUS <> '2'"), 0);
    EXPECT_EQ(w.ServiceCalls("svc_SettleMgt"), created + 2 + 2 + 1);
    EXPECT_EQ(w.ServiceCalls("svc_Elec_dx"), 4);
}

// ---- failures of the peers during a pass: the pass ends normally, the next one makes good

// Connection type 1 keeps one middleware context for the whole run. A server that restarts under the
// host leaves that context dead: the next gateway request's first call fails, the request is sent
// again on a new context, and the passes store every row once and settle everything.
TEST(E2ePass, AKeptMiddlewareContextOutlivesAServerRestart) {
    E2eWorld w;
    struct ConnectionType {
        ConnectionType() { os::SetEnv("TUXEDO_CONNECTION_TYPE", "1"); }
        ~ConnectionType() { os::UnsetEnv("TUXEDO_CONNECTION_TYPE"); }
    } keep;
    const Dates d = WorldDates(w);
    const Expected e = ExpectedMirror(w, d);
    w.SetTaskSetting("QueryTime", "openfundgtQueryTime", "0");
    w.World().SetFault("SlowServices", "svc_Elec_dx:60000");
    w.StartHost({"--stop-after-passes", "2"});
    ASSERT_TRUE(
        testing::WaitUntil([&] { return w.World().ServerLog().find("slowing svc_Elec_dx") != std::string::npos; },
                           std::chrono::seconds(120)))
        << w.Output();
    w.World().KillServer();
    w.World().SetFault("SlowServices", "");
    w.World().StartServer();  // same address; the host's context is gone with the old server
    EXPECT_EQ(w.WaitHost(180000), 0) << w.Output();
    const std::vector<std::string> lines = w.Lines();
    // The first pass's liquidation call died with the server: the host hears it as an error.
    ASSERT_EQ(lines.size(), 7u) << Show(lines);
    EXPECT_EQ(lines[3].rfind("[error] 柜台流水清算失败：", 0), 0u) << Show(lines);
    EXPECT_EQ(lines[4], kPass2Start) << Show(lines);
    EXPECT_EQ(lines[5].rfind(kPass2End, 0), 0u) << Show(lines);
    ExpectMirrorHolds(w, e, d);
    ExpectLiquidatedAndSettled(w, e, d);
}

TEST(E2ePass, WithTheMiddlewareDownAPassEndsNormallyAndTheNextDoesTheWork) {
    E2eWorld w;
    const Dates d = WorldDates(w);
    const Expected e = ExpectedMirror(w, d);
    ASSERT_EQ(w.World().StopServer(), 0);
    ASSERT_EQ(w.RunHost(1), 0) << w.Output();
    EXPECT_EQ(
        w.Lines(),
        (std::vector<std::string>{
            kStart, kPass1Start, kPass1End, "[error] 同步柜台数据失败：导入委托成交流水数据发生异常初始化连接失败!",
            "[error] 自动交收失败：[errorCode=6]DoOutSettle调用交收服务做交收失败初始化连接失败!", kStop}))
        << Show(w.Lines());
    {
        Db trade = w.TradeDb();
        EXPECT_EQ(trade.Count("SELECT count(*) FROM TCOUNTEROPENFUNDENT"), 0);
        EXPECT_EQ(trade.Count("SELECT count(*) FROM TCOUNTEROPENFUNDDEAL"), 0);
        EXPECT_EQ(trade.Count("SELECT count(*) FROM TPENDSETTLE WHERE C_STATUS = '2'"), 1);  // 13, settled at init
    }
    w.World().StartServer();  // same address
    ASSERT_EQ(w.RunHost(1), 0) << w.Output();
    EXPECT_EQ(w.Lines(), (std::vector<std::string>{kStart, kPass1Start, kPass1End, kStop})) << Show(w.Lines());
    ExpectMirrorHolds(w, e, d);
    ExpectLiquidatedAndSettled(w, e, d);
}

TEST(E2ePass, AMiddlewareCrashDuringLiquidationIsMadeGoodByTheNextPass) {
    E2eWorld w;
    const Dates d = WorldDates(w);
    const Expected e = ExpectedMirror(w, d);
    w.World().SetFault("SlowServices", "svc_Elec_dx:60000");
    w.StartHost({"--stop-after-passes", "1"});
    ASSERT_TRUE(
        testing::WaitUntil([&] { return w.World().ServerLog().find("slowing svc_Elec_dx") != std::string::npos; },
                           std::chrono::seconds(120)))
        << w.Output();
    w.World().KillServer();  // the liquidation call is lost with the server
    EXPECT_EQ(w.WaitHost(120000), 0) << w.Output();
    ASSERT_EQ(w.Lines().size(), 6u) << Show(w.Lines());
    EXPECT_EQ(w.Lines()[2], kPass1End);
    EXPECT_EQ(w.Lines()[3].rfind("[error] 柜台流水清算失败：", 0), 0u) << Show(w.Lines());
    // The settlement that follows finds no server either: a failed settlement, told as one.
    EXPECT_EQ(w.Lines()[4], "[error] 自动交收失败：[errorCode=6]DoOutSettle调用交收服务做交收失败初始化连接失败!")
        << Show(w.Lines());
    ExpectMirrorHolds(w, e, d);
    {
        Db trade = w.TradeDb();
        EXPECT_EQ(trade.Count("SELECT count(*) FROM TCOUNTEROPENFUNDDEAL WHERE CLBZ = '1'"), 0);
        EXPECT_EQ(trade.Count("SELECT count(*) FROM TPENDSETTLE WHERE VC_ORIGINAL_NO LIKE 'GT%'"), 0);
    }
    w.World().SetFault("SlowServices", "");
    w.World().StartServer();
    ASSERT_EQ(w.RunHost(1), 0) << w.Output();
    EXPECT_EQ(w.Lines(), (std::vector<std::string>{kStart, kPass1Start, kPass1End, kStop})) << Show(w.Lines());
    ExpectMirrorHolds(w, e, d);
    ExpectLiquidatedAndSettled(w, e, d);
}

TEST(E2ePass, AnAbortedSynchronisationSkipsTheLiquidationButNotTheSettlement) {
    E2eWorld w;
    const Dates d = WorldDates(w);
    const Expected e = ExpectedMirror(w, d);
    // The account list cannot be read once: the synchronisation is aborted. (A reply that cannot be
    // read fails its account only.)
    w.World().SetFault("FailingSql", "TSECURITIESBRANCH B");
    w.World().SetFault("FailingSqlTimes", "1");
    ASSERT_EQ(RunOnePassThenStop(w, [&](const std::string& log) { return SettlementLogged(w, log); }), 0) << w.Output();
    // The notice is one line: the failure's message and the package it quotes.
    std::vector<std::string> lines = w.Lines();
    ASSERT_EQ(lines.size(), 5u) << Show(lines);
    EXPECT_EQ(
        lines[3].rfind("[error] 同步柜台数据失败：导入委托成交流水数据发生异常查询失败[80]:返回数据不正确[ORA-00604: "
                       "error occurred at recursive SQL level 1 (simulated fault FailingSql)] ",
                       0),
        0u)
        << Show(lines);
    lines.erase(lines.begin() + 3);
    EXPECT_EQ(lines, (std::vector<std::string>{kStart, kPass1Start, kPass1End, kStop})) << Show(lines);
    EXPECT_EQ(w.ServiceCalls("svc_Elec_dx"), 0);
    EXPECT_EQ(w.ServiceCalls("svc_liqdat_qry"), 0);
    {
        Db trade = w.TradeDb();
        EXPECT_EQ(trade.Count("SELECT count(*) FROM TCOUNTEROPENFUNDENT"), 0);
        EXPECT_EQ(trade.Count("SELECT count(*) FROM TPENDSETTLE WHERE VC_ORIGINAL_NO LIKE 'GT%'"), 0);
        EXPECT_EQ(Status(trade, 11), "2");  // the seed's pending records are settled all the same
        EXPECT_EQ(Status(trade, 12), "2");
    }
    EXPECT_NE(w.TaskLog().find("CounterDataLiq OutputString=导入委托成交流水数据发生异常"), std::string::npos);

    w.World().SetFault("FailingSql", "");
    w.SetTaskSetting("QueryTime", "openfundgtQueryTime", "0");
    ASSERT_EQ(w.RunHost(1), 0) << w.Output();
    ExpectMirrorHolds(w, e, d);
    ExpectLiquidatedAndSettled(w, e, d);
}

TEST(E2ePass, AFailingAccountIsSkippedAndTheOthersAreImportedAndLiquidated) {
    E2eWorld w;
    const Dates d = WorldDates(w);
    Expected e = ExpectedMirror(w, d);
    w.World().SetFault("FailingAccounts", "20000003");
    ASSERT_EQ(RunOnePassThenStop(w, [&](const std::string& log) { return SettlementLogged(w, log); }), 0) << w.Output();
    EXPECT_EQ(w.Lines(), (std::vector<std::string>{
                             kStart, kPass1Start, kPass1End,
                             "[error] 同步柜台数据失败：调用svc_liqdat_qry查询流水失败的资金帐号：20000003", kStop}))
        << Show(w.Lines());
    for (auto* rows : {&e.entrusts, &e.deals, &e.shares})
        std::erase_if(*rows, [](const Row& r) { return r[1] == "20000003"; });
    ExpectMirrorHolds(w, e, d);
    ExpectLiquidatedAndSettled(w, e, d);
    EXPECT_NE(w.TaskLog().find("CounterDataLiq OutputString=调用svc_liqdat_qry查询流水失败的资金帐号：20000003"),
              std::string::npos);
}

// ---- the world of another business day, counted row by row

// The world's own seed on a Friday (the previous trading day is the day before): the counts below are
// this counter's, so that a pass that drops or doubles rows alike on both sides still shows.
std::vector<std::string> FridayInitArgs() { return {"--date", "20240105", "--interval", "0"}; }

TEST(E2ePass, OnAFridayTwoPassesStoreLiquidateAndSettleEveryRowOnce) {
    E2eWorld w(FridayInitArgs());
    const Dates d = WorldDates(w);
    const Expected e = ExpectedMirror(w, d);
    ASSERT_EQ(w.RunHost(2), 0) << w.Output();
    const std::vector<std::string> lines = w.Lines();
    ASSERT_EQ(lines.size(), 6u) << Show(lines);
    EXPECT_EQ(lines[4].rfind(kPass2End, 0), 0u) << Show(lines);
    ExpectMirrorHolds(w, e, d);
    Db trade = w.TradeDb();
    // 6 + 4 (yesterday's) + 4 entrusts; 8 deals of the first account (one duplicate left out, the switch
    // stored as two rows: 9) + 4 + 4; two shares for each of three accounts.
    EXPECT_EQ(trade.Count("SELECT count(*) FROM TCOUNTEROPENFUNDENT"), 14);
    EXPECT_EQ(trade.Count("SELECT count(*) FROM TCOUNTEROPENFUNDDEAL"), 17);
    EXPECT_EQ(trade.Count("SELECT count(*) FROM TCOUNTERFUNDSHARE"), 6);
    EXPECT_EQ(trade.Count("SELECT count(*) FROM TCOUNTEROPENFUNDDEAL WHERE BUSINESS_FLAG IN ('443', '137', '138')"), 3);
    EXPECT_EQ(trade.Count("SELECT count(*) FROM TCOUNTEROPENFUNDDEAL WHERE CLBZ <> '1'"), 0);
    EXPECT_EQ(trade.Count("SELECT count(*) FROM TPENDSETTLE WHERE VC_ORIGINAL_NO LIKE 'GT%'"), 17);
    // Every pending record of today is settled: the 17 new ones and the two seeded ones.
    EXPECT_EQ(trade.Count("SELECT count(*) FROM TPENDSETTLE WHERE C_STATUS = '2' AND L_SETTLE_TIME IS NOT NULL"), 19);
    EXPECT_EQ(trade.Count("SELECT count(*) FROM TPENDSETTLE WHERE L_SERIAL_NO IN (14, 15, 16) AND C_STATUS = '2'"), 0);
}

TEST(E2ePass, OnAFridayALockedRecordWaitsForTheNextPassAndAFailingAccountForTheNextRun) {
    E2eWorld w(FridayInitArgs());
    w.World().SetFault("LockedSettlements", "12");
    w.World().SetFault("FailingAccounts", "20000003");
    ASSERT_EQ(w.RunHost(1), 0) << w.Output();
    const std::vector<std::string> lines = w.Lines();
    ASSERT_GE(lines.size(), 3u) << Show(lines);
    EXPECT_EQ(lines[2], kPass1End + "代交割序号：12,调用交收服务失败") << Show(lines);
    {
        Db trade = w.TradeDb();
        EXPECT_EQ(Status(trade, 12), "1");
        EXPECT_EQ(trade.Count("SELECT count(*) FROM TCOUNTEROPENFUNDENT WHERE FUND_ACCOUNT = '20000003'"), 0);
    }
    w.World().SetFault("LockedSettlements", "");
    w.World().SetFault("FailingAccounts", "");
    ASSERT_EQ(w.RunHost(1), 0) << w.Output();
    Db trade = w.TradeDb();
    EXPECT_EQ(Status(trade, 12), "2");
    EXPECT_EQ(trade.Count("SELECT count(*) FROM TCOUNTEROPENFUNDENT"), 14);
    EXPECT_EQ(trade.Count("SELECT count(*) FROM TCOUNTEROPENFUNDDEAL"), 17);
}

// More rows than one counter reply carries: every page is imported, liquidated and settled.
TEST(E2ePass, AnAccountWithMoreThanAThousandFlowsIsImportedWhole) {
    auto args = DefaultInitArgs();
    args.insert(args.end(), {"--bulk-flows", "1200"});
    E2eWorld w(args);
    const Dates d = WorldDates(w);
    const Expected e = ExpectedMirror(w, d);
    ASSERT_GT(e.entrusts.size(), 1200u);
    ASSERT_GT(e.deals.size(), 1200u);
    ASSERT_EQ(w.RunHost(1), 0) << w.Output();
    EXPECT_EQ(w.Lines(), (std::vector<std::string>{kStart, kPass1Start, kPass1End, kStop})) << Show(w.Lines());
    ExpectMirrorHolds(w, e, d);
    ExpectLiquidatedAndSettled(w, e, d);
}

// The whole pass in the host's other ways of running the task: the loop on the window thread, the
// connection string answered by message instead of shared memory, no call-tracing export.
struct HostMode {
    const char* name;
    std::vector<std::string> options;
};

void PrintTo(const HostMode& m, std::ostream* os) { *os << m.name; }

class E2eHostModes : public ::testing::TestWithParam<HostMode> {};

TEST_P(E2eHostModes, TheWholePassRunsInEveryHostMode) {
    E2eWorld w;
    const Dates d = WorldDates(w);
    const Expected e = ExpectedMirror(w, d);
    ASSERT_EQ(w.RunHost(2, GetParam().options), 0) << w.Output();
    EXPECT_EQ(w.Lines(), (std::vector<std::string>{kStart, kPass1Start, kPass1End, kPass2Start, kPass2End, kStop}))
        << Show(w.Lines());
    ExpectMirrorHolds(w, e, d);
    ExpectLiquidatedAndSettled(w, e, d);
}

INSTANTIATE_TEST_SUITE_P(Modes, E2eHostModes,
                         ::testing::Values(HostMode{"WindowThreadNoSharedMemory",
                                                    {"--run-on-window-thread", "--no-shared-memory"}},
                                           HostMode{"WorkerNoTraceEntry", {"--no-trace-entry"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(E2ePass, TheCallTraceReachesStderrOnlyWhenAskedFor) {
    E2eWorld w;
    ASSERT_EQ(w.RunHost(1), 0) << w.Output();
    EXPECT_EQ(w.Output().find("[trace]"), std::string::npos) << w.Output();
    const int queriesBefore = w.ServiceCalls("svc_liqdat_qry");
    const int liquidationsBefore = w.ServiceCalls("svc_Elec_dx");
    ASSERT_EQ(w.RunHost(1, {"--trace"}), 0) << w.Output();
    // "[trace] <time> <service> <module>", one line per service call of this run.
    auto traced = [&](const std::string& service) {
        int lines = 0;
        std::istringstream in(w.Output());
        for (std::string l; std::getline(in, l);)
            lines += l.rfind("[trace] ", 0) == 0 && l.find(" " + service + " ") != std::string::npos;
        return lines;
    };
    EXPECT_GT(traced("svc_liqdat_qry"), 0) << w.Output();
    EXPECT_EQ(traced("svc_liqdat_qry"), w.ServiceCalls("svc_liqdat_qry") - queriesBefore) << w.Output();
    EXPECT_EQ(traced("svc_Elec_dx"), w.ServiceCalls("svc_Elec_dx") - liquidationsBefore) << w.Output();
    EXPECT_EQ(traced("svc_Elec_dx"), 1) << w.Output();
}

// ---- a stop request during a pass takes effect after it

// A termination request is SIGTERM on Unix and the host's termination event on Windows.
enum class StopBy { TerminationRequest, StdinLine };

void PrintTo(StopBy by, std::ostream* os) {
    *os << (by == StopBy::TerminationRequest ? "termination request" : "stdin stop");
}

class E2eStop : public ::testing::TestWithParam<StopBy> {};

TEST_P(E2eStop, AStopRequestDuringTheLiquidationEndsAfterItsEndOfPassLine) {
    E2eWorld w;
    // The liquidation call, late in the pass, answers only after a while: the pass is still running
    // when the request arrives. (A stop during the synchronisation ends the pass after the current
    // account: tests/integration/faults/exactly_once_test.cpp.)
    w.World().SetFault("SlowServices", "svc_Elec_dx:3000");
    if (GetParam() == StopBy::TerminationRequest) {
        w.StartHost();
    } else {
        w.StartHostWithInput();
    }
    ASSERT_TRUE(w.WaitForLine(kPass1Start)) << w.Output();
    ASSERT_TRUE(testing::WaitUntil(
        [&] { return w.TaskLog().find("柜台流水清算(目前只支持场外开基)开始") != std::string::npos; },
        std::chrono::seconds(120)))
        << w.Output();
    ASSERT_TRUE(w.Host().Running());
    if (GetParam() == StopBy::TerminationRequest) {
        w.Host().Terminate();
    } else {
        ASSERT_TRUE(w.SendLine("stop"));
    }
    EXPECT_EQ(w.WaitHost(120000), 0) << w.Output();
    EXPECT_EQ(w.Lines(), (std::vector<std::string>{kStart, kPass1Start, kPass1End, kStop})) << Show(w.Lines());
    // The pass ran to its end: liquidation and settlement included.
    EXPECT_EQ(w.ServiceCalls("svc_Elec_dx"), 1);
    Db trade = w.TradeDb();
    EXPECT_EQ(Status(trade, 11), "2");
    EXPECT_EQ(Status(trade, 12), "2");
}

INSTANTIATE_TEST_SUITE_P(Requests, E2eStop, ::testing::Values(StopBy::TerminationRequest, StopBy::StdinLine),
                         [](const auto& info) {
                             return info.param == StopBy::TerminationRequest ? "TerminationRequest" : "StdinStop";
                         });

// ---- the settlement switch

struct SettleSwitch {
    const char* name;
    const char* value;
    bool on;
};

void PrintTo(const SettleSwitch& s, std::ostream* os) { *os << "openfundgtoutsettle=" << s.value; }

class E2eSettleSwitch : public ::testing::TestWithParam<SettleSwitch> {};

TEST_P(E2eSettleSwitch, TheSwitchDecidesWhetherThePassSettles) {
    E2eWorld w;
    w.SetTaskSetting("GTOutSettle", "openfundgtoutsettle", GetParam().value);
    w.World().SetFault("LockedSettlements", "12");  // would show in the end-of-pass line if settlement ran
    const bool on = GetParam().on;
    ASSERT_EQ(RunOnePassThenStop(w,
                                 [&](const std::string& log) {
                                     return on ? SettlementLogged(w, log)
                                               : log.find("CounterDataLiq OutputString22=") != std::string::npos;
                                 }),
              0)
        << w.Output();
    const std::string end = GetParam().on ? kPass1End + "代交割序号：12,调用交收服务失败" : kPass1End;
    EXPECT_EQ(w.Lines(), (std::vector<std::string>{kStart, kPass1Start, end, kStop})) << Show(w.Lines());
    // Liquidation runs either way.
    EXPECT_EQ(w.ServiceCalls("svc_Elec_dx"), 1);
    Db trade = w.TradeDb();
    const long created = trade.Count("SELECT count(*) FROM TPENDSETTLE WHERE VC_ORIGINAL_NO LIKE 'GT%'");
    EXPECT_GT(created, 0);
    const std::string log = w.TaskLog();
    if (GetParam().on) {
        EXPECT_EQ(w.ServiceCalls("svc_SettleMgt"), created + 2);
        EXPECT_EQ(Status(trade, 11), "2");
        EXPECT_NE(log.find("DoOutSettle开始调用交收服务做交收"), std::string::npos);
    } else {
        EXPECT_EQ(w.ServiceCalls("svc_SettleMgt"), 0);
        EXPECT_EQ(trade.Count("SELECT count(*) FROM TPENDSETTLE WHERE C_STATUS = '2' AND L_SERIAL_NO <> 13"), 0);
        EXPECT_EQ(log.find("DoOutSettle"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Values, E2eSettleSwitch,
                         ::testing::Values(SettleSwitch{"Off", "0", false},
                                           SettleSwitch{"OnAsTheDialogSavesIt", "-1", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- secrets

// Places where `secret` stands as a whole number of its own (not inside a longer run of digits).
bool ContainsNumber(const std::string& text, const std::string& secret) {
    for (size_t p = text.find(secret); p != std::string::npos; p = text.find(secret, p + 1)) {
        const bool digitBefore = p > 0 && std::isdigit(static_cast<unsigned char>(text[p - 1]));
        const bool digitAfter =
            p + secret.size() < text.size() && std::isdigit(static_cast<unsigned char>(text[p + secret.size()]));
        if (!digitBefore && !digitAfter) return true;
    }
    return false;
}

// A task-log line without its time and level prefix ("hhmmss.mmm[level][thread]: ").
std::string LogText(const std::string& log) {
    std::string out;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);) {
        const size_t p = l.find("]: ");
        out += (p == std::string::npos ? l : l.substr(p + 3)) + "\n";
    }
    return out;
}

TEST(E2ePass, NoClearCounterPasswordInTheTaskLogOrTheHostOutput) {
    E2eWorld w;
    // A failing account adds the counter's refusal to the log too.
    w.World().SetFault("FailingAccounts", "20000003");
    ASSERT_EQ(RunOnePassThenStop(w, [&](const std::string& log) { return SettlementLogged(w, log); }), 0) << w.Output();
    auto passwords = w.CounterDb().Rows("SELECT capital_account, password FROM accounts");
    ASSERT_GE(passwords.size(), 3u);
    const std::string log = LogText(w.TaskLog());
    const std::string out = w.Output();
    // The requests were logged, their password item masked.
    ASSERT_NE(log.find("<vc_capital_account>20000001</vc_capital_account>"), std::string::npos);
    ASSERT_NE(log.find("调用svc_liqdat_qry查询当日委托流水失败["), std::string::npos);  // the failing account
    size_t items = 0;
    for (size_t p = log.find("<vc_capital_password>"); p != std::string::npos;
         p = log.find("<vc_capital_password>", p + 1)) {
        ++items;
        const size_t b = p + std::string("<vc_capital_password>").size();
        const size_t end = log.find("</vc_capital_password>", b);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(log.substr(b, end - b).find_first_not_of('*'), std::string::npos) << log.substr(b, end - b);
    }
    EXPECT_GE(items, 3u);
    for (const auto& p : passwords) {
        ASSERT_GE(p[1].size(), 6u);
        EXPECT_FALSE(ContainsNumber(log, p[1])) << "password of " << p[0] << " in the task log";
        EXPECT_FALSE(ContainsNumber(out, p[1])) << "password of " << p[0] << " in the host output";
        EXPECT_FALSE(ContainsNumber(w.World().ServerLog(), p[1])) << "password of " << p[0] << " in tradesim.log";
    }
}

}  // namespace
}  // namespace gtquery::e2e
