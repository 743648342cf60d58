// Every counter flow stored exactly once, whatever fails: gtquery-host against a world that loses
// replies, answers late, sends bad values or cut replies, pages without end, is stopped mid-pass or has
// an impossible business date. Each case ends with the row-by-row comparison of counter.db and
// trade.db: every flow once, every pending settlement once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_world.h"
#include "mirror_expectations.h"

namespace gtquery::e2e {
namespace {

const std::string kStart = Info("开始查询柜台数据");
const std::string kStop = Info("主线程已经停止取查询！");

// The host's lines of `passes` passes; `syncFailure` is the synchronisation's message that follows the
// first pass's end line as an error when that pass failed accounts or aborted.
std::vector<std::string> PassLines(int passes, const std::string& syncFailure = "") {
    std::vector<std::string> lines{kStart};
    for (int n = 1; n <= passes; ++n) {
        lines.push_back(Info("第" + std::to_string(n) + "次开始查询柜台数据"));
        lines.push_back(Info("第" + std::to_string(n) + "次查询柜台数据结束"));
        if (n == 1 && !syncFailure.empty()) lines.push_back("[error] 同步柜台数据失败：" + syncFailure);
    }
    lines.push_back(kStop);
    return lines;
}

const std::string kFailedAccounts = "调用svc_liqdat_qry查询流水失败的资金帐号：";
const std::string kStoreFailedAccounts = "柜台流水入库失败的资金帐号：";

// The lines of one pass whose synchronisation ended on an error beginning with `failure`.
void ExpectOnePassEndingWith(const std::vector<std::string>& lines, const std::string& failure) {
    const std::vector<std::string> plain = PassLines(1);
    ASSERT_EQ(lines.size(), plain.size() + 1) << ::testing::PrintToString(lines);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(lines[i], plain[i]);
    EXPECT_EQ(lines[3].rfind("[error] 同步柜台数据失败：" + failure, 0), 0u) << os::GbkToUtf8(lines[3]);
    EXPECT_EQ(lines[4], plain[3]);
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

// History entrust requests of an account in the task log.
size_t HistoryRequestsOf(const std::string& log, const std::string& account) {
    size_t n = 0;
    const std::string line = "调用svc_liqdat_qry查询历史委托流水[";
    for (size_t p = log.find(line); p != std::string::npos; p = log.find(line, p + 1)) {
        const size_t end = log.find('\n', p);
        if (log.substr(p, end - p).find("<vc_capital_account>" + account + "</vc_capital_account>") !=
            std::string::npos)
            ++n;
    }
    return n;
}

// The last pass of a case: no fault left, the task runs one more pass and everything holds.
void RecoverAndCompare(E2eWorld& w, const Expected& e, const Dates& d) {
    ASSERT_EQ(w.RunHost(1), 0) << w.Output();
    EXPECT_EQ(w.Lines(), PassLines(1));
    ExpectExactlyOnce(w, e, d);
}

// ---- 1. a lost or late reply

TEST(E2eExactlyOnce, LostInsertRepliesAreResentWithoutStoringTwice) {
    E2eWorld w;
    const Dates d = WorldDates(w);
    const Expected e = ExpectedMirror(w, d);
    // Every third insert runs and its reply is lost: the gateway's retry sends the same statement again.
    w.World().SetFault("DropInsertReplies", "3");
    ASSERT_EQ(w.RunHost(2), 0) << w.Output();
    EXPECT_EQ(w.Lines(), PassLines(2));
    EXPECT_GE(Occurrences(w.World().ServerLog(), "reply dropped (fault)"), 3u);
    ExpectExactlyOnce(w, e, d);
    w.World().SetFault("DropInsertReplies", "0");
    RecoverAndCompare(w, e, d);
}

// Batched writes: each counter page as one identity read and one block. Every second write's reply is
// lost, so its block is sent twice; the conditional inserts store every flow once, the second pass finds
// everything known. The level-5 task log keeps one line per insert of a block.
TEST(E2eExactlyOnce, BatchedWritesStoreEveryFlowOnceWhenTheirBlocksAreResent) {
    auto args = DefaultInitArgs();
    args.insert(args.end(), {"--bulk-flows", "1200"});  // one account pages: two pages of entrusts and deals
    E2eWorld w(args);
    const Dates d = WorldDates(w);
    const Expected e = ExpectedMirror(w, d);
    const std::string ini = w.World().Path("gtquery.ini");
    const std::string settings = os::ReadFile(ini).value_or("");
    ASSERT_FALSE(settings.empty());
    ASSERT_TRUE(os::WriteFile(ini, settings + "\n[Counter]\nBatchWrites=1\n", 0600));
    ASSERT_TRUE(os::WriteFile(w.World().Path("KxServerInfo.ini"), "[WriteLog]\nLogLevel=5\n"));
    w.World().SetFault("DropInsertReplies", "2");
    ASSERT_EQ(w.RunHost(2), 0) << w.Output();
    EXPECT_EQ(w.Lines(), PassLines(2));
    EXPECT_GE(Occurrences(w.World().ServerLog(), "reply dropped (fault)"), 2u);
    ExpectExactlyOnce(w, e, d);
    const std::string log = w.TaskLog();
    EXPECT_EQ(Occurrences(log, "委托流水查询插入sql：insert into TCOUNTEROPENFUNDENT"), e.entrusts.size());
    EXPECT_EQ(Occurrences(log, "成交流水查询插入sql：insert into TCOUNTEROPENFUNDDEAL"), e.deals.size());
    EXPECT_EQ(Occurrences(log, "CheckInsertGTEnt-sql ="), 0u);  // no per-row checks
    EXPECT_GT(Occurrences(log, "BatchIdentities-sql =select ALLOTDATE"), 0u);
    w.World().SetFault("DropInsertReplies", "0");
    RecoverAndCompare(w, e, d);
}

TEST(E2eExactlyOnce, LateStatementRepliesStoreNothingTwice) {
    E2eWorld w;
    const Dates d = WorldDates(w);
    const Expected e = ExpectedMirror(w, d);
    // Statements answer after 1.5 s, the client waits 1 s: both the call and its retry time out while the
    // server goes on to run them. A database that does not answer refuses every account: the
    // synchronisation ends at the first write; the late writes land anyway.
    w.World().SetFault("SlowServices", "EXECSQL:1500");
    os::SetEnv("KXATMI_BLOCKTIME", "1");
    const int rc = w.RunHost(1);
    os::UnsetEnv("KXATMI_BLOCKTIME");
    ASSERT_EQ(rc, 0) << w.Output();
    ExpectOnePassEndingWith(w.Lines(), "导入委托成交流水数据发生异常 执行sql失败:");
    EXPECT_EQ(Occurrences(w.TaskLog(), "入库失败，数据库拒绝执行语句，本次同步结束："), 1u);
    EXPECT_EQ(w.ServiceCalls("svc_Elec_dx"), 0);
    w.World().SetFault("SlowServices", "");
    // Wait for the late writes: every slowed call has its line in the server log once it ran.
    ASSERT_TRUE(testing::WaitUntil(
        [&] {
            return Occurrences(w.World().ServerLog(), "slowing EXECSQL") ==
                   Occurrences(w.World().ServerLog(), "] EXECSQL request ");
        },
        std::chrono::seconds(60)));
    RecoverAndCompare(w, e, d);
}

// ---- 2. a bad counter value fails its account only

TEST(E2eExactlyOnce, BadCounterValuesFailTheirAccountsAndThePassGoesOn) {
    E2eWorld w;
    const Dates d = WorldDates(w);
    const Expected e = ExpectedMirror(w, d);
    Db counter = w.CounterDb();
    const std::string today = d.today;
    auto first = [&](const std::string& table, const std::string& acct, bool dated) {
        return counter.Value("SELECT position_str FROM " + table + " WHERE capital_account = '" + acct + "'" +
                             (dated ? " AND l_date = " + today : "") + " ORDER BY position LIMIT 1");
    };
    // One bad value per kind of refusal; 20000002 trades only on the day before and stays clean.
    struct Bad {
        std::string table, column, value, account;
        bool dated;
    };
    const std::vector<Bad> bad = {{"entrusts", "balance", "NaN", "20000001", true},
                                  {"deals", "nav", "inf", "20000003", true}};
    std::vector<std::pair<Bad, std::string>> restore;
    for (const auto& b : bad) {
        const std::string pos = first(b.table, b.account, b.dated);
        ASSERT_FALSE(pos.empty()) << b.table;
        const std::string old = counter.Value("SELECT " + b.column + " FROM " + b.table + " WHERE capital_account = '" +
                                              b.account + "' AND position_str = '" + pos + "'");
        counter.Exec("UPDATE " + b.table + " SET " + b.column + " = '" + b.value + "' WHERE capital_account = '" +
                     b.account + "' AND position_str = '" + pos + "'");
        Bad r = b;
        r.value = old;
        restore.emplace_back(r, pos);
    }
    ASSERT_EQ(w.RunHost(1), 0) << w.Output();
    EXPECT_EQ(w.Lines(), PassLines(1, kStoreFailedAccounts + "20000001,20000003"));
    // The liquidation and settlement ran for what was stored.
    EXPECT_EQ(w.ServiceCalls("svc_Elec_dx"), 1);
    const std::string log = w.TaskLog();
    EXPECT_NE(log.find("资金帐号[20000001]当日委托流水第1页第1行(position_str=" + restore[0].second + ")导入失败："),
              std::string::npos);
    EXPECT_NE(log.find("资金帐号[20000003]当日成交流水第1页第1行(position_str=" + restore[1].second + ")导入失败："),
              std::string::npos);
    const size_t listed = log.find(kStoreFailedAccounts);
    ASSERT_NE(listed, std::string::npos);
    const std::string failed = log.substr(listed, log.find('\n', listed) - listed);
    EXPECT_NE(failed.find("20000001"), std::string::npos) << failed;
    EXPECT_NE(failed.find("20000003"), std::string::npos) << failed;
    EXPECT_EQ(failed.find("20000002"), std::string::npos) << failed;
    {
        Db trade = w.TradeDb();
        EXPECT_GT(trade.Count("SELECT count(*) FROM TCOUNTEROPENFUNDDEAL WHERE FUND_ACCOUNT = '20000002'"), 0);
        EXPECT_EQ(trade.Count("SELECT count(*) FROM TCOUNTEROPENFUNDDEAL WHERE CLBZ <> '1'"), 0);
    }
    for (const auto& [b, pos] : restore)
        counter.Exec("UPDATE " + b.table + " SET " + b.column + " = '" + b.value + "' WHERE capital_account = '" +
                     b.account + "' AND position_str = '" + pos + "'");
    RecoverAndCompare(w, e, d);
}

// A deal of 1e400 shares (a database would store infinity, or refuse it) and a deal whose allotment
// number holds 0x08, the byte that ends a row of the gateway's reply packet: each fails its account
// before anything of it is sent, so no pending settlement is made of it, and the settlement hands over
// every record the liquidation made of the rest. Once the counter is mended the next pass stores them.
TEST(E2eExactlyOnce, ValuesNoDatabaseCanHoldOrReturnFailTheirAccountsAndTheRestIsSettled) {
    E2eWorld w;
    const Dates d = WorldDates(w);
    const Expected e = ExpectedMirror(w, d);
    ASSERT_TRUE(os::WriteFile(w.World().Path("KxServerInfo.ini"), "[WriteLog]\nLogLevel=5\n"));
    Db counter = w.CounterDb();
    struct Bad {
        std::string account, column, value;  // value: an SQL expression
    };
    const std::vector<Bad> bad = {{"20000001", "shares", "'1e400'"}, {"20000003", "allotno", "'B' || char(8) || '1'"}};
    std::vector<std::pair<std::string, std::string>> restore;  // position_str, old value
    for (const auto& b : bad) {
        const std::string where = "capital_account = '" + b.account + "' AND l_date = " + d.today;
        const std::string pos =
            counter.Value("SELECT position_str FROM deals WHERE " + where + " ORDER BY position LIMIT 1");
        ASSERT_FALSE(pos.empty()) << b.account;
        const std::string at = where + " AND position_str = '" + pos + "'";
        restore.emplace_back(pos, counter.Value("SELECT " + b.column + " FROM deals WHERE " + at));
        counter.Exec("UPDATE deals SET " + b.column + " = " + b.value + " WHERE " + at);
    }
    const long settledBefore = w.TradeDb().Count("SELECT count(*) " + Selectable(d) + " AND a.C_STATUS = '2'");
    ASSERT_EQ(w.RunHost(1), 0) << w.Output();
    EXPECT_EQ(w.Lines(), PassLines(1, kStoreFailedAccounts + "20000001,20000003"));
    const std::string log = w.TaskLog();
    EXPECT_NE(log.find("资金帐号[20000001]当日成交流水第1页第1行(position_str=" + restore[0].first +
                       ")导入失败：TCOUNTEROPENFUNDDEAL: shares 的值 '1e400' 不是有效数字"),
              std::string::npos);
    EXPECT_NE(log.find("资金帐号[20000003]当日成交流水第1页第1行(position_str=" + restore[1].first +
                       ")导入失败：CheckInsertGTDeal: ALLOTNO 的值含有控制字符0x08"),
              std::string::npos);
    {
        Db trade = w.TradeDb();
        // Nothing of either value reached the database.
        // (NUMBER columns hold their canonical texts: compared as numbers.)
        EXPECT_EQ(
            trade.Count("SELECT count(*) FROM TCOUNTEROPENFUNDDEAL WHERE abs(CAST(SHARES AS DOUBLE PRECISION)) > 1e300 "
                        "OR instr(ALLOTNO, '\x08') > 0"),
            0);
        EXPECT_EQ(
            trade.Count("SELECT count(*) FROM TPENDSETTLE WHERE abs(CAST(L_SETTLE_AMOUNT AS DOUBLE PRECISION)) > 1e300 "
                        "OR instr(VC_CONFIRM_NO, '\x08') > 0"),
            0);
        // The settlement handed over every record the liquidation made, and settled them all.
        EXPECT_GT(trade.Count("SELECT count(*) FROM TPENDSETTLE WHERE VC_ORIGINAL_NO LIKE 'GT%'"), 0);
        EXPECT_EQ(trade.Count("SELECT count(*) " + Selectable(d) + " AND a.C_STATUS <> '2'"), 0);
        EXPECT_EQ(Occurrences(log, " 调用交收服务svc_SettleMgt成功！"),
                  size_t(trade.Count("SELECT count(*) " + Selectable(d) + " AND a.C_STATUS = '2'") - settledBefore));
    }
    EXPECT_EQ(log.find("DoOutSettle调用交收服务做交收失败"), std::string::npos);
    for (size_t i = 0; i < bad.size(); ++i)
        counter.Exec("UPDATE deals SET " + bad[i].column + " = ? WHERE capital_account = '" + bad[i].account +
                         "' AND position_str = '" + restore[i].first + "'",
                     {restore[i].second});
    RecoverAndCompare(w, e, d);
}

// A statement the database refuses as such (here every deal insert: no space left, say) would be
// refused for every account: the synchronisation ends at the first, nothing is liquidated, and the
// next pass, on a mended database, stores everything once.
TEST(E2eExactlyOnce, ADatabaseThatRefusesStatementsEndsTheSynchronisation) {
    E2eWorld w;
    const Dates d = WorldDates(w);
    const Expected e = ExpectedMirror(w, d);
    w.World().SetFault("FailingSql", "insert into TCOUNTEROPENFUNDDEAL");
    ASSERT_EQ(w.RunHost(1), 0) << w.Output();
    ExpectOnePassEndingWith(w.Lines(), "导入委托成交流水数据发生异常 执行sql失败:");
    const std::string log = w.TaskLog();
    const size_t ended = log.find("入库失败，数据库拒绝执行语句，本次同步结束：");
    ASSERT_NE(ended, std::string::npos);
    EXPECT_EQ(log.find("入库失败，数据库拒绝执行语句，本次同步结束：", ended + 1), std::string::npos);
    EXPECT_NE(log.substr(ended, log.find('\n', ended) - ended).find("ORA-00604: error occurred"), std::string::npos);
    EXPECT_EQ(log.find(kFailedAccounts), std::string::npos);
    // One account got as far as its first deal; none was asked for its shares, nothing was liquidated.
    EXPECT_EQ(Occurrences(log, "调用svc_liqdat_qry查询当日委托流水["), 1u);
    EXPECT_EQ(Occurrences(log, "调用svc_liqdat_qry查询基金份额信息["), 0u);
    EXPECT_EQ(w.ServiceCalls("svc_Elec_dx"), 0);
    EXPECT_EQ(w.TradeDb().Count("SELECT count(*) FROM TCOUNTEROPENFUNDDEAL"), 0);
    w.World().SetFault("FailingSql", "");
    RecoverAndCompare(w, e, d);
}

// ---- 3. a cut reply is a failed request, never "no rows"

TEST(E2eExactlyOnce, CutRepliesAndValuesWithANulByteFailTheirRequest) {
    E2eWorld w;
    const Dates d = WorldDates(w);
    const Expected e = ExpectedMirror(w, d);
    w.World().SetFault("TruncatedAccounts", "20000001");
    w.World().SetFault("MalformedAccounts", "20000002");
    Db counter = w.CounterDb();
    const auto names = counter.Rows("SELECT fund_code, fund_name FROM shares WHERE capital_account = '20000003'");
    counter.Exec("UPDATE shares SET fund_name = 'A' || char(0) || 'B' WHERE capital_account = '20000003'");
    ASSERT_EQ(w.RunHost(1), 0) << w.Output();
    EXPECT_EQ(w.Lines(), PassLines(1, kFailedAccounts + "20000001,20000002,20000003"));
    const std::string log = w.TaskLog();
    EXPECT_NE(log.find("调用svc_liqdat_qry查询当日委托流水失败[应答不完整(没有</ret_pack>)："), std::string::npos);
    EXPECT_NE(log.find("应答数据包无法读取：行、列数与实际不符]"), std::string::npos);
    EXPECT_NE(log.find("调用svc_liqdat_qry查询基金份额失败[柜台数据无法发送：shares第1行列fund_name含有NUL或0x01字节]"),
              std::string::npos);
    // A cut reply never sends the account to the history query, as an empty one would.
    EXPECT_EQ(HistoryRequestsOf(log, "20000001"), 0u);
    {
        Db trade = w.TradeDb();
        EXPECT_EQ(
            trade.Count("SELECT count(*) FROM TCOUNTEROPENFUNDENT WHERE FUND_ACCOUNT IN ('20000001', '20000002')"), 0);
        EXPECT_EQ(trade.Count("SELECT count(*) FROM TCOUNTERFUNDSHARE WHERE VC_FUND_ACCOUNT = '20000003'"), 0);
        EXPECT_GT(trade.Count("SELECT count(*) FROM TCOUNTEROPENFUNDDEAL WHERE FUND_ACCOUNT = '20000003'"), 0);
    }
    w.World().SetFault("TruncatedAccounts", "");
    w.World().SetFault("MalformedAccounts", "");
    for (const auto& r : names)
        counter.Exec("UPDATE shares SET fund_name = ? WHERE capital_account = '20000003' AND fund_code = ?",
                     {r[1], r[0]});
    RecoverAndCompare(w, e, d);
}

// ---- 4. paging ends

TEST(E2eExactlyOnce, PagingStopsAtMaxPagesWithALineAndTheNextPassesTakeTheRest) {
    auto args = DefaultInitArgs();
    args.insert(args.end(), {"--bulk-flows", "1200"});
    E2eWorld w(args);
    const Dates d = WorldDates(w);
    const Expected e = ExpectedMirror(w, d);
    const std::string ini = w.World().Path("gtquery.ini");
    const std::string settings = os::ReadFile(ini).value_or("");
    ASSERT_FALSE(settings.empty());
    ASSERT_TRUE(os::WriteFile(ini, settings + "\n[Counter]\nMaxPages=1\n", 0600));
    ASSERT_EQ(w.RunHost(1), 0) << w.Output();
    EXPECT_EQ(w.Lines(), PassLines(1));
    const std::string log = w.TaskLog();
    EXPECT_EQ(Occurrences(log, "资金帐号[28888888]当日委托流水分页查询在第1页停止：已达到每次查询的页数上限MaxPages=1"),
              1u);
    EXPECT_EQ(Occurrences(log, "资金帐号[28888888]当日成交流水分页查询在第1页停止：已达到每次查询的页数上限MaxPages=1"),
              1u);
    EXPECT_EQ(w.TradeDb().Count("SELECT count(*) FROM TCOUNTEROPENFUNDENT WHERE FUND_ACCOUNT = '28888888'"), 1000);

    // A counter that ignores position_str: the second page repeats the first and paging stops, said once.
    ASSERT_TRUE(os::WriteFile(ini, settings, 0600));
    w.World().SetFault("IgnorePositionStr", "1");
    ASSERT_EQ(w.RunHost(1), 0) << w.Output();
    EXPECT_EQ(Occurrences(w.TaskLog(), "资金帐号[28888888]当日委托流水分页查询在第2页停止：柜台未按position_str翻页"),
              1u);
    w.World().SetFault("IgnorePositionStr", "0");
    RecoverAndCompare(w, e, d);
}

// ---- 5. a stop during the synchronisation

// On the window thread the stop message waits in the thread's queue until the pass delivers it.
class E2eStopDuringSync : public ::testing::TestWithParam<bool> {};

TEST_P(E2eStopDuringSync, ClosesThePassWithWhatItImported) {
    auto args = DefaultInitArgs();
    args.insert(args.end(), {"--accounts", "8"});
    E2eWorld w(args);
    const Dates d = WorldDates(w);
    const Expected e = ExpectedMirror(w, d);
    // Counter calls answer slowly: the pass is still in its accounts when the stop arrives.
    w.World().SetFault("SlowServices", "svc_liqdat_qry:200");
    w.StartHost(GetParam() ? std::vector<std::string>{"--run-on-window-thread"} : std::vector<std::string>{});
    ASSERT_TRUE(testing::WaitUntil([&] { return w.TradeDb().Count("SELECT count(*) FROM TCOUNTEROPENFUNDDEAL") > 0; },
                                   std::chrono::seconds(120)))
        << w.Output();
    w.Host().Terminate();
    // The host says at once that it heard the request.
    EXPECT_TRUE(
        testing::WaitUntil([&] { return w.Output().find("gtquery-host: stop requested (signal") != std::string::npos; },
                           std::chrono::seconds(30)))
        << w.Output();
    EXPECT_EQ(w.WaitHost(60000), 0) << w.Output();
    EXPECT_EQ(w.Lines(), PassLines(1));
    const std::string log = w.TaskLog();
    EXPECT_EQ(Occurrences(log, "收到停止请求：柜台数据导入在当前调用后结束"), 1u);
    EXPECT_NE(log.find("CounterDataLiq OutputString=柜台数据同步提前结束：已处理"), std::string::npos);
    // Closed, not cut: what was imported is liquidated and its settlements handed over, and what was
    // stored is the counter's.
    EXPECT_EQ(w.ServiceCalls("svc_Elec_dx"), 1);
    {
        Db trade = w.TradeDb();
        for (const auto& r : Set(trade, kMirrorEntrusts)) EXPECT_EQ(e.entrusts.count(r), 1u) << r[1] << " " << r[2];
        EXPECT_LT(trade.Count("SELECT count(*) FROM TCOUNTEROPENFUNDENT"), long(e.entrusts.size()));
        const long pending = trade.Count("SELECT count(*) FROM TPENDSETTLE WHERE VC_ORIGINAL_NO LIKE 'GT%'");
        EXPECT_GT(pending, 0);
        EXPECT_EQ(trade.Count("SELECT count(*) FROM TPENDSETTLE WHERE VC_ORIGINAL_NO LIKE 'GT%' AND C_STATUS <> '2'"),
                  0);
        EXPECT_GE(w.ServiceCalls("svc_SettleMgt"), pending);  // (the world has pending records of its own)
    }
    w.World().SetFault("SlowServices", "");
    RecoverAndCompare(w, e, d);
}

INSTANTIATE_TEST_SUITE_P(HostThreads, E2eStopDuringSync, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "LoopOnTheWindowThread" : "LoopOnItsOwnThread"; });

// ---- 6. an impossible business date

TEST(E2eExactlyOnce, AnImpossibleBusinessDateStoresNothing) {
    E2eWorld w;
    const Dates d = WorldDates(w);
    const Expected e = ExpectedMirror(w, d);
    const std::string date = w.TradeDb().Value("SELECT L_INIT_DATE FROM TSYSINFO");
    for (const char* bad : {"20241399", "-1"}) {
        w.TradeDb().Exec(std::string("UPDATE TSYSINFO SET L_INIT_DATE = ") + bad);
        ASSERT_EQ(w.RunHost(1), 0) << w.Output();
        EXPECT_EQ(w.Lines(), PassLines(1, std::string("导入委托成交流水数据发生异常系统初始化日期sf_init_date[") + bad +
                                              "]不是有效日期"));
        EXPECT_NE(w.TaskLog().find(std::string("系统初始化日期sf_init_date[") + bad + "]不是有效日期"),
                  std::string::npos);
        EXPECT_EQ(w.ServiceCalls("svc_liqdat_qry"), 0);
        Db trade = w.TradeDb();
        EXPECT_EQ(trade.Count("SELECT count(*) FROM TCOUNTEROPENFUNDENT") +
                      trade.Count("SELECT count(*) FROM TCOUNTEROPENFUNDDEAL") +
                      trade.Count("SELECT count(*) FROM TCOUNTERFUNDSHARE"),
                  0);
    }
    w.TradeDb().Exec("UPDATE TSYSINFO SET L_INIT_DATE = " + date);
    RecoverAndCompare(w, e, d);
}

}  // namespace
}  // namespace gtquery::e2e
