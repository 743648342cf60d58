// One synchronisation pass against a running world: the account list, the counter queries and
// their fallbacks, the import into the three mirror tables, failures and the task log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/convert.h"
#include "counter/counter_data_sync.h"
#include "counter/pass_observer.h"
#include "fixtures/fake_env.h"
#include "fixtures/linux_side.h"
#include "fixtures/sqlite_file.h"
#include "fixtures/test_application.h"
#include "fixtures/wait.h"
#include "fixtures/world_fixture.h"
#include "log/task_log.h"
#include "platform/app/application.h"
#include "platform/os/os.h"
#include "task/wiring.h"

namespace gtquery {
namespace {

using testing::HostExecutableIn;
using testing::SqliteFile;
using testing::TestApplication;
using testing::WorldFixture;

// The home of this process's task log. The process-wide log keeps its day file open until the
// process ends and the system closes it, so the folder goes at the very end, removed by a side that
// can remove a folder with an open file: on Linux this process; on Windows the Linux side, the folder
// being one of the relay's (seen through drive Z:).
#ifdef _WIN32
class ProcessLogHome {
public:
    ProcessLogHome() : dir_(testing::LocalPathOf(testing::LinuxRelay::Instance().Call({"folder"}).at(0))) {}
    ~ProcessLogHome() {
        try {
            testing::LinuxRelay::Instance().Call({"remove", testing::LinuxPathOf(dir_)});
        } catch (const std::exception&) {
            // A leftover folder under the relay's root goes with it.
        }
    }
    ProcessLogHome(const ProcessLogHome&) = delete;
    ProcessLogHome& operator=(const ProcessLogHome&) = delete;
    const std::string& Dir() const { return dir_; }

private:
    std::string dir_;
};
#else
using ProcessLogHome = testing::TempHome;
#endif

// The task log of this test process: one folder for all tests, every level written. The folder is
// new for every process and removed at its end: a reused process id must not find the day file (and
// the pass markers) of an earlier process.
std::string LogFolder() {
    static const std::string folder = [] {
        // Made before the task log, so that it is removed after the log's own end.
        static const ProcessLogHome processHome;
        const std::string dir = std::filesystem::path(processHome.Dir()).string();
        const std::string home = os::IncludeTrailingPathDelimiter(dir);
        const std::string logs = home + "Logs" + os::kPathDelim + "GTQuery" + os::kPathDelim;
        if (!os::ForceDirectories(logs)) throw std::runtime_error("cannot create " + logs);
        if (!os::WriteFile(home + "KxServerInfo.ini", "[WriteLog]\nLogLevel=9\n", 0644))
            throw std::runtime_error("cannot write " + home + "KxServerInfo.ini");
        TestApplication host(HostExecutableIn(dir));
        AdoptApplication(&host);
        CreateTaskLog("GTQuery查询服务", logs, 100.0);
        AdoptApplication(nullptr);
        return logs;
    }();
    return folder;
}

std::string ReadLogFiles() {
    std::string text;
    // The file system holds the log's name in UTF-8: read it past the GBK path layer.
    for (const auto& e : std::filesystem::directory_iterator(LogFolder())) {
        std::ifstream in(e.path(), std::ios::binary);
        text += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
}

// The log lines written between two markers, once the writer has written the closing one.
// A paged pass logs tens of thousands of detail lines, one write each: on a loaded machine the writer
// may need well over half a minute to reach the closing marker.
std::string LogBetween(const std::string& begin, const std::string& end) {
    std::string between = "<log markers not found>";
    testing::WaitUntil(
        [&] {
            std::string text = ReadLogFiles();
            size_t b = text.find(begin), e = text.find(end);
            if (b == std::string::npos || e == std::string::npos || e <= b) return false;
            between = text.substr(b, e - b);
            return true;
        },
        std::chrono::seconds(240), std::chrono::milliseconds(20));
    return between;
}

std::vector<std::string> Lines(const std::string& text, const std::string& containing) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (l.find(containing) != std::string::npos) out.push_back(l);
    return out;
}

std::string Item(const std::string& line, const std::string& name) {
    size_t b = line.find("<" + name + ">");
    if (b == std::string::npos) return "<absent>";
    b += name.size() + 2;
    return line.substr(b, line.find("</" + name + ">", b) - b);
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

struct PassResult {
    int32_t result;
    std::string message;
    std::string log;  // the task log lines of the pass
};

class CounterSyncTest : public ::testing::Test {
protected:
    void StartWorld(std::vector<std::string> args = {}) {
        LogFolder();
        world_ = std::make_unique<WorldFixture>(std::move(args));
        world_->ApplyEnvironment();
        os::SetEnv("GTQUERY_HOME", world_->Folder());
        host_ = std::make_unique<TestApplication>(HostExecutableIn(world_->Folder()));
        AdoptApplication(host_.get());
        trade_ = std::make_unique<SqliteFile>(world_->TradeDbPath());
        counter_ = std::make_unique<SqliteFile>(world_->CounterDbPath());
        today_ = StrToInt(counter_->Value("SELECT today FROM counter_info"));
    }

    void TearDown() override {
        AdoptApplication(nullptr);
        trade_.reset();
        counter_.reset();
        world_.reset();
    }

    PassResult Pass(std::string message = {}, IPassObserver* observer = nullptr) {
        static int passNo = 0;
        const std::string tag = "#" + std::to_string(os::CurrentProcessId()) + "-" + std::to_string(++passNo);
        LogTask(0, "pass begins " + tag);
        PassResult r;
        {
            const std::unique_ptr<Sql> sql = ProductionSql(ProductionTaskEnv());
            TCounterDataSync sync(*sql, ProductionServices(), ProductionTaskEnv().CounterSync(), observer);
            r.result = sync.ImportCounterData(message);
        }
        LogTask(0, "pass ends " + tag);
        r.message = message;
        r.log = LogBetween("pass begins " + tag, "pass ends " + tag);
        return r;
    }

    long Entrusts(const std::string& where = "1=1") {
        return trade_->Count("SELECT count(*) FROM TCOUNTEROPENFUNDENT WHERE " + where);
    }
    long Deals(const std::string& where = "1=1") {
        return trade_->Count("SELECT count(*) FROM TCOUNTEROPENFUNDDEAL WHERE " + where);
    }
    long Shares(const std::string& where = "1=1") {
        return trade_->Count("SELECT count(*) FROM TCOUNTERFUNDSHARE WHERE " + where);
    }

    // The accounts whose request of this kind appears in the log, in order.
    static std::vector<std::string> Requested(const PassResult& r, const std::string& requestLine) {
        std::vector<std::string> accounts;
        for (const auto& l : Lines(r.log, requestLine)) accounts.push_back(Item(l, "vc_capital_account"));
        return accounts;
    }

    std::unique_ptr<WorldFixture> world_;
    std::unique_ptr<TestApplication> host_;
    std::unique_ptr<SqliteFile> trade_, counter_;
    int32_t today_ = 0;
};

const char* kTodayEntrusts = "调用svc_liqdat_qry查询当日委托流水[";
const char* kHistoryEntrusts = "调用svc_liqdat_qry查询历史委托流水[";
const char* kTodayDeals = "调用svc_liqdat_qry查询基金成交流水信息[";
const char* kHistoryDeals = "调用svc_liqdat_qry查询基金历史成交流水信息[";
const char* kShares = "调用svc_liqdat_qry查询基金份额信息[";

TEST_F(CounterSyncTest, PassStoresEveryAccountsFlowsOnceWithTheFallbacks) {
    StartWorld();
    PassResult r = Pass();
    ASSERT_EQ(r.result, 0) << r.message;
    EXPECT_EQ(r.message, "");

    // 20000001 (with a second asset row) and 20000003 trade today; 20000002 only on the day before.
    EXPECT_EQ(Sorted(Requested(r, kTodayEntrusts)),
              (std::vector<std::string>{"20000001", "20000001", "20000002", "20000003"}));
    EXPECT_EQ(Requested(r, kHistoryEntrusts), std::vector<std::string>{"20000002"});
    EXPECT_EQ(Sorted(Requested(r, kTodayDeals)),
              (std::vector<std::string>{"20000001", "20000001", "20000002", "20000003"}));
    EXPECT_EQ(Requested(r, kHistoryDeals), std::vector<std::string>{"20000002"});
    EXPECT_EQ(Requested(r, kShares).size(), 4u);

    for (const auto& l : Lines(r.log, kHistoryEntrusts)) {
        EXPECT_EQ(Item(l, "query_type"), "5");
        EXPECT_EQ(Item(l, "begin_date"), Item(l, "end_date"));
        EXPECT_LT(StrToInt(Item(l, "begin_date")), today_);
    }
    for (const auto& l : Lines(r.log, kTodayDeals)) {
        EXPECT_EQ(Item(l, "query_type"), "6");
        EXPECT_LT(StrToInt(Item(l, "begin_date")), today_);
        EXPECT_EQ(Item(l, "end_date"), std::to_string(today_));
    }
    for (const auto& l : Lines(r.log, kHistoryDeals)) EXPECT_EQ(Item(l, "query_type"), "17");
    for (const auto& l : Lines(r.log, kTodayEntrusts)) {
        EXPECT_EQ(Item(l, "query_type"), "18");
        EXPECT_EQ(Item(l, "position_str"), "");
        EXPECT_EQ(Item(l, "request_num"), "1000");
    }

    // Every counter entrust of the days asked for is stored once (the second asset row adds nothing).
    const long todayEntrusts =
        counter_->Count("SELECT count(*) FROM entrusts WHERE l_date = " + std::to_string(today_));
    const long prevEntrusts = counter_->Count(
        "SELECT count(*) FROM entrusts WHERE capital_account = '20000002' AND l_date = (SELECT max(l_date) FROM entrusts "
        "WHERE capital_account = '20000002' AND l_date < " +
        std::to_string(today_) + ")");
    EXPECT_GT(prevEntrusts, 0);
    EXPECT_EQ(Entrusts(), todayEntrusts + prevEntrusts);
    EXPECT_EQ(trade_->Count("SELECT count(*) FROM (SELECT DISTINCT ENTRUST_NO FROM TCOUNTEROPENFUNDENT)"), Entrusts());
    EXPECT_EQ(Entrusts("FUND_ACCOUNT = '20000002' AND BRANCH_NO = 1002"), prevEntrusts);
    EXPECT_EQ(Entrusts("L_DATE <> " + std::to_string(today_)), 0);

    // An empty business flag is stored as -1; a quote in a fund name arrives unchanged.
    EXPECT_EQ(Entrusts("BUSINESS_FLAG = '-1'"), 1);
    EXPECT_EQ(trade_->Value("SELECT FUND_NAME FROM TCOUNTEROPENFUNDENT WHERE FUND_CODE = '161725' LIMIT 1"),
              "招商中证白酒'A");
    EXPECT_EQ(Entrusts("HOPEDATE <> HOPE_DATE"), 0);
    EXPECT_EQ(Entrusts("CLBZ <> '0'"), 0);

    // Deals: 143 with dividend_way 1 becomes 443, with 0 stays 143; the switch is two rows.
    EXPECT_EQ(Deals("BUSINESS_FLAG = '443'"), 1);
    EXPECT_EQ(Deals("BUSINESS_FLAG = '143'"), 1);
    EXPECT_EQ(Deals("BUSINESS_FLAG = '136'"), 0);
    auto switchRows = trade_->Rows(
        "SELECT BUSINESS_FLAG, FUND_CODE, SHARES, NAV, DELIVER_NO, TRANS_CODE FROM TCOUNTEROPENFUNDDEAL "
        "WHERE BUSINESS_FLAG IN ('137', '138') ORDER BY BUSINESS_FLAG");
    ASSERT_EQ(switchRows.size(), 2u);
    auto source = counter_->Rows(
        "SELECT trans_code, fund_code, switch_balance, shares, switch_nav, nav, deliver_no "
        "FROM deals WHERE business_flag = '136'");
    ASSERT_EQ(source.size(), 1u);
    EXPECT_EQ(switchRows[0][1], source[0][0]);  // 137: the other fund
    EXPECT_EQ(switchRows[1][1], source[0][1]);  // 138: the deal's own fund
    EXPECT_EQ(std::stod(switchRows[0][2]), std::stod(source[0][2]));
    EXPECT_EQ(std::stod(switchRows[1][2]), std::stod(source[0][3]));
    EXPECT_EQ(std::stod(switchRows[0][3]), std::stod(source[0][4]));
    EXPECT_EQ(std::stod(switchRows[1][3]), std::stod(source[0][5]));
    EXPECT_EQ(switchRows[0][4], switchRows[1][4]);
    EXPECT_EQ(switchRows[0][5], switchRows[1][5]);
    // Two deals with blank deliver_no and allotno of the same date, branch, flag and fund: one row.
    EXPECT_EQ(counter_->Count("SELECT count(*) FROM deals WHERE deliver_no = '' AND trim(allotno) = ''"), 2);
    EXPECT_EQ(Deals("FUND_CODE = '000961' AND BUSINESS_FLAG = '122' AND FUND_ACCOUNT = '20000001'"), 1);
    // The settlement date only for the branch whose interface kind is 2.
    EXPECT_GT(Deals("FUND_ACCOUNT = '20000002'"), 0);
    EXPECT_EQ(Deals("FUND_ACCOUNT = '20000002' AND L_SETTLE_DATE = ''"), 0);
    EXPECT_EQ(Deals("FUND_ACCOUNT <> '20000002' AND L_SETTLE_DATE <> ''"), 0);

    // Shares: one row per account and fund of the counter.
    EXPECT_EQ(Shares(),
              counter_->Count("SELECT count(*) FROM (SELECT DISTINCT capital_account, fund_code FROM shares)"));
    EXPECT_EQ(Shares("L_DATE <> " + std::to_string(today_)), 0);
}

TEST_F(CounterSyncTest, SecondPassAndSecondAssetRowStoreNothingNew) {
    StartWorld();
    ASSERT_EQ(Pass().result, 0);
    const long entrusts = Entrusts(), deals = Deals(), shares = Shares();
    ASSERT_GT(entrusts, 0);
    PassResult again = Pass();
    ASSERT_EQ(again.result, 0) << again.message;
    EXPECT_EQ(Entrusts(), entrusts);
    EXPECT_EQ(Deals(), deals);
    EXPECT_EQ(Shares(), shares);
    // Found again under 443, never stored as 143.
    EXPECT_EQ(Deals("BUSINESS_FLAG = '443'"), 1);
    EXPECT_FALSE(Lines(again.log, "CheckInsertGTDeal-count =1").empty());
    EXPECT_TRUE(Lines(again.log, "当日委托流水查询插入sql：").empty());
}

TEST_F(CounterSyncTest, EntrustWithoutAllotmentNumberIsStoredOnce) {
    StartWorld();
    counter_->Exec("UPDATE entrusts SET allotno = '' WHERE capital_account = '20000003'");
    ASSERT_EQ(Pass().result, 0);
    const long stored = Entrusts("FUND_ACCOUNT = '20000003'");
    ASSERT_GT(stored, 0);
    trade_->Exec(
        "UPDATE TCOUNTEROPENFUNDENT SET ALLOTNO = NULL WHERE FUND_ACCOUNT = '20000003'");  // as Oracle keeps ''
    ASSERT_EQ(Pass().result, 0);
    EXPECT_EQ(Entrusts("FUND_ACCOUNT = '20000003'"), stored);
}

TEST_F(CounterSyncTest, RequestLinesNeverShowTheClearPassword) {
    StartWorld();
    PassResult r = Pass();
    ASSERT_EQ(r.result, 0) << r.message;
    auto requests = Lines(r.log, "调用svc_liqdat_qry查询");
    ASSERT_GE(requests.size(), 10u);
    for (const auto& l : requests) {
        if (l.find("<vc_capital_account>") == std::string::npos) continue;
        EXPECT_EQ(Item(l, "vc_capital_password"), "******") << l;
    }
    for (const auto& row : counter_->Rows("SELECT password FROM accounts")) {
        EXPECT_EQ(r.log.find("<vc_capital_password>" + row[0] + "<"), std::string::npos);
        EXPECT_EQ(r.log.find(">" + row[0] + "</vc_capital_password>"), std::string::npos);
    }
    // The counter checked the clear password: every request succeeded.
    EXPECT_TRUE(Lines(r.log, "失败[").empty());
    EXPECT_FALSE(Lines(r.log, "调用svc_liqdat_qry成功,返回=[").empty());
    EXPECT_FALSE(Lines(r.log, "查询到当日委托流水：").empty());
}

// Every request decrypts the account's password before it fetches the terminal information.
TEST_F(CounterSyncTest, ThePasswordIsDecryptedBeforeTheTerminalInformationIsFetched) {
    StartWorld();
    std::vector<char> calls;  // 'D' decryption, 'T' terminal information
    struct Watched final : testing::InHouseWrapper {
        Watched(InHouse& house, std::vector<char>& calls) : InHouseWrapper(house), calls_(calls) {}
        std::string DecryptCounterPassword(const std::string& stored) override {
            calls_.push_back('D');
            return InHouseWrapper::DecryptCounterPassword(stored);
        }
        std::string TerminalInfo() override {
            calls_.push_back('T');
            return InHouseWrapper::TerminalInfo();
        }
        std::vector<char>& calls_;
    } house(ProductionTaskEnv().house, calls);
    const TaskEnv& env = ProductionTaskEnv();
    std::string message;
    {
        const std::unique_ptr<Sql> sql = ProductionSql(env);
        TCounterDataSync sync(*sql, ProductionServices(), CounterSyncEnv{house, env.clock, env.counterSettings});
        EXPECT_EQ(sync.ImportCounterData(message), 0) << message;
    }
    ASSERT_GT(calls.size(), 2u);
    ASSERT_EQ(calls.size() % 2, 0u);
    for (size_t i = 0; i < calls.size(); i += 2) {
        EXPECT_EQ(calls[i], 'D') << i;
        EXPECT_EQ(calls[i + 1], 'T') << i;
    }
}

TEST_F(CounterSyncTest, EmptyAccountListMakesNoRequest) {
    StartWorld();
    trade_->Exec("UPDATE TASSET SET C_ASSET_STATUS = '0'");
    PassResult r = Pass("as passed");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.message, "as passed");
    EXPECT_TRUE(Lines(r.log, "调用svc_liqdat_qry").empty());
    EXPECT_FALSE(Lines(r.log, "系统现初始化日期[" + std::to_string(today_) + "]").empty());
    EXPECT_FALSE(Lines(r.log, "上一交易日[").empty());
    EXPECT_EQ(Entrusts() + Deals() + Shares(), 0);
}

TEST_F(CounterSyncTest, FailedAccountIsListedOnceAndTheOthersGoOn) {
    StartWorld();
    world_->SetFault("FailingAccounts", "20000001");
    PassResult r = Pass();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.message, "调用svc_liqdat_qry查询流水失败的资金帐号：20000001");
    // Both asset rows of the account were tried and failed at their first request.
    auto failures = Lines(r.log, "调用svc_liqdat_qry查询当日委托流水失败[");
    EXPECT_EQ(failures.size(), 2u);
    EXPECT_EQ(Entrusts("FUND_ACCOUNT = '20000001'"), 0);
    EXPECT_GT(Entrusts("FUND_ACCOUNT = '20000003'"), 0);
    EXPECT_GT(Shares("VC_FUND_ACCOUNT = '20000003'"), 0);
    EXPECT_EQ(Sorted(Requested(r, kTodayDeals)), (std::vector<std::string>{"20000002", "20000003"}));
}

TEST_F(CounterSyncTest, AccountListComparesWholeAccounts) {
    StartWorld();
    // Accounts 123 (two asset rows), 4 and 12, all failing: 12 is not taken for part of 123.
    for (auto [from, to] : {std::pair{"20000001", "123"}, {"20000002", "4"}, {"20000003", "12"}}) {
        trade_->Exec("UPDATE TASSET SET VC_CAPITAL_ACCOUNT = '" + std::string(to) + "' WHERE VC_CAPITAL_ACCOUNT = '" +
                     from + "'");
        counter_->Exec("UPDATE accounts SET capital_account = '" + std::string(to) + "' WHERE capital_account = '" +
                       from + "'");
    }
    world_->SetFault("FailingAccounts", "123,4,12");
    PassResult r = Pass();
    EXPECT_EQ(r.result, 0);
    const std::string head = "调用svc_liqdat_qry查询流水失败的资金帐号：";
    ASSERT_EQ(r.message.rfind(head, 0), 0u) << r.message;
    std::vector<std::string> listed;
    std::istringstream in(r.message.substr(head.size()));
    for (std::string a; std::getline(in, a, ',');) listed.push_back(a);
    std::multiset<std::string> got(listed.begin(), listed.end());
    EXPECT_EQ(got, (std::multiset<std::string>{"12", "123", "4"})) << r.message;
    // In the order of their first failure.
    auto firstFailures = Requested(r, "调用svc_liqdat_qry查询当日委托流水[");
    std::vector<std::string> order;
    for (const auto& a : firstFailures)
        if (std::find(order.begin(), order.end(), a) == order.end()) order.push_back(a);
    EXPECT_EQ(listed, order);
}

// A reply that cannot be read is a failed request of its account: never an empty reply (no history
// fallback), and the accounts after it go on.
TEST_F(CounterSyncTest, UnreadableReplyFailsItsAccountAndTheOthersGoOn) {
    struct Case {
        const char* fault;
        const char* line;
    };
    for (const Case c :
         {Case{"MalformedAccounts", "调用svc_liqdat_qry查询当日委托流水失败[应答数据包无法读取：行、列数与实际不符]"},
          Case{"TruncatedAccounts", "调用svc_liqdat_qry查询当日委托流水失败[应答不完整(没有</ret_pack>)："}}) {
        SCOPED_TRACE(c.fault);
        StartWorld();
        world_->SetFault(c.fault, "20000003");
        PassResult r = Pass();
        EXPECT_EQ(r.result, 0) << r.message;
        EXPECT_EQ(r.message, "调用svc_liqdat_qry查询流水失败的资金帐号：20000003") << r.log;
        EXPECT_EQ(Lines(r.log, c.line).size(), 1u) << r.log;
        for (const auto& a : Requested(r, kHistoryEntrusts)) EXPECT_NE(a, "20000003");
        for (const auto& a : Requested(r, kTodayDeals)) EXPECT_NE(a, "20000003");
        EXPECT_EQ(Entrusts("FUND_ACCOUNT = '20000003'") + Deals("FUND_ACCOUNT = '20000003'") +
                      Shares("VC_FUND_ACCOUNT = '20000003'"),
                  0);
        for (const char* other : {"20000001", "20000002"}) {
            EXPECT_GT(Entrusts(std::string("FUND_ACCOUNT = '") + other + "'"), 0) << other;
            EXPECT_GT(Shares(std::string("VC_FUND_ACCOUNT = '") + other + "'"), 0) << other;
        }
        TearDown();
    }
}

TEST_F(CounterSyncTest, SharesAreReplacedAndTheLaterDuplicateRowWins) {
    StartWorld();
    auto addShare = [&](const std::string& current) {
        counter_->Exec(
            "INSERT INTO shares (capital_account, l_date, fund_company, fund_code, status, current_share, "
            "fund_name, charge_type, position_str) VALUES ('20000003', " +
            std::to_string(today_) + ", '77', '777777', '0', '" + current + "', 'O''Neil 基金', 'A', '99999999')");
    };
    addShare("1.00");
    addShare("2.00");
    ASSERT_EQ(Pass().result, 0);
    auto rows = trade_->Rows(
        "SELECT EN_CURRENT_SHARE, VC_FUND_NAME, VC_BRANCH_NO FROM TCOUNTERFUNDSHARE "
        "WHERE VC_FUND_CODE = '777777'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::stod(rows[0][0]), 2.0);
    EXPECT_EQ(rows[0][1], "O'Neil 基金");
    EXPECT_EQ(rows[0][2], "1001");

    // The next pass brings new figures and a new business date; a fund the counter no longer
    // reports keeps its row.
    counter_->Exec("UPDATE shares SET current_share = '3.00' WHERE fund_code = '777777'");
    const std::string other = trade_->Value(
        "SELECT VC_FUND_CODE FROM TCOUNTERFUNDSHARE WHERE VC_FUND_ACCOUNT = '20000003' AND VC_FUND_CODE <> '777777'");
    ASSERT_FALSE(other.empty());
    counter_->Exec("DELETE FROM shares WHERE capital_account = '20000003' AND fund_code = '" + other + "'");
    trade_->Exec("UPDATE TSYSINFO SET L_INIT_DATE = L_INIT_DATE + 1");
    ASSERT_EQ(Pass().result, 0);
    EXPECT_EQ(std::stod(trade_->Value("SELECT EN_CURRENT_SHARE FROM TCOUNTERFUNDSHARE WHERE VC_FUND_CODE = '777777'")),
              3.0);
    EXPECT_EQ(Shares("VC_FUND_CODE = '777777'"), 1);
    EXPECT_EQ(trade_->Value("SELECT L_DATE FROM TCOUNTERFUNDSHARE WHERE VC_FUND_CODE = '777777'"),
              std::to_string(today_ + 1));
    EXPECT_EQ(
        trade_->Value("SELECT L_DATE FROM TCOUNTERFUNDSHARE WHERE VC_FUND_ACCOUNT = '20000003' AND VC_FUND_CODE = '" +
                      other + "'"),
        std::to_string(today_));
}

TEST_F(CounterSyncTest, MissingBusinessDateAbortsThePass) {
    StartWorld();
    trade_->Exec(
        "DROP VIEW DUAL; CREATE VIEW DUAL AS SELECT 'X' AS DUMMY, datetime('now') AS SYSDATE, "
        "L_INIT_DATE AS SF_INIT_DATE FROM TSYSINFO; DELETE FROM TSYSINFO;");
    PassResult r = Pass();
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.message, "导入委托成交流水数据发生异常执行SQL：select sf_init_date from dual 时，记录未找到！");
    EXPECT_TRUE(Lines(r.log, "调用svc_liqdat_qry").empty());
}

// A statement the database refuses as such (here: its table is gone) would be refused for every
// account: the synchronisation ends at the first, with the database's message at level 0, and the
// pass's message names the refused statement. What was stored before stays.
TEST_F(CounterSyncTest, StatementTheDatabaseRefusesAsSuchEndsTheSynchronisation) {
    StartWorld();
    trade_->Exec("DROP TABLE TCOUNTERFUNDSHARE");
    PassResult r = Pass();
    EXPECT_EQ(r.result, -1) << r.message;
    EXPECT_EQ(r.message.rfind("导入委托成交流水数据发生异常 执行sql失败:", 0), 0u) << r.message;
    EXPECT_NE(r.message.find("ORA-00942"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find(" sql: begin\r\n  delete from TCounterFUNDSHARE where VC_BRANCH_NO="), std::string::npos);
    const auto failures = Lines(r.log, "基金份额第1页第1行(position_str=");
    ASSERT_EQ(failures.size(), 1u) << r.log;
    EXPECT_NE(failures[0].find(")入库失败，数据库拒绝执行语句，本次同步结束："), std::string::npos) << failures[0];
    EXPECT_NE(failures[0].find("ORA-00942"), std::string::npos) << failures[0];
    EXPECT_TRUE(Lines(r.log, "调用svc_liqdat_qry查询流水失败的资金帐号").empty());
    // Only the first account row got as far; nothing else was asked of the counter.
    const auto asked = Requested(r, kTodayEntrusts);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(Requested(r, kShares), asked);
    EXPECT_GT(Entrusts("FUND_ACCOUNT = '" + asked[0] + "'"), 0);
    EXPECT_GT(Deals("FUND_ACCOUNT = '" + asked[0] + "'"), 0);
    EXPECT_EQ(Entrusts("FUND_ACCOUNT <> '" + asked[0] + "'"), 0);
}

// The database's refusals told apart: this row's value (or a lock) fails the row's account, the others
// are stored; a refusal of the database as such (no space) ends the synchronisation. Either way the
// account is named as one whose rows could not be stored, not as a failed counter query.
TEST_F(CounterSyncTest, RefusalsOfTheDatabaseAreToldApart) {
    struct Case {
        const char* refusal;
        bool endsThePass;
    };
    const Case cases[] = {
        {"ORA-01438: value larger than specified precision allowed for this column", false},
        {"ORA-12899: value too large for column \"FUND_NAME\" (actual: 80, maximum: 64)", false},
        {"ORA-01426: numeric overflow", false},
        {"ORA-00054: resource busy and acquire with NOWAIT specified or timeout expired", false},
        {"ORA-01653: unable to extend table TCOUNTEROPENFUNDDEAL by 128 in tablespace TRADE", true},
        {"ORA-03113: end-of-file on communication channel", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        StartWorld();
        // The database refuses the deals of one account, whatever the task sent.
        trade_->Exec(std::string("CREATE TRIGGER REFUSE_DEAL BEFORE INSERT ON TCOUNTEROPENFUNDDEAL WHEN "
                                 "NEW.FUND_ACCOUNT = '20000001' BEGIN SELECT RAISE(ABORT, '") +
                     c.refusal + "'); END;");
        PassResult r = Pass();
        const auto refused = Lines(r.log, "资金帐号[20000001]当日成交流水第1页第1行(position_str=");
        // One line per asset row of the account that got as far.
        ASSERT_GE(refused.size(), 1u) << r.log;
        if (c.endsThePass) {
            EXPECT_EQ(refused.size(), 1u) << r.log;
        }
        EXPECT_NE(refused[0].find(c.refusal), std::string::npos) << refused[0];
        EXPECT_TRUE(Lines(r.log, "调用svc_liqdat_qry查询流水失败的资金帐号").empty()) << r.message;
        EXPECT_EQ(Deals("FUND_ACCOUNT = '20000001'"), 0);
        EXPECT_GT(Entrusts("FUND_ACCOUNT = '20000001'"), 0);
        if (c.endsThePass) {
            EXPECT_EQ(r.result, -1);
            EXPECT_EQ(r.message.rfind("导入委托成交流水数据发生异常 执行sql失败:", 0), 0u) << r.message;
            EXPECT_NE(refused[0].find(")入库失败，数据库拒绝执行语句，本次同步结束："), std::string::npos)
                << refused[0];
            EXPECT_TRUE(Requested(r, kShares).empty());
            const auto asked = Requested(r, kTodayEntrusts);
            EXPECT_EQ(std::count(asked.begin(), asked.end(), "20000001"), 1) << r.log;
            EXPECT_EQ(asked.back(), "20000001");
        } else {
            EXPECT_EQ(r.result, 0) << r.message;
            EXPECT_EQ(r.message, "柜台流水入库失败的资金帐号：20000001");
            EXPECT_NE(refused[0].find(")导入失败： 执行sql失败:"), std::string::npos) << refused[0];
            for (const char* other : {"20000002", "20000003"}) {
                EXPECT_GT(Deals(std::string("FUND_ACCOUNT = '") + other + "'"), 0) << other;
                EXPECT_GT(Shares(std::string("VC_FUND_ACCOUNT = '") + other + "'"), 0) << other;
            }
        }
        TearDown();
    }
}

// A counter value that the checks or the database refuse fails its account: a level-0 line names the
// account, the query, the row and what was refused; the rows stored before it and the other accounts'
// rows are stored. (Entrusts and deals come first in the counter's order: position_str '1…'.)
TEST_F(CounterSyncTest, BadCounterValueFailsItsAccountOnly) {
    struct Case {
        const char* table;
        const char* column;
        const char* value;
        const char* query;    // the query name in the line
        const char* refusal;  // what the line carries of the failure
    };
    const Case cases[] = {
        {"entrusts", "entrust_no", "1 or 1=1", "当日委托流水", "CheckInsertGTEnt: ENTRUST_NO 的值 '1 or 1=1' 不是数字"},
        {"entrusts", "entrust_no", "12a", "当日委托流水", "CheckInsertGTEnt: ENTRUST_NO 的值 '12a' 不是数字"},
        {"entrusts", "balance", "NaN", "当日委托流水", "TCOUNTEROPENFUNDENT: balance 的值 'NaN' 不是有效数字"},
        {"entrusts", "shares", "1e309", "当日委托流水", "TCOUNTEROPENFUNDENT: shares 的值 '1e309' 不是有效数字"},
        {"deals", "allotdate", "2024-13-99", "当日成交流水", "CheckInsertGTDeal: ALLOTDATE 的值 '2024-13-99' 不是数字"},
        {"deals", "nav", "inf", "当日成交流水", "TCOUNTEROPENFUNDDEAL: nav 的值 'inf' 不是有效数字"},
        {"deals", "shares", "1e400", "当日成交流水", "TCOUNTEROPENFUNDDEAL: shares 的值 '1e400' 不是有效数字"},
        // The byte the gateway's reply packet ends its rows with (the value's SQL text around it).
        {"deals", "allotno", "B' || char(8) || '1", "当日成交流水", "CheckInsertGTDeal: ALLOTNO 的值含有控制字符0x08"},
        {"entrusts", "fund_name", "F' || char(2) || '1", "当日委托流水",
         "TCOUNTEROPENFUNDENT: fund_name 的值含有控制字符0x02"},
        {"shares", "current_share", "1,234.00", "基金份额",
         "TCounterFUNDSHARE: EN_CURRENT_SHARE 的值 '1,234.00' 不是有效数字"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + "." + c.column + "=" + c.value);
        StartWorld();
        // The account's second row of the table in the counter's order is the bad one.
        std::string where = "capital_account = '20000003'";
        if (std::string(c.table) != "shares") where += " AND l_date = " + std::to_string(today_);
        const std::string second = counter_->Value("SELECT position_str FROM " + std::string(c.table) + " WHERE " +
                                                   where + " ORDER BY position LIMIT 1 OFFSET 1");
        ASSERT_FALSE(second.empty());
        counter_->Exec("UPDATE " + std::string(c.table) + " SET " + c.column + " = '" + c.value + "' WHERE " + where +
                       " AND position_str = '" + second + "'");
        PassResult r = Pass();
        EXPECT_EQ(r.result, 0) << r.message;
        EXPECT_EQ(r.message, "柜台流水入库失败的资金帐号：20000003");
        const auto lines = Lines(
            r.log, std::string("资金帐号[20000003]") + c.query + "第1页第2行(position_str=" + second + ")导入失败：");
        ASSERT_EQ(lines.size(), 1u) << r.log;
        EXPECT_NE(lines[0].find(c.refusal), std::string::npos) << lines[0];
        // The row before it stays stored; the other accounts are whole.
        const long before = std::string(c.table) == "entrusts" ? Entrusts("FUND_ACCOUNT = '20000003'")
                            : std::string(c.table) == "deals"  ? Deals("FUND_ACCOUNT = '20000003'")
                                                               : Shares("VC_FUND_ACCOUNT = '20000003'");
        EXPECT_GE(before, 1);
        for (const char* other : {"20000001", "20000002"}) {
            EXPECT_GT(Deals(std::string("FUND_ACCOUNT = '") + other + "'"), 0) << other;
            EXPECT_GT(Shares(std::string("VC_FUND_ACCOUNT = '") + other + "'"), 0) << other;
        }
        TearDown();
    }
}

// A share row whose new figures the database refuses keeps its stored row.
TEST_F(CounterSyncTest, RefusedShareFiguresKeepTheStoredRow) {
    StartWorld();
    ASSERT_EQ(Pass().result, 0);
    const std::string fund =
        counter_->Value("SELECT fund_code FROM shares WHERE capital_account = '20000003' ORDER BY position LIMIT 1");
    const std::string where = "VC_FUND_ACCOUNT = '20000003' AND VC_FUND_CODE = '" + fund + "'";
    const auto stored = trade_->Rows("SELECT EN_CURRENT_SHARE, L_DATE FROM TCOUNTERFUNDSHARE WHERE " + where);
    ASSERT_EQ(stored.size(), 1u);
    counter_->Exec("UPDATE shares SET current_share = '1,234.00' WHERE capital_account = '20000003' AND fund_code = '" +
                   fund + "'");
    for (int pass = 0; pass < 2; ++pass) {
        PassResult r = Pass();
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.message, "柜台流水入库失败的资金帐号：20000003");
        EXPECT_EQ(trade_->Rows("SELECT EN_CURRENT_SHARE, L_DATE FROM TCOUNTERFUNDSHARE WHERE " + where), stored);
    }
}

// A business date that is no calendar day fails the pass before anything is asked or stored.
TEST_F(CounterSyncTest, ImpossibleBusinessDateFailsThePassNamingIt) {
    for (const char* date : {"20241399", "-1", "20230229", "0", "2024010"}) {
        SCOPED_TRACE(date);
        StartWorld();
        trade_->Exec(std::string("UPDATE TSYSINFO SET L_INIT_DATE = ") + date);
        PassResult r = Pass();
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.message,
                  std::string("导入委托成交流水数据发生异常系统初始化日期sf_init_date[") + date + "]不是有效日期");
        EXPECT_TRUE(Lines(r.log, "调用svc_liqdat_qry").empty());
        EXPECT_EQ(Entrusts() + Deals() + Shares(), 0);
        TearDown();
    }
    StartWorld();
    trade_->Exec("UPDATE TSYSINFO SET L_INIT_DATE = 20240229");  // a leap day is a day
    EXPECT_EQ(Pass().result, 0);
}

TEST_F(CounterSyncTest, ObjectWithoutItsConnectionFailsItsPass) {
    StartWorld();
    world_->StopServer();
    const std::string tag = "#no-server-" + std::to_string(os::CurrentProcessId());
    LogTask(0, "create begins " + tag);
    std::string message;
    int32_t result;
    {
        const std::unique_ptr<Sql> sql = ProductionSql(ProductionTaskEnv());
        TCounterDataSync sync(*sql, ProductionServices(), ProductionTaskEnv().CounterSync());
        LogTask(0, "create ends " + tag);
        result = sync.ImportCounterData(message);
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(message.rfind("导入委托成交流水数据发生异常", 0), 0u) << message;
    EXPECT_GT(message.size(), std::string("导入委托成交流水数据发生异常").size());
    std::string log = LogBetween("create begins " + tag, "create ends " + tag);
    EXPECT_EQ(Lines(log, "TCounterDataSync.Create失败").size(), 1u) << log;
}

// ---- the pass's observer ------------------------------------------------------------------------

// Hears everything; answers false from its N-th question on (-1: never).
struct RecordingObserver : IPassObserver {
    int stopAt = -1;
    int asked = 0;
    int listed = -1;
    std::vector<std::pair<std::string, bool>> accounts;
    std::vector<int32_t> pages;
    std::map<MirrorTable, long> stored;
    bool ContinuePass() override { return stopAt < 0 || ++asked < stopAt; }
    void AccountsListed(int32_t total) override { listed = total; }
    void AccountDone(const std::string& account, bool failed) override { accounts.emplace_back(account, failed); }
    void CounterPage(int32_t rows) override { pages.push_back(rows); }
    void RowStored(MirrorTable table) override { ++stored[table]; }
};

TEST_F(CounterSyncTest, ObserverHearsAccountsPagesAndEveryStoredRow) {
    StartWorld();
    world_->SetFault("FailingAccounts", "20000002");
    RecordingObserver o;
    PassResult r = Pass({}, &o);
    ASSERT_EQ(r.result, 0) << r.message;
    EXPECT_EQ(o.listed, 4);  // four asset rows, 20000001 twice
    ASSERT_EQ(o.accounts.size(), 4u);
    for (const auto& [account, failed] : o.accounts) EXPECT_EQ(failed, account == "20000002") << account;
    // One report per answered request.
    EXPECT_EQ(o.pages.size(), Lines(r.log, "调用svc_liqdat_qry成功,返回=[").size());
    EXPECT_EQ(o.stored[MirrorTable::Entrusts], Entrusts());
    EXPECT_EQ(o.stored[MirrorTable::Deals], Deals());
    // The second asset row of 20000001 replaces its shares again: each replace counts.
    EXPECT_EQ(o.stored[MirrorTable::Shares], long(Lines(r.log, "份额核对查询插入sql：").size()));
    EXPECT_GT(o.stored[MirrorTable::Shares], Shares());
}

// ContinuePass is asked before every counter request but the pass's first and between two rows: once
// it says no, no further request goes and nothing more is stored; the account it cut short did not
// fail, and the next pass takes the rest.
TEST_F(CounterSyncTest, ObserverThatSaysNoEndsThePassWithoutAFailure) {
    StartWorld({"--bulk-flows", "1200"});
    RecordingObserver first;
    first.stopAt = 1;  // no at the first question
    PassResult r = Pass({}, &first);
    EXPECT_EQ(r.result, kImportEndedEarly);
    EXPECT_EQ(r.message.rfind("柜台数据同步提前结束：已处理", 0), 0u) << r.message;
    EXPECT_EQ(first.asked, 1);
    EXPECT_EQ(Lines(r.log, "调用svc_liqdat_qry成功,返回=[").size(), 1u);  // the pass's first request only
    ASSERT_EQ(first.accounts.size(), 1u);
    EXPECT_FALSE(first.accounts[0].second);
    const long stored = Entrusts() + Deals() + Shares();
    EXPECT_LE(stored, 1);  // at most the row before the first question
    EXPECT_EQ(
        first.stored[MirrorTable::Entrusts] + first.stored[MirrorTable::Deals] + first.stored[MirrorTable::Shares],
        stored);

    // Once a full page of the bulk account is answered, the next question ends the pass in that page.
    struct UntilAFullPage : RecordingObserver {
        bool ContinuePass() override {
            ++asked;
            return pages.empty() || pages.back() < 1000;
        }
    } later;
    r = Pass({}, &later);
    EXPECT_EQ(r.result, kImportEndedEarly);
    ASSERT_FALSE(later.pages.empty());
    EXPECT_EQ(later.pages.back(), 1000);
    EXPECT_LT(Entrusts("FUND_ACCOUNT = '28888888'") + Deals("FUND_ACCOUNT = '28888888'"), 2400);
    ASSERT_EQ(Pass().result, 0);
    EXPECT_EQ(Entrusts("FUND_ACCOUNT = '28888888'"), 1200);
    EXPECT_EQ(trade_->Count("SELECT count(DISTINCT ENTRUST_NO) FROM TCOUNTEROPENFUNDENT"), Entrusts());
}

// ---- paging --------------------------------------------------------------------------------------

TEST_F(CounterSyncTest, FullPagesAreFollowedUntilTheShortOne) {
    StartWorld({"--bulk-flows", "2500"});
    PassResult r = Pass();
    ASSERT_EQ(r.result, 0) << r.message;
    const std::string bulk = "FUND_ACCOUNT = '28888888'";
    EXPECT_EQ(Entrusts(bulk), 2500);
    EXPECT_EQ(trade_->Count("SELECT count(DISTINCT ENTRUST_NO) FROM TCOUNTEROPENFUNDENT WHERE " + bulk), 2500);
    EXPECT_EQ(Deals(bulk), 2500);
    EXPECT_EQ(trade_->Count("SELECT count(DISTINCT DELIVER_NO) FROM TCOUNTEROPENFUNDDEAL WHERE " + bulk), 2500);

    // Three requests each: the first as always, then from the last position_str of each full page.
    std::vector<std::string> positions;
    for (const auto& l : Lines(r.log, kTodayEntrusts))
        if (Item(l, "vc_capital_account") == "28888888") positions.push_back(Item(l, "position_str"));
    ASSERT_EQ(positions.size(), 3u);
    EXPECT_EQ(positions[0], "");
    auto nth = [&](int n) {
        return counter_->Value("SELECT position_str FROM entrusts WHERE capital_account = '28888888' AND l_date = " +
                               std::to_string(today_) + " ORDER BY position LIMIT 1 OFFSET " + std::to_string(n - 1));
    };
    EXPECT_EQ(positions[1], nth(1000));
    EXPECT_EQ(positions[2], nth(2000));
    for (const auto& l : Lines(r.log, kTodayEntrusts)) EXPECT_EQ(Item(l, "vc_capital_password"), "******");
    long dealRequests = 0;
    for (const auto& l : Lines(r.log, kTodayDeals)) dealRequests += Item(l, "vc_capital_account") == "28888888";
    EXPECT_EQ(dealRequests, 3);
    // The fallback still looks at the first page only: no history queries for the bulk account.
    for (const auto& l : Lines(r.log, kHistoryEntrusts)) EXPECT_NE(Item(l, "vc_capital_account"), "28888888");
    // Accounts with short replies are asked once per query, as before.
    long smallRequests = 0;
    for (const auto& l : Lines(r.log, kTodayEntrusts)) smallRequests += Item(l, "vc_capital_account") == "20000003";
    EXPECT_EQ(smallRequests, 1);

    ASSERT_EQ(Pass().result, 0);
    EXPECT_EQ(Entrusts(bulk), 2500);
    EXPECT_EQ(Deals(bulk), 2500);
}

TEST_F(CounterSyncTest, CounterThatIgnoresPositionStrStopsAfterItsFirstPage) {
    StartWorld({"--bulk-flows", "2500"});
    world_->SetFault("IgnorePositionStr", "1");
    PassResult r = Pass();
    ASSERT_EQ(r.result, 0) << r.message;
    EXPECT_EQ(Entrusts("FUND_ACCOUNT = '28888888'"), 1000);
    EXPECT_EQ(Deals("FUND_ACCOUNT = '28888888'"), 1000);
    long requests = 0;
    for (const auto& l : Lines(r.log, kTodayEntrusts)) requests += Item(l, "vc_capital_account") == "28888888";
    EXPECT_EQ(requests, 2);  // the second page repeated the first and ended the query
}

}  // namespace
}  // namespace gtquery
