// Automatic settlement over a real SQLite file: the selection as sent, the request of every row, the
// summary of failed calls and the step numbers of a broken run.
#include "settle/out_settle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <sstream>

#include "common/failure.h"
#include "common/gbk_text.h"
#include "counter/pass_observer.h"
#include "fixtures/fake_env.h"
#include "fixtures/linux_paths.h"
#include "localdb/odbc_connection.h"
#include "platform/os/os.h"
#include "service/kx_package.h"
#include "unit/settle/log_capture.h"

namespace gtquery {
namespace {

using testing::LogCapture;

std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The trading database played by an ODBC connection: the selection runs as sent, with Oracle's nvl
// spelled the SQLite way.
class SqliteSql final : public Sql {
public:
    SqliteSql(const std::string& cs, std::vector<std::string>& trace, const std::string& failOn)
        : trace_(trace), failOn_(failOn) {
        db_.Connect(cs);
    }
    SqlRows Query(const std::string& sql) override {
        Step("Query");
        OdbcRowSet set = db_.Query(ReplaceAll(sql, "nvl(", "ifnull("));
        SqlRows rows{set.columns, set.rows, {}};
        // What the gateway's record store raises for a number column it cannot convert, when it is read.
        for (size_t r = 0; r < rows.rows.size(); ++r)
            for (size_t c = 0; c < rows.columns.size(); ++c)
                if (rows.rows[r][c].AsString() == "Inf")
                    rows.failures[{r, c}] = std::make_exception_ptr(
                        Failure("VarToBuffer Error FieldName:" + rows.columns[c] + "[" + std::to_string(c) +
                                "]Inf|Inf|'Inf' is not a valid floating point value"));
        return rows;
    }
    void Execute(const std::string& sql) override { throw Failure("not for the settlement: " + sql); }
    Variant Value(const std::string& sql) override { throw Failure("not for the settlement: " + sql); }

private:
    void Step(const std::string& what) {
        trace_.push_back(what);
        if (what.rfind(failOn_, 0) == 0 && !failOn_.empty()) throw Failure("gateway says no: " + what);
    }
    OdbcConnection db_;
    std::vector<std::string>& trace_;
    std::string failOn_;
};

// Columns of the pending table. C_SETTLE_DFAULTD_STATUS has to stay last, because SetUp closes the
// column list when it meets that name.
const char* const kColumns[] = {"l_serial_no",
                                "l_fund_id",
                                "l_basecombi_id",
                                "vc_original_no",
                                "l_busin_flag",
                                "en_settle_balance",
                                "l_settle_amount",
                                "c_entrust_direction",
                                "c_cash_enable_change_flag",
                                "c_stock_enable_change_flag",
                                "c_market_no",
                                "C_SETTLE_TYPE",
                                "C_BUSIN_PRO_TYPE",
                                "c_cashsettle_flag",
                                "c_stocksettle_flag",
                                "vc_currency_no",
                                "vc_bind_seat",
                                "vc_stockholder_id",
                                "c_invest_type",
                                "vc_inter_code",
                                "c_stock_type",
                                "l_relate_no",
                                "c_clear_speed",
                                "C_ENABLE_CHANGE_POINT",
                                "l_cash_enable_change_date",
                                "l_settle_frozen_date",
                                "c_busin_class",
                                "l_trade_date",
                                "en_price",
                                "c_status",
                                "en_fee_total",
                                "c_asset_settle_flag",
                                "l_stock_enable_change_date",
                                "vc_confirm_no",
                                "C_SETTLE_PROCESS",
                                "C_SECRSETTLE_PROCESS",
                                "L_SETTLE_DATE",
                                "C_SETTLE_DFAULTD_STATUS"};

class OutSettleTest : public ::testing::Test {
protected:
    // Every test gets its own database file. The process id keeps test processes running side by
    // side apart, and the counter does the same for tests within one process.
    void SetUp() override {
        static std::atomic<int> serial{0};
        const std::string name =
            "gtq_settle_" + std::to_string(os::CurrentProcessId()) + "_" + std::to_string(++serial);
        dir = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directories(dir);
        cs = "DRIVER=SQLite3;Database=" + testing::LinuxPathOf((dir / "trade.db").string()) + ";Timeout=5000";
        db.Connect(cs);
        std::string create = "CREATE TABLE tpendsettle(";
        // The columns get no type, so SQLite stores the literals as they are given. This is what
        // lets a test put the text 'x1' into l_basecombi_id.
        for (const char* c : kColumns)
            create += std::string(c) + (std::string(c) == "C_SETTLE_DFAULTD_STATUS" ? ")" : ",");
        db.Execute(create);
        db.Execute("CREATE TABLE tbusinflag(l_busin_flag INTEGER, c_busin_type VARCHAR(4))");
        // The selection joins on this table, so only rows with business flag 22 or 24 can be
        // found.
        db.Execute("INSERT INTO tbusinflag VALUES(22, 'F')");
        db.Execute("INSERT INTO tbusinflag VALUES(24, 'F')");
    }
    void TearDown() override {
        // Disconnected first, so that this connection no longer holds the database file when its
        // directory is deleted.
        db.Disconnect();
        // With an error code the removal reports a failure instead of throwing, so leftover files
        // do not fail a test.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // A pending row of today that the selection takes; `changes` override columns (SQL literals).
    void AddRow(int serialNo, std::map<std::string, std::string> changes = {}) {
        // Values go into the statement unchanged, so text needs its own quotes: "'2'" is a string,
        // "22" a number. Columns not named here stay NULL unless a test adds them.
        std::map<std::string, std::string> v = {{"l_serial_no", std::to_string(serialNo)},
                                                {"l_fund_id", "501"},
                                                {"l_basecombi_id", "1001"},
                                                {"vc_original_no", "'O" + std::to_string(serialNo) + "'"},
                                                {"l_busin_flag", "22"},
                                                {"en_settle_balance", "1000.5"},
                                                {"l_settle_amount", "300"},
                                                {"c_entrust_direction", "'1'"},
                                                {"c_market_no", "'6'"},
                                                {"C_SETTLE_TYPE", "'1'"},
                                                {"C_BUSIN_PRO_TYPE", "'2'"},
                                                {"c_cashsettle_flag", "'1'"},
                                                {"c_stocksettle_flag", "'0'"},
                                                {"vc_currency_no", "'CNY'"},
                                                {"c_busin_class", "'A'"},
                                                {"l_trade_date", "20240315"},
                                                {"en_price", "1.025"},
                                                {"c_status", "'1'"},
                                                {"L_SETTLE_DATE", "20240315"},
                                                {"C_SETTLE_DFAULTD_STATUS", "NULL"}};
        // Map keys are case-sensitive while SQL column names are not. An override must use the
        // spelling of the defaults, such as "L_SETTLE_DATE"; another spelling would not replace
        // the default but name the column a second time in the INSERT.
        for (auto& [k, val] : changes) v[k] = val;
        // The two spellings of the settle flags name the same columns.
        std::string names, values;
        // Names and values are built in one pass over the map, which keeps both lists in the same
        // order.
        for (auto& [k, val] : v) {
            names += (names.empty() ? "" : ",") + k;
            values += (values.empty() ? "" : ",") + val;
        }
        db.Execute("INSERT INTO tpendsettle(" + names + ") VALUES(" + values + ")");
    }

    // The library's connection name is traced among the statements and may fail.
    struct ScriptedHouse final : testing::FixedInHouse {
        explicit ScriptedHouse(OutSettleTest& t) : t_(t) {
            computer.ComputerName = "HOST1";
            computer.MacAddress = "AA-BB-CC-DD-EE-FF";
            computer.VolumeSerial = "1234-ABCD";
            computer.IpAddress = "10.0.0.9";
            combiAssets = {{1001, 2001}, {1002, 2002}};
        }
        std::string DbName() override {
            t_.trace.push_back("dbName");
            if (t_.failOn == "dbName") throw Failure("library says no: dbName");
            return FixedInHouse::DbName();
        }
        OutSettleTest& t_;
    };
    // Each date text is a call of its own, answered from `dates` in turn.
    struct ScriptedClock final : testing::FixedClock {
        explicit ScriptedClock(OutSettleTest& t) : t_(t) {}
        std::string DateText() override {
            ++t_.dateCalls;
            return t_.dates.empty() ? date : t_.dates.at(size_t(t_.dateCalls - 1) % t_.dates.size());
        }
        OutSettleTest& t_;
    };
    std::string Run() {
        std::string text = "stale";
        Settle(text);
        return text;
    }
    void Settle(std::string& text, OutSettleReport* report = nullptr, IPassObserver* observer = nullptr,
                SettleProgress* progress = nullptr) {
        SqliteSql sql(cs, trace, failOn);
        DoOutSettle(text, sql, settlement, SettleEnv{log, house, clock, progress}, report, observer);
    }
    std::vector<std::string> SentSerials() const {
        std::vector<std::string> r;
        for (const auto& p : requests) {
            std::string s;
            p.GetValue("l_serial_no", s);
            r.push_back(s);
        }
        return r;
    }
    static std::string Selection(const std::string& settleDate, const std::string& tradeDate) {
        return "select a.l_serial_no,a.l_fund_id,a.l_basecombi_id,a.vc_original_no,a.l_busin_flag,a.en_settle_balance, "
               "a.l_settle_amount,a.c_entrust_direction,a.c_cash_enable_change_flag,a.c_stock_enable_change_flag,"
               "a.c_market_no,a.C_SETTLE_TYPE,a.C_BUSIN_PRO_TYPE,a.c_cashsettle_flag,a.c_stocksettle_flag,"
               "a.vc_currency_no,a.vc_bind_seat,a.vc_stockholder_id,a.c_invest_type,a.vc_inter_code,a.c_stock_type,"
               "l_relate_no,c_clear_speed,a.C_ENABLE_CHANGE_POINT,a.l_cash_enable_change_date,o.c_busin_type,"
               "nvl(a.l_settle_frozen_date, 0) l_settle_frozen_date,a.c_busin_class,a.l_trade_date,a.en_price,"
               "a.c_status,a.en_fee_total,a.C_STOCKSETTLE_FLAG,a.C_CASHSETTLE_FLAG,a.c_asset_settle_flag,"
               "a.l_stock_enable_change_date,vc_confirm_no,nvl(C_SETTLE_PROCESS, '!'),nvl(C_SECRSETTLE_PROCESS, "
               "'!')from tpendsettle a, tbusinflag o where a.l_busin_flag = o.l_busin_flag and "
               "(a.c_cashsettle_flag = '1' or a.c_stocksettle_flag = '1')and a.c_status <> '2' and "
               "a.L_SETTLE_DATE = " +
               settleDate + "\r\nand a.l_trade_date =  " + tradeDate +
               "\r\nand nvl(a.C_SETTLE_DFAULTD_STATUS, '0') = '0' and a.C_BUSIN_CLASS ='A' ";
    }

    std::filesystem::path dir;
    std::string cs;
    OdbcConnection db;
    LogCapture log;
    std::vector<std::string> trace;
    std::string failOn;
    std::vector<std::string> dates;
    int dateCalls = 0;
    ScriptedHouse house{*this};
    ScriptedClock clock{*this};
    std::vector<TkxPackage> requests;
    std::vector<std::string> requestTexts;
    std::map<std::string, std::string> failures;  // serial -> reply of a failed call

    // svc_SettleMgt: records every request and fails the serials of `failures` with their reply.
    class Settlement final : public Services {
    public:
        explicit Settlement(OutSettleTest& t) : t_(t) {}
        int32_t Invoke(const std::string& svc, const std::string& req, std::string& reply) override {
            EXPECT_EQ(svc, "svc_SettleMgt");
            t_.requests.push_back(TkxPackage(req));
            t_.requestTexts.push_back(req);
            std::string serial;
            t_.requests.back().GetValue("l_serial_no", serial);
            auto it = t_.failures.find(serial);
            if (it == t_.failures.end()) {
                reply = "<ErrCode>0</ErrCode>";
                return 0;
            }
            reply = it->second;
            return -1;
        }

    private:
        OutSettleTest& t_;
    } settlement{*this};
};

TEST_F(OutSettleTest, NothingPendingLogsOnlyTheStartAndTheSelection) {
    AddRow(1, {{"l_trade_date", "20240314"}});
    EXPECT_EQ(Run(), "");
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(log.lines, (std::vector<std::pair<int, std::string>>{
                             {5, "DoOutSettle开始调用交收服务做交收"},
                             {5, "转换机交收查询Sql:" + Selection("20240315", "20240315")},
                         }));
    EXPECT_EQ(trace, (std::vector<std::string>{"dbName", "Query"}));
}

// Rows 2 to 5 and 7 to 9 each break one condition of the selection. Row 1 has a NULL default
// status, which nvl turns into '0', so it is accepted just like row 6 with an explicit '0'. Row 10
// shows that the stock flag alone is enough.
TEST_F(OutSettleTest, OnlyTodaysOpenClassARowsAreSent) {
    AddRow(1);
    AddRow(2, {{"l_trade_date", "20240314"}});        // another trade date
    AddRow(3, {{"L_SETTLE_DATE", "20240318"}});       // settle date not today
    AddRow(4, {{"c_status", "'2'"}});                 // done
    AddRow(5, {{"C_SETTLE_DFAULTD_STATUS", "'1'"}});  // in default
    AddRow(6, {{"C_SETTLE_DFAULTD_STATUS", "'0'"}});
    AddRow(7, {{"c_busin_class", "'B'"}});      // another business class
    AddRow(8, {{"c_cashsettle_flag", "'0'"}});  // nothing to settle
    AddRow(9, {{"l_busin_flag", "99"}});        // business flag unknown
    AddRow(10, {{"c_stocksettle_flag", "'1'"}, {"c_cashsettle_flag", "'0'"}, {"l_busin_flag", "24"}});
    EXPECT_EQ(Run(), "");
    auto sent = SentSerials();
    // The statement has no ORDER BY, so the order is fixed here before comparing. The serials are
    // strings, which puts "10" before "6".
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"1", "10", "6"}));
}

TEST_F(OutSettleTest, RequestCarriesTheRowAndTheWorkstationInOrder) {
    // Combination 1002 is not the default, so asset 2002 in the request shows that the asset was
    // looked up for this row.
    AddRow(41, {{"l_basecombi_id", "1002"}});
    EXPECT_EQ(Run(), "");
    ASSERT_EQ(requestTexts.size(), 1u);
    // Tag order is part of the comparison. The two settle flags are not sent themselves but appear
    // combined as l_settle_content, and the time, operator and workstation values come from the
    // hooks. IpAddress is supplied by the hook but has no tag in the request.
    EXPECT_EQ(
        requestTexts[0],
        "<l_settle_content>1</l_settle_content><l_serial_no>41</l_serial_no><l_settle_date>20240315</l_settle_date>"
        "<l_time>93005</l_time><l_fund_id>501</l_fund_id><l_asset_id>2002</l_asset_id>"
        "<l_basecombi_id>1002</l_basecombi_id><vc_original_no>O41</vc_original_no><l_busin_flag>22</l_busin_flag>"
        "<en_settle_balance>1000.5</en_settle_balance><l_settle_amount>300</l_settle_amount>"
        "<c_entrust_direction>1</c_entrust_direction><c_market_no>6</c_market_no><C_SETTLE_TYPE>1</C_SETTLE_TYPE>"
        "<C_BUSIN_PRO_TYPE>2</C_BUSIN_PRO_TYPE><vc_currency_no>CNY</vc_currency_no><l_operator_no>1001</l_operator_no>"
        "<vc_computer_name>HOST1</vc_computer_name><vc_mac>AA-BB-CC-DD-EE-FF</vc_mac>"
        "<vc_volserial_no>1234-ABCD</vc_volserial_no><l_trade_date>20240315</l_trade_date><en_price>1.025</en_price>");
    EXPECT_TRUE(log.Has(5, "调用交收服务svc_SettleMgt:" + requestTexts[0]));
    EXPECT_TRUE(log.Has(5, "待交割序号41 调用交收服务svc_SettleMgt成功！"));
}

// The cash flag counts 1 and the stock flag 2, so both together give 3. A flag counts only when it
// is '1': row 4 has stock flag '9' and cash flag '1' and is sent with content 1.
TEST_F(OutSettleTest, SettleContentFollowsTheTwoFlags) {
    AddRow(1, {{"c_stocksettle_flag", "'0'"}, {"c_cashsettle_flag", "'1'"}});
    AddRow(2, {{"c_stocksettle_flag", "'1'"}, {"c_cashsettle_flag", "'0'"}});
    AddRow(3, {{"c_stocksettle_flag", "'1'"}, {"c_cashsettle_flag", "'1'"}});
    AddRow(4, {{"c_stocksettle_flag", "'9'"}, {"c_cashsettle_flag", "'1'"}});
    Run();
    std::map<std::string, std::string> content;
    for (const auto& p : requests) {
        std::string s, c;
        p.GetValue("l_serial_no", s);
        p.GetValue("l_settle_content", c);
        // Collected by serial number, so the row order does not matter.
        content[s] = c;
    }
    EXPECT_EQ(content, (std::map<std::string, std::string>{{"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "1"}}));
}

TEST_F(OutSettleTest, FailedCallsAreListedAndTheRunGoesOn) {
    for (int s : {11, 12, 13, 14}) AddRow(s);
    // A reply containing ORA-00054, Oracle's error for a locked resource, is logged as a fixed
    // "try again later, another operator is working" text. It is recognised even after the leading
    // "ERR ". The other two replies are logged as received, including the one with a different
    // Oracle error.
    failures = {{"11", "ORA-01403: no data"},
                {"12", "ERR ORA-00054: resource busy and acquire with NOWAIT"},
                {"13", "timeout"}};
    // The database returns the rows in its own order; the list follows it.
    std::string text = Run();
    // All four rows are sent although three calls fail: a failed call is noted and the loop moves
    // on.
    EXPECT_EQ(requests.size(), 4u);
    // The expected order is taken from the calls actually made, leaving out serial 14, which
    // succeeded.
    std::vector<std::string> failedOrder;
    for (const auto& s : SentSerials())
        if (failures.count(s)) failedOrder.push_back(s);
    ASSERT_EQ(failedOrder.size(), 3u);
    const std::string expected =
        "代交割序号：" + failedOrder[0] + "," + failedOrder[1] + "," + failedOrder[2] + ",调用交收服务失败";
    EXPECT_EQ(text, expected);
    // The summary returned to the caller is also the last log line, written after the rows have
    // been handled.
    EXPECT_EQ(log.lines.back(), (std::pair<int, std::string>{5, expected}));
    const std::string failedPrefix = "调用交收服务svc_SettleMgt失败，失败原因：";
    EXPECT_TRUE(log.Has(5, "待交割序号11" + failedPrefix + "ORA-01403: no data"));
    EXPECT_TRUE(log.Has(5, "待交割序号12" + failedPrefix + "请稍后再处理，其他操作员正在操作"));
    EXPECT_TRUE(log.Has(5, "待交割序号13" + failedPrefix + "timeout"));
    EXPECT_TRUE(log.Has(5, "待交割序号14 调用交收服务svc_SettleMgt成功！"));
    for (const auto& [level, line] : log.lines) EXPECT_EQ(level, 5) << line;
}

// The observer is told the run begins, asked before every record's call (a no ends the run there:
// nothing more is sent, the summary names the failures so far) and told of every failed call.
class ClosingObserver final : public IPassObserver {
public:
    explicit ClosingObserver(int sendAtMost) : sendAtMost_(sendAtMost) {}
    bool ContinueClosing() override {
        events.push_back("ask");
        return ++asked_ <= sendAtMost_;
    }
    void SettlementBegins() override { events.push_back("begins"); }
    void ClosingCallFailed() override { events.push_back("failed"); }
    std::vector<std::string> events;

private:
    int sendAtMost_;
    int asked_ = 0;
};

TEST_F(OutSettleTest, TheObserverIsAskedBeforeEveryRecordAndEndsTheRun) {
    for (int s : {11, 12, 13, 14}) AddRow(s);
    for (int s : {11, 12, 13, 14}) failures[std::to_string(s)] = "TPETIME";
    struct Case {
        int sendAtMost;
        size_t sent;
        bool endedEarly;
    };
    for (const Case c : {Case{0, 0, true}, Case{2, 2, true}, Case{9, 4, false}}) {
        requests.clear();
        ClosingObserver observer(c.sendAtMost);
        std::string text;
        OutSettleReport report;
        Settle(text, &report, &observer);
        EXPECT_EQ(requests.size(), c.sent);
        EXPECT_EQ(report.handedOver, int32_t(c.sent));
        EXPECT_EQ(report.failed, int32_t(c.sent));
        EXPECT_EQ(report.endedEarly, c.endedEarly);
        EXPECT_EQ(report.error, "");
        std::vector<std::string> expected{"begins"};
        for (size_t i = 0; i < c.sent; ++i) expected.insert(expected.end(), {"ask", "failed"});
        if (c.endedEarly) expected.push_back("ask");
        EXPECT_EQ(observer.events, expected);
        EXPECT_EQ(text.empty(), c.sent == 0) << text;
    }
}

TEST_F(OutSettleTest, ProgressCountsTheRecordsHandedOverOfThoseSelected) {
    for (int s : {11, 12, 13}) AddRow(s);
    failures = {{"12", "timeout"}};
    struct Watch final : SettleProgress {
        explicit Watch(const std::vector<TkxPackage>& requests) : requests_(requests) {}
        void Progress(int32_t done, int32_t total) override {
            // Told after each call: the request of `done` is out already.
            EXPECT_EQ(size_t(done), requests_.size());
            told.emplace_back(done, total);
        }
        const std::vector<TkxPackage>& requests_;
        std::vector<std::pair<int32_t, int32_t>> told;
    } progress(requests);
    std::string text;
    Settle(text, nullptr, nullptr, &progress);
    EXPECT_EQ(progress.told, (std::vector<std::pair<int32_t, int32_t>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));

    // A selection that fails tells nothing: no record was selected.
    progress.told.clear();
    failOn = "Query";
    Settle(text, nullptr, nullptr, &progress);
    EXPECT_TRUE(progress.told.empty());
}

TEST_F(OutSettleTest, DatesComeFromSeparateCalls) {
    // The first date goes into the settle date condition, the second into the trade date condition
    // and the third into the request. Three different values make any reuse or swap visible.
    dates = {"20240315", "20240316", "20240317"};
    // Both dates differ from each other so that the row matches the mixed selection and is still
    // sent.
    AddRow(1, {{"L_SETTLE_DATE", "20240315"}, {"l_trade_date", "20240316"}});
    Run();
    EXPECT_TRUE(log.Has(5, "转换机交收查询Sql:" + Selection("20240315", "20240316")));
    ASSERT_EQ(requests.size(), 1u);
    std::string settleDate;
    requests[0].GetValue("l_settle_date", settleDate);
    // The request carries the third date, 20240317, and not the row's own L_SETTLE_DATE of
    // 20240315.
    EXPECT_EQ(settleDate, "20240317");
}

TEST_F(OutSettleTest, ErrorsEndTheRunWithTheirStepNumber) {
    struct Case {
        std::string failOn;  // query operation that fails
        std::string date;    // what _kxGetStrDate gives
        std::map<std::string, std::string> firstRow;
        bool secondBadRow;
        int step;
        std::string message;
        size_t calls;
    };
    const Case cases[] = {
        {"dbName", "20240315", {}, false, 1, "library says no: dbName", 0},
        {"", "2024315", {}, false, 2, "_kxGetStrDate返回的日期[2024315]不是8位数字", 0},
        {"", "20240315 or 1=1", {}, false, 2, "_kxGetStrDate返回的日期[20240315 or 1=1]不是8位数字", 0},
        {"Query", "20240315", {}, false, 6, "gateway says no: Query", 0},
    };
    for (const Case& c : cases) {
        db.Execute("DELETE FROM tpendsettle");
        log.lines.clear();
        requests.clear();
        trace.clear();
        failOn = c.failOn;
        dates = {c.date};
        AddRow(1, c.firstRow);
        if (c.secondBadRow) AddRow(2, {{"l_basecombi_id", "5555"}});
        EXPECT_EQ(Run(), "") << c.step;
        EXPECT_EQ(requests.size(), c.calls) << c.step;
        EXPECT_EQ(log.lines.back(),
                  (std::pair<int, std::string>{
                      5, "[errorCode=" + std::to_string(c.step) + "]DoOutSettle调用交收服务做交收失败" + c.message}))
            << c.failOn << " " << c.date;
    }
}

// A record whose values cannot be converted or whose combination is missing fails alone: a level-0 line
// names it, the summary lists it with the failed calls, and the records after it are still handed over.
TEST_F(OutSettleTest, ARecordThatCannotBeHandledFailsAloneAndTheRunGoesOn) {
    AddRow(1);
    AddRow(2, {{"l_basecombi_id", "4444"}});
    AddRow(3, {{"l_basecombi_id", "'x1'"}});
    AddRow(4, {{"l_settle_amount", "'Inf'"}});
    AddRow(5);
    AddRow(6);
    failures = {{"5", "down"}};
    const std::string text = Run();
    EXPECT_EQ(Sorted(SentSerials()), (std::vector<std::string>{"1", "5", "6"}));
    const std::string cannot = "无法处理，未调用交收服务svc_SettleMgt，失败原因：";
    EXPECT_TRUE(log.Has(0, "待交割序号2" + cannot + "组合[4444]不存在"));
    EXPECT_TRUE(log.Has(0, "待交割序号3" + cannot + "'x1' is not a valid integer value"));
    EXPECT_TRUE(log.Has(0, "待交割序号4" + cannot +
                               "VarToBuffer Error FieldName:l_settle_amount[6]Inf|Inf|'Inf' is not a valid floating "
                               "point value"));
    for (const auto& [level, line] : log.lines) EXPECT_EQ(line.find("[errorCode="), std::string::npos) << line;
    // The summary follows the database's row order.
    ASSERT_EQ(text.rfind("代交割序号：", 0), 0u) << text;
    const std::string list =
        text.substr(std::string("代交割序号：").size(),
                    text.size() - std::string("代交割序号：").size() - std::string(",调用交收服务失败").size());
    std::vector<std::string> listed;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');) listed.push_back(item);
    EXPECT_EQ(Sorted(listed), (std::vector<std::string>{"2", "3", "4", "5"})) << text;
    EXPECT_EQ(text.substr(text.size() - std::string(",调用交收服务失败").size()), ",调用交收服务失败");
}

// A record whose serial number itself cannot be read is named by its place in the selection.
TEST_F(OutSettleTest, ARecordWithoutAReadableSerialIsNamedByItsPlace) {
    AddRow(1, {{"l_serial_no", "'Inf'"}});
    EXPECT_EQ(Run(), "代交割序号：第1条记录,调用交收服务失败");
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(log.Has(0,
                        "待交割序号第1条记录无法处理，未调用交收服务svc_SettleMgt，失败原因：VarToBuffer Error "
                        "FieldName:l_serial_no[0]Inf|Inf|'Inf' is not a valid floating point value"));
}

}  // namespace
}  // namespace gtquery
