// Liquidation and automatic settlement against a running world: the production environment (gateway
// query, service calls, the in-house stand-ins reading the world's settings), the task log captured.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "fixtures/test_application.h"
#include "fixtures/world_fixture.h"
#include "localdb/odbc_connection.h"
#include "platform/app/application.h"
#include "platform/os/os.h"
#include "service/kx_package.h"
#include "counter/counter_data_sync.h"
#include "settle/counter_data_liq.h"
#include "settle/out_settle.h"
#include "task/wiring.h"
#include "unit/settle/log_capture.h"

namespace gtquery {
namespace {

using testing::HostExecutableIn;
using testing::LogCapture;
using testing::TestApplication;
using testing::WorldFixture;

// Runs liquidation and settlement through their production hooks with only the log sink replaced,
// and judges the outcome from two sides: the captured log, whose request lines are parsed back
// into packages, and the TPENDSETTLE rows read over a separate connection. Each test builds its
// own world, so status changes and faults made by one do not reach the next. The environment and
// the adopted application must be in place before any hook runs.
const std::string kSettleRequest = "调用交收服务svc_SettleMgt:";

class SettleWorldTest : public ::testing::Test {
protected:
    void SetUp() override {
        world = std::make_unique<WorldFixture>();
        world->ApplyEnvironment();
        os::SetEnv("GTQUERY_HOME", world->Folder());
        host = std::make_unique<TestApplication>(HostExecutableIn(world->Folder()));
        AdoptApplication(host.get());
        trade.Connect(world->ConnectionString());
    }
    void TearDown() override {
        // The adopted pointer is raw while the fixture owns the object, so it is withdrawn before
        // host is destroyed.
        AdoptApplication(nullptr);
        trade.Disconnect();
        world.reset();
    }

    std::string Settle(LogCapture& log) {
        const TaskEnv& env = ProductionTaskEnv();
        std::string text = "stale";
        const std::unique_ptr<Sql> sql = ProductionSql(env);
        DoOutSettle(text, *sql, ProductionServices(),
                    SettleEnv{log, env.house, env.clock, nullptr, &env.settleSettings});
        return text;
    }
    // The synchronisation, then its liquidation, as a pass runs them.
    static int32_t SynchroniseAndLiquidate(LogCapture& log, std::string& out) {
        const TaskEnv& env = ProductionTaskEnv();
        const std::unique_ptr<Sql> sql = ProductionSql(env);
        TCounterDataSync sync(*sql, ProductionServices(), env.CounterSync());
        out.clear();
        const int32_t synced = sync.ImportCounterData(out);
        return CounterDataLiq("", out, synced, ProductionServices(), log);
    }
    // serial -> the request sent for it
    static std::map<std::string, TkxPackage> Requests(const LogCapture& log) {
        std::map<std::string, TkxPackage> r;
        for (const auto& [level, line] : log.lines) {
            if (line.rfind(kSettleRequest, 0) != 0) continue;
            TkxPackage p(line.substr(kSettleRequest.size()));
            std::string serial;
            p.GetValue("l_serial_no", serial);
            r.emplace(serial, p);
        }
        return r;
    }
    static std::string Item(const TkxPackage& p, const std::string& name) {
        std::string v = "<absent>";
        p.GetValue(name, v);
        return v;
    }
    std::string Status(int serial) {
        OdbcRowSet s = trade.Query("SELECT C_STATUS FROM TPENDSETTLE WHERE L_SERIAL_NO = " + std::to_string(serial));
        return s.rows.empty() ? "<none>" : s.rows[0][0].AsString();
    }
    int64_t Count(const std::string& sql) { return trade.Query(sql).rows.at(0).at(0).AsInt64(); }
    // The day's pending settlements that the task's selection takes, as an independent statement.
    std::string PendingToday(const std::string& columns) const {
        const std::string today = world->WorldSetting("World", "Date");
        return "SELECT " + columns +
               " FROM TPENDSETTLE a, TBUSINFLAG o WHERE a.L_BUSIN_FLAG = o.L_BUSIN_FLAG AND "
               "(a.C_CASHSETTLE_FLAG = '1' OR a.C_STOCKSETTLE_FLAG = '1') AND a.C_STATUS <> '2' AND "
               "a.L_SETTLE_DATE = " +
               today + " AND a.L_TRADE_DATE = " + today +
               " AND ifnull(a.C_SETTLE_DFAULTD_STATUS, '0') = '0' AND a.C_BUSIN_CLASS = 'A'";
    }
    // Every row of a SELECT as one text, to tell whether a table changed.
    std::string TableText(const std::string& sql) {
        std::string text;
        for (const auto& row : trade.Query(sql).rows) {
            for (const auto& v : row) text += (v.IsNull() ? std::string("<null>") : v.AsString()) + "|";
            text += "\n";
        }
        return text;
    }

    std::unique_ptr<WorldFixture> world;
    std::unique_ptr<TestApplication> host;
    OdbcConnection trade;
};

TEST_F(SettleWorldTest, TodaysPendingRowsAreSettledOnceAndTheOthersLeftAlone) {
    LogCapture log;
    EXPECT_EQ(Settle(log), "");
    auto sent = Requests(log);
    // Of the seeded rows only 11 (cash) and 12 (cash and stock, no default status) qualify.
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_TRUE(sent.count("11") && sent.count("12"));
    // Row 12 settles cash and stock in a single request with content 3, not in two requests.
    EXPECT_EQ(Item(sent.at("11"), "l_settle_content"), "1");
    EXPECT_EQ(Item(sent.at("12"), "l_settle_content"), "3");
    EXPECT_EQ(Item(sent.at("11"), "l_operator_no"), "1001");
    EXPECT_EQ(Item(sent.at("11"), "vc_computer_name"), os::HostName());
    EXPECT_TRUE(log.Has(5, "待交割序号11 调用交收服务svc_SettleMgt成功！"));
    EXPECT_TRUE(log.Has(5, "待交割序号12 调用交收服务svc_SettleMgt成功！"));
    EXPECT_EQ(Status(11), "2");
    EXPECT_EQ(Status(12), "2");
    // Other dates, done rows, other classes and rows in default stay as they were.
    EXPECT_EQ(Status(13), "2");
    EXPECT_EQ(Status(14), "0");
    EXPECT_EQ(Status(15), "0");
    EXPECT_EQ(Status(16), "0");

    LogCapture again;
    EXPECT_EQ(Settle(again), "");
    // With 11 and 12 now at status 2 nothing qualifies, so the run logs its start and its select
    // and stops there.
    ASSERT_EQ(again.lines.size(), 2u);
    EXPECT_EQ(again.lines[0].second, "DoOutSettle开始调用交收服务做交收");
    EXPECT_EQ(again.lines[1].second.rfind("转换机交收查询Sql:select a.l_serial_no,", 0), 0u);
}

TEST_F(SettleWorldTest, LockedRecordsAreListedAndSettledByALaterRun) {
    world->SetFault("LockedSettlements", "11,12");
    LogCapture log;
    std::string summary = Settle(log);
    // A comma follows each failed serial, the last one included. The test leaves the order of the
    // two open.
    const bool order1112 = summary == "代交割序号：11,12,调用交收服务失败";
    EXPECT_TRUE(order1112 || summary == "代交割序号：12,11,调用交收服务失败") << summary;
    const std::string wording = "调用交收服务svc_SettleMgt失败，失败原因：请稍后再处理，其他操作员正在操作";
    EXPECT_TRUE(log.Has(5, "待交割序号11" + wording));
    EXPECT_TRUE(log.Has(5, "待交割序号12" + wording));
    // A refused row keeps its status, which is what lets the later run pick it up again.
    EXPECT_EQ(Status(11), "0");

    world->SetFault("LockedSettlements", "");
    LogCapture later;
    EXPECT_EQ(Settle(later), "");
    EXPECT_EQ(Requests(later).size(), 2u);
    EXPECT_EQ(Status(11), "2");
}

// A pending record the task cannot handle — a combination number beyond what the task reads as an
// integer (a NUMBER(10) holds it), a combination that does not exist — fails alone: named at level 0 and
// in the summary, left pending, and every other record is still settled.
TEST_F(SettleWorldTest, ARecordThatCannotBeHandledFailsAloneAndTheOthersAreSettled) {
    const std::pair<int, std::string> bad[] = {{21, "L_BASECOMBI_ID = 9999999999"}, {22, "L_BASECOMBI_ID = 987654"}};
    for (const auto& [serial, change] : bad) {
        trade.Execute("CREATE TEMP TABLE copied AS SELECT * FROM TPENDSETTLE WHERE L_SERIAL_NO = 11");
        trade.Execute("UPDATE copied SET L_SERIAL_NO = " + std::to_string(serial) + ", " + change);
        trade.Execute("INSERT INTO TPENDSETTLE SELECT * FROM copied");
        trade.Execute("DROP TABLE copied");
    }
    LogCapture log;
    const std::string summary = Settle(log);
    auto sent = Requests(log);
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent.count("11") && sent.count("12"));
    EXPECT_EQ(Status(11), "2");
    EXPECT_EQ(Status(12), "2");
    EXPECT_NE(Status(21), "2");
    EXPECT_NE(Status(22), "2");
    EXPECT_TRUE(summary == "代交割序号：21,22,调用交收服务失败" || summary == "代交割序号：22,21,调用交收服务失败")
        << summary;
    int level0 = 0;
    for (const auto& [level, line] : log.lines) {
        EXPECT_EQ(line.find("[errorCode="), std::string::npos) << line;
        if (level != 0) continue;
        ++level0;
        const bool amount = line.rfind("待交割序号21无法处理，未调用交收服务svc_SettleMgt，失败原因：", 0) == 0 &&
                            line.find("9999999999") != std::string::npos;
        const bool combi = line == "待交割序号22无法处理，未调用交收服务svc_SettleMgt，失败原因：组合[987654]不存在";
        EXPECT_TRUE(amount || combi) << line;
    }
    EXPECT_EQ(level0, 2);
}

TEST_F(SettleWorldTest, GatewayErrorWhileOpeningEndsTheRunAtStep6) {
    world->StopServer();
    LogCapture log;
    // The summary lists refused serials only, so it is empty here although the run failed; the
    // failure shows in the log alone.
    EXPECT_EQ(Settle(log), "");
    EXPECT_TRUE(Requests(log).empty());
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.back().second.rfind("[errorCode=6]DoOutSettle调用交收服务做交收失败", 0), 0u)
        << log.lines.back().second;
}

TEST_F(SettleWorldTest, WholePassImportsLiquidatesAndSettles) {
    LogCapture liq;
    std::string out;
    EXPECT_EQ(SynchroniseAndLiquidate(liq, out), 0) << out;
    EXPECT_EQ(liq.At(0), (std::vector<std::string>{"柜台流水清算(目前只支持场外开基)开始......",
                                                   "柜台流水清算(目前只支持场外开基)结束......"}));
    const std::string pendingToday = PendingToday("count(*)");
    const int64_t pending = Count(pendingToday);
    EXPECT_GT(pending, 2);  // the liquidation added rows to the seeded ones

    LogCapture settle;
    EXPECT_EQ(Settle(settle), "");
    EXPECT_EQ(int64_t(Requests(settle).size()), pending);
    EXPECT_EQ(Count(pendingToday), 0);

    // A second pass finds nothing new to liquidate and nothing left to settle.
    LogCapture liq2, settle2;
    EXPECT_EQ(SynchroniseAndLiquidate(liq2, out), 0) << out;
    EXPECT_EQ(Settle(settle2), "");
    EXPECT_TRUE(Requests(settle2).empty());
}

// Four settlement calls out at once ([Settle] InFlight=4 of the task's settings file) settle exactly
// what one call after another does. With every pending record locked, nothing changes, and both runs
// write the same lines (the same records in the same order, the same requests) and the same summary;
// once the locks are gone the four-at-a-time run settles every pending record of the day once.
TEST_F(SettleWorldTest, FourCallsInFlightSettleExactlyWhatSerialSettles) {
    // The day's pending records: the liquidation of the world's counter flow adds them.
    LogCapture liq;
    std::string out;
    ASSERT_EQ(SynchroniseAndLiquidate(liq, out), 0) << out;
    // The request's time is the library's: fixed, so that two runs send the same texts.
    world->SetFileSetting("q7pubfunc.ini", "Clock", "Now", "93000");
    const std::string pendingSql = PendingToday("a.L_SERIAL_NO");
    const auto byNumber = [](std::vector<std::string> serials) {
        std::sort(serials.begin(), serials.end(),
                  [](const std::string& a, const std::string& b) { return std::stoll(a) < std::stoll(b); });
        return serials;
    };
    std::vector<std::string> pending;
    for (const auto& row : trade.Query(pendingSql).rows) pending.push_back(row.at(0).AsString());
    pending = byNumber(pending);
    ASSERT_GT(pending.size(), 8u);  // more records than slots, so the slots are reused
    const std::string before = TableText("SELECT * FROM TPENDSETTLE ORDER BY L_SERIAL_NO");
    std::string all;
    for (const auto& s : pending) all += (all.empty() ? "" : ",") + s;
    world->SetFault("LockedSettlements", all);

    LogCapture serial, inFlight;
    const std::string serialSummary = Settle(serial);
    world->SetFileSetting("gtquery.ini", "Settle", "InFlight", "4");
    const std::string inFlightSummary = Settle(inFlight);
    EXPECT_EQ(inFlightSummary, serialSummary);
    EXPECT_EQ(inFlight.lines, serial.lines);
    EXPECT_EQ(TableText("SELECT * FROM TPENDSETTLE ORDER BY L_SERIAL_NO"), before);
    // Every pending record is listed once, in the order of the requests (the selection's).
    std::vector<std::string> sentInOrder;
    for (const auto& [level, line] : inFlight.lines) {
        if (line.rfind(kSettleRequest, 0) != 0) continue;
        std::string s;
        TkxPackage(line.substr(kSettleRequest.size())).GetValue("l_serial_no", s);
        sentInOrder.push_back(s);
    }
    std::string listed;
    for (const auto& s : sentInOrder) listed += (listed.empty() ? "" : ",") + s;
    EXPECT_EQ(inFlightSummary, "代交割序号：" + listed + ",调用交收服务失败");
    EXPECT_EQ(byNumber(sentInOrder), pending);

    // The locks gone: four at a time, every pending record is settled, each by one call.
    world->SetFault("LockedSettlements", "");
    LogCapture settle;
    EXPECT_EQ(Settle(settle), "");
    auto sent = Requests(settle);
    std::vector<std::string> settled;
    for (const auto& [s, p] : sent) settled.push_back(s);
    EXPECT_EQ(byNumber(settled), pending);
    size_t requests = 0;
    for (const auto& [level, line] : settle.lines) requests += line.rfind(kSettleRequest, 0) == 0;
    EXPECT_EQ(requests, pending.size());
    for (const auto& s : pending) EXPECT_EQ(Status(std::stoi(s)), "2") << s;
    EXPECT_TRUE(trade.Query(pendingSql).rows.empty());

    // The runs above read the key: one it refuses ends the run before the selection, naming it.
    world->SetFileSetting("gtquery.ini", "Settle", "InFlight", "0");
    LogCapture refused;
    EXPECT_EQ(Settle(refused), "");
    ASSERT_EQ(refused.lines.size(), 2u);
    EXPECT_EQ(refused.lines[1].second.rfind("[errorCode=2]DoOutSettle调用交收服务做交收失败", 0), 0u);
    EXPECT_NE(refused.lines[1].second.find("[Settle] InFlight=0"), std::string::npos) << refused.lines[1].second;
}

}  // namespace
}  // namespace gtquery
