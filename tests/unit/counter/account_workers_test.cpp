// Accounts synchronised side by side against fakes: each account gets the statements and requests a
// serial pass gives it, in the same order; the failed lists and the observer's account reports come in
// list order whatever order the accounts end in; a stop is heard by every worker; an account's log
// lines stay one block.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/failure.h"
#include "counter/counter_data_sync.h"
#include "counter/pass_observer.h"
#include "counter/unpack.h"
#include "counter_reply_columns.h"
#include "fake_row_store.h"
#include "fixtures/fake_env.h"
#include "log/task_log.h"
#include "platform/os/os.h"
#include "service/kx_package.h"
#include "fixtures/temp_home.h"
#include "fixtures/wait.h"

namespace gtquery {
namespace {

// The account whose request this thread made last: a worker runs one account at a time, so the
// statements that follow on its thread are that account's.
thread_local std::string tAccount;

// What every connection and the counter saw, by account, in order.
class Recorder {
public:
    void Add(const std::string& what) {
        std::lock_guard<std::mutex> g(lock_);
        byAccount_[tAccount].push_back(what);
    }
    std::map<std::string, std::vector<std::string>> ByAccount() const {
        std::lock_guard<std::mutex> g(lock_);
        auto copy = byAccount_;
        copy.erase("");  // the probes and the pass's own reads
        return copy;
    }
    size_t Requests() const {
        std::lock_guard<std::mutex> g(lock_);
        size_t n = 0;
        for (const auto& [account, seen] : byAccount_)
            n += std::count_if(seen.begin(), seen.end(),
                               [](const std::string& s) { return s.rfind("request", 0) == 0; });
        return n;
    }

private:
    mutable std::mutex lock_;
    std::map<std::string, std::vector<std::string>> byAccount_;
};

// One connection: the pass's own answers the day and the account list; every duplicate count answers
// 0 (not stored yet), so every row is written; a statement holding one of `failing` fails with
// `failure`.
class RecordingSql final : public Sql {
public:
    RecordingSql(Recorder& recorder, const SqlRows& accounts, std::vector<std::string> failing, std::string failure)
        : recorder_(recorder), accounts_(accounts), failing_(std::move(failing)), failure_(std::move(failure)) {}
    SqlRows Query(const std::string& sql) override {
        recorder_.Add("query: " + sql);
        if (sql == "select sf_init_date from dual") return {{"SF_INIT_DATE"}, {{Variant(int32_t(20240315))}}};
        if (sql.rfind("SELECT B.L_SERIAL_NO", 0) == 0) return accounts_;
        return {};
    }
    void Execute(const std::string& sql) override {
        recorder_.Add("execute: " + sql);
        for (const std::string& f : failing_)
            if (sql.find(f) != std::string::npos) throw Failure(failure_);
    }
    Variant Value(const std::string& sql) override {
        recorder_.Add("value: " + sql);
        return Variant(int32_t(0));
    }

private:
    Recorder& recorder_;
    const SqlRows& accounts_;
    const std::vector<std::string> failing_;
    const std::string failure_;
};

// The counter, called from every worker at once: `answer` gives the reply (no rows when empty).
class SharedCounter final : public Services {
public:
    explicit SharedCounter(Recorder& recorder) : recorder_(recorder) {}
    int32_t Invoke(const std::string& service, const std::string& request, std::string& reply) override {
        TkxPackage p(request);
        std::string position;
        int32_t type = 0;
        p.GetValue("vc_capital_account", tAccount);
        p.GetIntValue("query_type", type);
        p.GetValue("position_str", position);
        recorder_.Add("request " + service + " " + std::to_string(type) + " " + position);
        if (!answer) {
            reply = Packet(0);
            return 0;
        }
        return answer(tAccount, type, position, reply);
    }
    // A page of `rows` rows of the kind query `type` asks for (entrusts, deals or shares), each row with
    // its own number and position_str.
    static std::string Packet(int rows, int32_t type = 18) {
        const std::vector<std::string>& columns = type == 21                  ? testing::ShareReplyColumns()
                                                  : (type == 6 || type == 17) ? testing::DealReplyColumns()
                                                                              : testing::EntrustReplyColumns();
        std::string t = std::to_string(columns.size()) + kUnpackTerminator + std::to_string(rows) + kUnpackTerminator;
        for (const auto& c : columns) t += c + kUnpackTerminator;
        for (int r = 1; r <= rows; ++r)
            for (const std::string& c : columns) {
                std::string v = testing::SampleValue(c);
                if (c == "business_flag") v = type == 6 || type == 17 ? "122" : "022";
                if (c == "entrust_status") v = "8";
                if (c == "entrust_no" || c == "deliver_no") v = std::to_string(5000 + r);
                if (c == "fund_code") v = "00000" + std::to_string(r % 10);
                if (c == "allotdate") v = "20240315";
                if (c == "position_str") v = "P" + std::to_string(r);
                t += v + kUnpackTerminator;
            }
        return t;
    }

    std::function<int32_t(const std::string& account, int32_t type, const std::string& position, std::string& reply)>
        answer;

private:
    Recorder& recorder_;
};

// Holds the callers until `count` of them have arrived (with a deadline, so a fault fails the test
// instead of hanging it).
class Gathering {
public:
    explicit Gathering(int count) : count_(count) {}
    bool ArriveAndWait() {
        std::unique_lock<std::mutex> g(lock_);
        ++arrived_;
        changed_.notify_all();
        return changed_.wait_for(g, std::chrono::seconds(30), [&] { return arrived_ >= count_; });
    }
    bool Wait() {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, std::chrono::seconds(30), [&] { return arrived_ >= count_; });
    }
    void Arrive() {
        std::lock_guard<std::mutex> g(lock_);
        ++arrived_;
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    const int count_;
    int arrived_ = 0;
};

// Records the account reports in the order it hears them; ends the pass once `stop` is set.
class RecordingObserver final : public IPassObserver {
public:
    bool ContinuePass() override { return !stop.load(); }
    void AccountsListed(int32_t total) override { listed = total; }
    void AccountDone(const std::string& account, bool failed) override {
        std::lock_guard<std::mutex> g(lock_);
        done.push_back(account + (failed ? " failed" : ""));
    }
    void AccountStoreFailed(const std::string& account) override {
        std::lock_guard<std::mutex> g(lock_);
        storeFailed.push_back(account);
    }
    void CounterPage(int32_t) override { pages.fetch_add(1); }
    void RowStored(MirrorTable) override { rows.fetch_add(1); }

    std::atomic<bool> stop{false};
    std::atomic<int> pages{0}, rows{0};
    int32_t listed = -1;
    std::vector<std::string> done, storeFailed;

private:
    std::mutex lock_;
};

SqlRows AccountList(int count) {
    SqlRows rows{{"L_SERIAL_NO", "VC_BRANCH_CODE", "c_outfund_interface", "VC_CAPITAL_ACCOUNT", "VC_CAPITAL_PASSWORD"},
                 {}};
    for (int i = 1; i <= count; ++i)
        rows.rows.push_back({Variant(int32_t(i)), Variant("0101"), Variant("1"), Variant("ACC" + std::to_string(i)),
                             Variant("stored")});
    return rows;
}

// Each worker's connection records into the run's recorder.
class RecordingConnections final : public WorkerConnections {
public:
    RecordingConnections(Recorder& recorder, const SqlRows& accounts, const std::vector<std::string>& failing,
                         const std::string& failure)
        : recorder_(recorder), accounts_(accounts), failing_(failing), failure_(failure) {}
    std::unique_ptr<Sql> Open() override {
        return std::make_unique<RecordingSql>(recorder_, accounts_, failing_, failure_);
    }

private:
    Recorder& recorder_;
    const SqlRows& accounts_;
    const std::vector<std::string>& failing_;
    const std::string& failure_;
};

class AccountWorkersTest : public ::testing::Test {
protected:
    int32_t RunWith(Recorder& recorder, Services& counter, int32_t workers, std::string& message,
                    IPassObserver* observer = nullptr, bool batch = false) {
        tAccount.clear();  // the pass's own statements belong to no account
        testing::FixedInHouse house;
        house.computer.MacAddress = "MAC";
        house.computer.VolumeSerial = "VOL";
        house.computer.IpAddress = "10.0.0.1";
        testing::FixedClock clock;
        testing::FixedCounterSettings settings;
        settings.batchWrites = batch;
        settings.workers = workers;
        RecordingConnections connections(recorder, accounts_, failing_, failure_);
        RecordingSql own(recorder, accounts_, failing_, failure_);
        TCounterDataSync sync(own, counter, CounterSyncEnv{house, clock, settings, &connections}, observer);
        return sync.ImportCounterData(message);
    }
    int32_t Run(int32_t workers, std::string& message, IPassObserver* observer = nullptr) {
        return RunWith(recorder_, counter_, workers, message, observer);
    }

    Recorder recorder_;
    SharedCounter counter_{recorder_};
    SqlRows accounts_ = AccountList(10);
    std::vector<std::string> failing_;
    std::string failure_;
};

// Rows of every kind, more for some accounts than for others, so that the workers' accounts end in
// an order of their own.
int32_t VariedAnswer(const std::string& account, int32_t type, const std::string&, std::string& reply) {
    const int n = std::stoi(account.substr(3));
    reply = SharedCounter::Packet(type == 18 ? n % 4 : type == 6 ? n % 3 : type == 21 ? 1 + n % 2 : 0, type);
    return 0;
}

TEST_F(AccountWorkersTest, EachAccountGetsTheSerialPassStatementsInOrder) {
    struct Case {
        int32_t workers;
        bool batch;
    } cases[] = {{2, false}, {4, false}, {32, false}, {4, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.workers << " workers, batch " << c.batch);
        Recorder serialRecorder, parallel;
        SharedCounter serialCounter(serialRecorder), parallelCounter(parallel);
        serialCounter.answer = parallelCounter.answer = VariedAnswer;
        std::string message = "as passed";
        ASSERT_EQ(RunWith(serialRecorder, serialCounter, 1, message, nullptr, c.batch), 0) << message;
        RecordingObserver observer;
        ASSERT_EQ(RunWith(parallel, parallelCounter, c.workers, message, &observer, c.batch), 0) << message;
        EXPECT_EQ(message, "as passed");
        const auto expected = serialRecorder.ByAccount();
        ASSERT_EQ(expected.size(), 10u);
        EXPECT_EQ(parallel.ByAccount(), expected);
        // Every account was reported once, in list order, and every page and row counted.
        std::vector<std::string> inOrder;
        for (int i = 1; i <= 10; ++i) inOrder.push_back("ACC" + std::to_string(i));
        EXPECT_EQ(observer.done, inOrder);
        EXPECT_EQ(observer.listed, 10);
        EXPECT_EQ(observer.pages.load(), int(parallel.Requests()));
        EXPECT_GT(observer.rows.load(), 0);
    }
}

// The first account is held at its first request until the other worker has run the three after it
// (that worker's fourth account begins only when its third has ended): the reports and the failed
// lists still come in list order.
TEST_F(AccountWorkersTest, FailedAccountsComeInListOrderWhateverOrderTheyEnd) {
    accounts_ = AccountList(4);
    // ACC1's and ACC3's entrusts cannot be stored (a lock); ACC2's counter query fails.
    failing_ = {"'ACC1'", "'ACC3'"};
    failure_ = "ORA-00054: resource busy";
    Gathering fourthBegun(1);
    counter_.answer = [&](const std::string& account, int32_t type, const std::string&, std::string& reply) {
        if (account == "ACC1" && type == 18 && !fourthBegun.Wait()) ADD_FAILURE() << "ACC4 never began";
        if (account == "ACC4" && type == 18) fourthBegun.Arrive();
        if (account == "ACC2") {
            reply = "counter down";
            return -1;
        }
        reply = SharedCounter::Packet(type == 18 && (account == "ACC1" || account == "ACC3") ? 1 : 0);
        return 0;
    };
    RecordingObserver observer;
    std::string message;
    ASSERT_EQ(Run(2, message, &observer), 0) << message;
    EXPECT_EQ(message, std::string("调用svc_liqdat_qry查询流水失败的资金帐号：ACC2;") +
                           TCounterDataSync::kStoreFailedAccounts + "ACC1,ACC3");
    EXPECT_EQ(observer.done, (std::vector<std::string>{"ACC1 failed", "ACC2 failed", "ACC3 failed", "ACC4"}));
    EXPECT_EQ(observer.storeFailed, (std::vector<std::string>{"ACC1", "ACC3"}));
}

// A capital account listed twice is run by one worker at a time, its rows in list order: the first
// row is held at its first request until the account after the second row has begun, which a free
// worker reaches only by waiting for the first row or by running the second row beside it.
TEST_F(AccountWorkersTest, AnAccountListedTwiceNeverRunsBesideItself) {
    accounts_ = AccountList(3);
    accounts_.rows.insert(accounts_.rows.begin() + 2, accounts_.rows[0]);  // ACC1, ACC2, ACC1, ACC3
    Gathering thirdBegun(1);
    std::atomic<int> firstRequests{0};
    counter_.answer = [&](const std::string& account, int32_t type, const std::string&, std::string& reply) {
        if (account == "ACC1" && type == 18 && firstRequests.fetch_add(1) == 0 && !thirdBegun.Wait())
            ADD_FAILURE() << "ACC3 never began";
        if (account == "ACC3" && type == 18) thirdBegun.Arrive();
        reply = SharedCounter::Packet(0);
        return 0;
    };
    std::string message;
    ASSERT_EQ(Run(3, message), 0) << message;
    std::vector<std::string> acc1;
    const auto seen = recorder_.ByAccount();
    for (const std::string& s : seen.at("ACC1"))
        if (s.rfind("request", 0) == 0) acc1.push_back(s.substr(s.rfind(' ', s.size() - 2) + 1));
    const std::vector<std::string> one = {"18 ", "5 ", "6 ", "17 ", "21 "};
    std::vector<std::string> both = one;
    both.insert(both.end(), one.begin(), one.end());
    EXPECT_EQ(acc1, both);
}

// Four workers are each in the middle of their first account's first call when the stop comes: none
// sends another request, the accounts not begun are left for the next pass.
TEST_F(AccountWorkersTest, AStopIsHeardByEveryWorkerAfterItsCurrentCall) {
    RecordingObserver observer;
    Gathering allInACall(4);
    counter_.answer = [&](const std::string&, int32_t, const std::string&, std::string& reply) {
        if (!allInACall.ArriveAndWait()) ADD_FAILURE() << "the four workers were not in a call at once";
        observer.stop = true;
        reply = SharedCounter::Packet(2);
        return 0;
    };
    std::string message;
    EXPECT_EQ(Run(4, message, &observer), kImportEndedEarly);
    EXPECT_EQ(message, "柜台数据同步提前结束：已处理4/10个帐户");
    EXPECT_EQ(recorder_.Requests(), 4u);
    const auto seen = recorder_.ByAccount();
    EXPECT_EQ(seen.size(), 4u);
    // An account cut short did not fail; the four are reported in list order whoever ended first.
    ASSERT_EQ(observer.done.size(), 4u);
    EXPECT_TRUE(std::is_sorted(observer.done.begin(), observer.done.end())) << ::testing::PrintToString(observer.done);
    for (const std::string& d : observer.done) EXPECT_EQ(d.find("failed"), std::string::npos) << d;
}

// A database that refuses statements as such ends every worker: the pass is aborted with its text.
TEST_F(AccountWorkersTest, ADatabaseRefusingStatementsEndsEveryWorker) {
    failing_ = {"'ACC2'"};
    failure_ = "ORA-00942: table or view does not exist";
    counter_.answer = VariedAnswer;
    RecordingObserver observer;
    std::string message;
    EXPECT_EQ(Run(3, message, &observer), -1);
    EXPECT_EQ(message.rfind("导入委托成交流水数据发生异常 执行sql失败:" + failure_ + " sql: ", 0), 0u) << message;
    // ACC2 is reported failed in its place; the accounts after it that were begun are reported too.
    ASSERT_GE(observer.done.size(), 2u);
    EXPECT_EQ(observer.done[1], "ACC2 failed");
}

// An observer that fails (its question or its hearing of an account) fails the synchronisation, as in a
// serial pass; no worker is left running and nothing escapes its thread.
TEST_F(AccountWorkersTest, AnObserverThatFailsAbortsThePass) {
    class Failing final : public IPassObserver {
    public:
        explicit Failing(bool inQuestion) : inQuestion_(inQuestion) {}
        bool ContinuePass() override {
            if (inQuestion_) throw Failure("observer down");
            return true;
        }
        void AccountDone(const std::string&, bool) override {
            if (!inQuestion_) throw Failure("observer down");
        }

    private:
        const bool inQuestion_;
    };
    for (bool inQuestion : {true, false}) {
        SCOPED_TRACE(inQuestion);
        Failing observer(inQuestion);
        std::string message;
        EXPECT_EQ(Run(4, message, &observer), -1);
        EXPECT_EQ(message, "导入委托成交流水数据发生异常observer down");
    }
}

// Three workers all write their first request line before any goes on: still, each account's lines
// reach the task log as one block.
TEST_F(AccountWorkersTest, EachAccountsLogLinesFormOneBlock) {
    static const testing::TempHome home("gtq_workers_log");
    const std::string folder = home.Folder() + "Logs/";
    if (!TaskLog()) CreateTaskLog("workers", folder, 100.0);
    ASSERT_NE(TaskLog(), nullptr);
    ASSERT_EQ(TaskLog()->Folder(), folder);
    accounts_ = AccountList(6);
    Gathering firstLinesWritten(3);
    counter_.answer = [&](const std::string& account, int32_t type, const std::string&, std::string& reply) {
        const int n = std::stoi(account.substr(3));
        if (type == 18 && n <= 3 && !firstLinesWritten.ArriveAndWait()) ADD_FAILURE() << "three workers expected";
        reply = SharedCounter::Packet(0);
        return 0;
    };
    std::string message;
    ASSERT_EQ(Run(3, message), 0) << message;
    std::vector<std::string> lines;
    ASSERT_TRUE(testing::WaitUntil([&] {
        lines.clear();
        for (const auto& file : std::filesystem::directory_iterator(folder)) {
            std::istringstream in(os::ReadFile(file.path().string()).value_or(""));
            for (std::string line; std::getline(in, line);) lines.push_back(line);
        }
        return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
                   return l.find("查询基金份额信息[") != std::string::npos;
               }) == 6;
    }));
    auto threadOf = [](const std::string& line) {
        const size_t from = line.find("][") + 2;
        return line.substr(from, line.find("]: ") - from);
    };
    for (int n = 1; n <= 6; ++n) {
        const std::string mine = ">ACC" + std::to_string(n) + "<";
        SCOPED_TRACE(mine);
        size_t first = lines.size(), last = 0;
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(mine) != std::string::npos) {
                first = std::min(first, i);
                last = i;
            }
        ASSERT_LT(first, lines.size());
        // The five requests, each followed by its answer, with no line of another worker between them.
        ASSERT_EQ(last - first, 8u);
        for (size_t i = first; i <= last + 1 && i < lines.size(); ++i) {
            EXPECT_EQ(threadOf(lines[i]), threadOf(lines[first])) << lines[i];
            if ((i - first) % 2 == 1) {
                EXPECT_NE(lines[i].find("调用svc_liqdat_qry成功"), std::string::npos) << lines[i];
            }
        }
    }
}

}  // namespace
}  // namespace gtquery
