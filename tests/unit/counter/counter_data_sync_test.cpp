// The synchronisation against a fake database and a fake counter: the account list, the five queries
// of an account and their fallbacks, paging, bad values, store failures and an early end.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/failure.h"
#include "counter/counter_data_sync.h"
#include "counter/pass_observer.h"
#include "counter/unpack.h"
#include "fixtures/fake_env.h"
#include "service/kx_package.h"

namespace gtquery {
namespace {

using Cells = std::vector<std::pair<std::string, std::string>>;

// Records every statement ("query: ", "execute: ", "value: " + text) and answers SELECTs from a table
// by the statement's start and every duplicate count with 1 (stored already); a statement that holds
// `failing` fails with `failure`.
class FakeSql final : public Sql {
public:
    SqlRows Query(const std::string& sql) override {
        statements.push_back("query: " + sql);
        for (const auto& [head, rows] : tables)
            if (sql.rfind(head, 0) == 0) return rows;
        return {};
    }
    void Execute(const std::string& sql) override {
        statements.push_back("execute: " + sql);
        if (!failing.empty() && sql.find(failing) != std::string::npos) throw Failure(failure);
    }
    Variant Value(const std::string& sql) override {
        statements.push_back("value: " + sql);
        if (!failing.empty() && sql.find(failing) != std::string::npos) throw Failure(failure);
        return Variant(int32_t(1));
    }
    size_t Count(const std::string& head) const {
        size_t n = 0;
        for (const auto& s : statements) n += s.rfind(head, 0) == 0;
        return n;
    }

    std::map<std::string, SqlRows> tables;
    std::vector<std::string> statements;
    std::string failing, failure;
};

// The counter: records every request as its items and answers through `answer` (empty: no rows).
class FakeCounter final : public Services {
public:
    struct Request {
        std::string account;
        int32_t queryType = 0;
        std::string position;
        int32_t beginDate = 0, endDate = 0;
    };
    int32_t Invoke(const std::string& service, const std::string& request, std::string& reply) override {
        EXPECT_EQ(service, "svc_liqdat_qry");
        TkxPackage p(request);
        Request r;
        p.GetValue("vc_capital_account", r.account);
        p.GetIntValue("query_type", r.queryType);
        p.GetValue("position_str", r.position);
        p.GetIntValue("begin_date", r.beginDate);
        p.GetIntValue("end_date", r.endDate);
        requests.push_back(r);
        if (!answer) {
            reply = Packet({}, 0);
            return 0;
        }
        return answer(r, reply);
    }
    std::vector<int32_t> QueryTypes(const std::string& account) const {
        std::vector<int32_t> types;
        for (const auto& r : requests)
            if (r.account == account) types.push_back(r.queryType);
        return types;
    }
    // A reply packet of `rows` rows of `cells` and a position_str of "P" + the row's number.
    static std::string Packet(const Cells& cells, int rows) {
        std::string t = std::to_string(cells.size() + 1) + kUnpackTerminator + std::to_string(rows) + kUnpackTerminator;
        for (const auto& c : cells) t += c.first + kUnpackTerminator;
        t += std::string("position_str") + kUnpackTerminator;
        for (int r = 1; r <= rows; ++r) {
            for (const auto& c : cells) t += c.second + kUnpackTerminator;
            t += "P" + std::to_string(r) + kUnpackTerminator;
        }
        return t;
    }

    std::function<int32_t(const Request&, std::string&)> answer;
    std::vector<Request> requests;
};

// Pages of entrusts and deals the database knows already (FakeSql counts every row as stored): the
// imports read only their identity columns.
std::string EntrustsPage(int rows) {
    return FakeCounter::Packet({{"business_flag", "022"},
                                {"entrust_status", "8"},
                                {"entrust_no", "5001"},
                                {"allotno", "A01"},
                                {"allotdate", "20240315"}},
                               rows);
}

std::string DealsPage(int rows) {
    return FakeCounter::Packet({{"business_flag", "122"},
                                {"deliver_no", "7001"},
                                {"allotno", "B01"},
                                {"allotdate", "20240315"},
                                {"fund_code", "000001"}},
                               rows);
}

SqlRows Accounts(const std::vector<std::vector<Variant>>& rows) {
    return {{"L_SERIAL_NO", "VC_BRANCH_CODE", "c_outfund_interface", "VC_CAPITAL_ACCOUNT", "VC_CAPITAL_PASSWORD"},
            rows};
}

class CounterDataSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        sql_.tables["select sf_init_date from dual"] = {{"SF_INIT_DATE"}, {{Variant(int32_t(20240315))}}};
        sql_.tables["SELECT B.L_SERIAL_NO"] =
            Accounts({{Variant(int32_t(7)), Variant("0101"), Variant("1"), Variant("A1"), Variant("stored")},
                      {Variant(int32_t(8)), Variant("0102"), Variant("1"), Variant("A2"), Variant("stored")}});
    }
    int32_t Run(std::string& message, IPassObserver* observer = nullptr) {
        house_.computer.MacAddress = "MAC";
        house_.computer.VolumeSerial = "VOL";
        house_.computer.IpAddress = "10.0.0.1";
        settings_.maxPages = maxPages_;
        TCounterDataSync sync(sql_, counter_, CounterSyncEnv{house_, clock_, settings_}, observer);
        return sync.ImportCounterData(message);
    }

    FakeSql sql_;
    FakeCounter counter_;
    int32_t maxPages_ = 1000;
    testing::FixedInHouse house_;
    testing::FixedClock clock_;
    testing::FixedCounterSettings settings_;
};

TEST_F(CounterDataSyncTest, ProbesReadsTheDayListsTheAccountsAndAsksEach) {
    std::string message = "as passed";
    EXPECT_EQ(Run(message), 0);
    EXPECT_EQ(message, "as passed");  // nothing failed
    ASSERT_GE(sql_.statements.size(), 3u);
    EXPECT_EQ(sql_.statements[0], "query: select sysdate from dual ");
    EXPECT_EQ(sql_.statements[1], "query: select sf_init_date from dual");
    EXPECT_EQ(sql_.statements[2].rfind("query: SELECT B.L_SERIAL_NO,B.VC_BRANCH_CODE", 0), 0u);
    // The dates: today's entrusts on the day, the history on the day before, deals across both.
    ASSERT_EQ(counter_.requests.size(), 10u);
    const FakeCounter::Request& today = counter_.requests[0];
    EXPECT_EQ(today.account, "A1");
    EXPECT_EQ(today.beginDate, 20240315);
    EXPECT_EQ(today.endDate, 20240315);
    EXPECT_EQ(counter_.requests[1].beginDate, 20240314);
    EXPECT_EQ(counter_.requests[1].endDate, 20240314);
    EXPECT_EQ(counter_.requests[2].beginDate, 20240314);
    EXPECT_EQ(counter_.requests[2].endDate, 20240315);
}

// A history query follows only a today query whose first page declares no rows.
TEST_F(CounterDataSyncTest, HistoryQueriesFollowOnlyEmptyTodayQueries) {
    struct Case {
        bool todayEntrusts, todayDeals;
        std::vector<int32_t> expected;
    } cases[] = {
        {false, false, {18, 5, 6, 17, 21}},
        {true, false, {18, 6, 17, 21}},
        {false, true, {18, 5, 6, 21}},
        {true, true, {18, 6, 21}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.todayEntrusts << c.todayDeals);
        counter_.requests.clear();
        counter_.answer = [&](const FakeCounter::Request& r, std::string& reply) {
            reply = r.queryType == 18  ? EntrustsPage(c.todayEntrusts ? 1 : 0)
                    : r.queryType == 6 ? DealsPage(c.todayDeals ? 1 : 0)
                                       : FakeCounter::Packet({}, 0);
            return 0;
        };
        std::string message;
        EXPECT_EQ(Run(message), 0) << message;
        EXPECT_EQ(counter_.QueryTypes("A1"), c.expected);
    }
}

TEST_F(CounterDataSyncTest, AFullPageIsFollowedByItsPositionUpToMaxPages) {
    struct Case {
        int32_t maxPages;
        std::vector<std::string> positions;  // of the today entrusts requests of the first account
    } cases[] = {{1000, {"", "P1000"}}, {1, {""}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxPages);
        maxPages_ = c.maxPages;
        counter_.requests.clear();
        counter_.answer = [](const FakeCounter::Request& r, std::string& reply) {
            reply = r.queryType != 18    ? FakeCounter::Packet({}, 0)
                    : r.position.empty() ? EntrustsPage(TCounterDataSync::kRequestNum)
                                         : EntrustsPage(3);
            return 0;
        };
        std::string message;
        EXPECT_EQ(Run(message), 0) << message;
        std::vector<std::string> positions;
        for (const auto& r : counter_.requests)
            if (r.account == "A1" && r.queryType == 18) positions.push_back(r.position);
        EXPECT_EQ(positions, c.positions);
    }
}

// A day the calendar does not have, or an account number that is not one, aborts the pass before any
// counter request of the account; nothing is stored.
TEST_F(CounterDataSyncTest, ABadValueAbortsThePassWithItsText) {
    struct Case {
        SqlRows initDate;
        SqlRows accounts;
        const char* text;
    } cases[] = {
        {{{"SF_INIT_DATE"}, {{Variant(int32_t(20240230))}}},
         sql_.tables["SELECT B.L_SERIAL_NO"],
         "导入委托成交流水数据发生异常系统初始化日期sf_init_date[20240230]不是有效日期"},
        {{{"SF_INIT_DATE"}, {}},
         {},
         "导入委托成交流水数据发生异常执行SQL：select sf_init_date from dual 时，记录未找到！"},
        {sql_.tables["select sf_init_date from dual"],
         Accounts({{Variant("x7"), Variant("0101"), Variant("1"), Variant("A1"), Variant("stored")}}), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "account number");
        sql_.tables["select sf_init_date from dual"] = c.initDate;
        sql_.tables["SELECT B.L_SERIAL_NO"] = c.accounts;
        counter_.requests.clear();
        std::string message;
        EXPECT_EQ(Run(message), -1);
        if (c.text)
            EXPECT_EQ(message, c.text);
        else
            EXPECT_EQ(message.rfind("导入委托成交流水数据发生异常", 0), 0u) << message;
        EXPECT_TRUE(counter_.requests.empty());
        EXPECT_EQ(sql_.Count("execute: "), 0u);
    }
}

// A row the database refuses for its value or a lock fails its account alone; a database that refuses
// statements as such ends the synchronisation at that account.
TEST_F(CounterDataSyncTest, AStoreFailureFailsTheAccountOrEndsThePass) {
    struct Case {
        const char* failure;
        bool secondAccountAsked;
    } cases[] = {{"ORA-00054: resource busy", true},
                 {"ORA-01722: invalid number", true},
                 {"ORA-00942: table or view does not exist", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        counter_.requests.clear();
        sql_.statements.clear();
        sql_.failing = "TCOUNTEROPENFUNDENT";
        sql_.failure = c.failure;
        counter_.answer = [](const FakeCounter::Request& r, std::string& reply) {
            reply = r.queryType == 18 ? EntrustsPage(1) : FakeCounter::Packet({}, 0);
            return 0;
        };
        std::string message;
        const int32_t result = Run(message);
        EXPECT_EQ(!counter_.QueryTypes("A2").empty(), c.secondAccountAsked);
        if (c.secondAccountAsked) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(message, std::string(TCounterDataSync::kStoreFailedAccounts) + "A1,A2");
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(message, std::string("导入委托成交流水数据发生异常") + c.failure);
        }
    }
}

TEST_F(CounterDataSyncTest, AFailedCounterRequestFailsItsAccountAlone) {
    counter_.answer = [](const FakeCounter::Request& r, std::string& reply) {
        if (r.account == "A1") {
            reply = "counter down";
            return -1;
        }
        reply = FakeCounter::Packet({}, 0);
        return 0;
    };
    std::string message;
    EXPECT_EQ(Run(message), 0);
    EXPECT_EQ(message, "调用svc_liqdat_qry查询流水失败的资金帐号：A1");
    EXPECT_EQ(counter_.QueryTypes("A1"), std::vector<int32_t>{18});
    EXPECT_EQ(counter_.QueryTypes("A2"), (std::vector<int32_t>{18, 5, 6, 17, 21}));
}

// An observer that ends the pass after `allowed` answers to ContinuePass.
class StopAfter final : public IPassObserver {
public:
    explicit StopAfter(int allowed) : allowed_(allowed) {}
    bool ContinuePass() override { return allowed_-- > 0; }

private:
    int allowed_;
};

TEST_F(CounterDataSyncTest, AStopEndsTheImportBeforeTheNextRequest) {
    StopAfter stop(0);
    std::string message;
    EXPECT_EQ(Run(message, &stop), kImportEndedEarly);
    // The pass's first request is always made; none follows.
    EXPECT_EQ(counter_.requests.size(), 1u);
    EXPECT_EQ(message, "柜台数据同步提前结束：已处理1/2个帐户");
}

}  // namespace
}  // namespace gtquery
