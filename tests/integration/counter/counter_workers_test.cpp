// Accounts synchronised side by side against a running world: four workers store exactly the rows a
// serial pass stores, each once, and a second pass with them stores nothing new.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "counter/counter_data_sync.h"
#include "counter/pass_observer.h"
#include "fixtures/sqlite_file.h"
#include "fixtures/test_application.h"
#include "fixtures/world_fixture.h"
#include "platform/app/application.h"
#include "platform/os/os.h"
#include "task/wiring.h"

namespace gtquery {
namespace {

using testing::HostExecutableIn;
using testing::SqliteFile;
using testing::TestApplication;
using testing::WorldFixture;

const char* const kMirrorTables[] = {"TCOUNTEROPENFUNDENT", "TCOUNTEROPENFUNDDEAL", "TCOUNTERFUNDSHARE"};

// The first row in which two sorted tables differ, and their sizes ("" when they are the same).
std::string Difference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const auto [x, y] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (x == a.end() && y == b.end()) return "";
    return std::to_string(a.size()) + " rows against " + std::to_string(b.size()) + ", first differing:\n" +
           (x == a.end() ? "<none>" : *x) + "\n" + (y == b.end() ? "<none>" : *y);
}

// What the pass reported: the accounts done (in list order, by the pool's lock) and whether any page
// was answered on the pass's own thread.
class CountingObserver final : public IPassObserver {
public:
    void AccountDone(const std::string& account, bool failed) override {
        done.push_back(account);
        if (failed) failedAccounts.push_back(account);
    }
    void CounterPage(int32_t) override {
        if (std::this_thread::get_id() == passThread) pageOnThePassThread = true;
    }
    const std::thread::id passThread = std::this_thread::get_id();
    std::atomic<bool> pageOnThePassThread{false};
    std::vector<std::string> done, failedAccounts;
};

class CounterWorkersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Several accounts, one of them with full pages, so that the workers' accounts end in an order
        // of their own.
        world_ = std::make_unique<WorldFixture>(std::vector<std::string>{"--accounts", "9", "--bulk-flows", "1500"});
        world_->ApplyEnvironment();
        os::SetEnv("GTQUERY_HOME", world_->Folder());
        host_ = std::make_unique<TestApplication>(HostExecutableIn(world_->Folder()));
        AdoptApplication(host_.get());
        trade_ = std::make_unique<SqliteFile>(world_->TradeDbPath());
        settings_ = os::ReadFile(world_->Path("gtquery.ini")).value_or("");
        ASSERT_FALSE(settings_.empty());
    }
    void TearDown() override {
        AdoptApplication(nullptr);
        trade_.reset();
        world_.reset();
    }

    void SetWorkers(int workers) {
        ASSERT_TRUE(os::WriteFile(world_->Path("gtquery.ini"),
                                  settings_ + "\n[Counter]\nWorkers=" + std::to_string(workers) + "\n", 0600));
    }
    int32_t Pass(std::string& message, IPassObserver* observer = nullptr) {
        const std::unique_ptr<Sql> sql = ProductionSql(ProductionTaskEnv());
        TCounterDataSync sync(*sql, ProductionServices(), ProductionTaskEnv().CounterSync(), observer);
        return sync.ImportCounterData(message);
    }
    // Every row of the mirror tables as text, sorted, without the time of day a row was stored at. A
    // deal without a deliver number is checked by its date, branch, flag and fund alone, so it is not
    // stored when another account's deal of that kind came first: which accounts come first differs
    // with workers (as it does in a serial pass with the list in another order). Those deals are
    // listed apart, as "deals without deliver number".
    std::map<std::string, std::vector<std::string>> Mirror() {
        std::map<std::string, std::vector<std::string>> tables;
        const std::string noDeliverNo = "TRIM(COALESCE(DELIVER_NO, '')) = ''";
        const std::pair<std::string, std::string> parts[] = {
            {"TCOUNTEROPENFUNDENT", "TCOUNTEROPENFUNDENT"},
            {"TCOUNTEROPENFUNDDEAL", "TCOUNTEROPENFUNDDEAL WHERE NOT (" + noDeliverNo + ")"},
            {"deals without deliver number", "TCOUNTEROPENFUNDDEAL WHERE " + noDeliverNo},
            {"TCOUNTERFUNDSHARE", "TCOUNTERFUNDSHARE"}};
        for (const auto& [name, from] : parts) {
            const std::string table = from.substr(0, from.find(' '));
            std::string columns;
            for (const auto& c : trade_->Rows("SELECT name FROM pragma_table_info('" + table + "')"))
                if (c.at(0) != "L_TIME") columns += (columns.empty() ? "" : ",") + c.at(0);
            std::vector<std::string>& rows = tables[name];
            for (const auto& r : trade_->Rows("SELECT " + columns + " FROM " + from)) {
                std::string line;
                for (const auto& v : r) line += v + "|";
                rows.push_back(line);
            }
            std::sort(rows.begin(), rows.end());
        }
        return tables;
    }

    std::unique_ptr<WorldFixture> world_;
    std::unique_ptr<TestApplication> host_;
    std::unique_ptr<SqliteFile> trade_;
    std::string settings_;
};

TEST_F(CounterWorkersTest, FourWorkersStoreExactlyWhatASerialPassStores) {
    std::string message;
    CountingObserver serialObserver;
    ASSERT_EQ(Pass(message, &serialObserver), 0) << message;
    EXPECT_TRUE(serialObserver.pageOnThePassThread.load());
    ASSERT_GT(serialObserver.done.size(), 4u);
    const auto serial = Mirror();
    ASSERT_GT(serial.at("TCOUNTEROPENFUNDENT").size(), 1500u);
    ASSERT_GT(serial.at("TCOUNTEROPENFUNDDEAL").size(), 1500u);
    ASSERT_FALSE(serial.at("TCOUNTERFUNDSHARE").empty());
    for (const char* table : kMirrorTables) trade_->Exec(std::string("DELETE FROM ") + table);

    SetWorkers(4);
    CountingObserver observer;
    ASSERT_EQ(Pass(message, &observer), 0) << message;
    EXPECT_EQ(message, "");
    const auto parallel = Mirror();
    for (const char* table : kMirrorTables) {
        SCOPED_TRACE(table);
        // The same rows, none twice (the sorted lists would differ by the repeat).
        EXPECT_EQ(Difference(parallel.at(table), serial.at(table)), "");
    }
    EXPECT_TRUE(observer.failedAccounts.empty());
    EXPECT_EQ(observer.done, serialObserver.done);      // the accounts in list order
    EXPECT_FALSE(observer.pageOnThePassThread.load());  // the workers asked the counter

    // The next pass with the workers finds everything stored.
    ASSERT_EQ(Pass(message), 0) << message;
    const auto again = Mirror();
    for (const auto& [name, rows] : again) EXPECT_EQ(Difference(rows, parallel.at(name)), "") << name;
}

// A settings value out of its range fails the pass by its name before any account is asked.
TEST_F(CounterWorkersTest, AWorkersValueOutOfRangeFailsThePassNamingIt) {
    SetWorkers(33);
    std::string message;
    EXPECT_EQ(Pass(message), -1);
    EXPECT_NE(message.find("Workers=33"), std::string::npos) << message;
    EXPECT_EQ(Mirror().at("TCOUNTEROPENFUNDENT").size(), 0u);
}

}  // namespace
}  // namespace gtquery
