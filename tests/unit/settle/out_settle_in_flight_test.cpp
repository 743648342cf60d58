// Settlement with several calls out at once ([Settle] InFlight=N): the calls overlap, each on a thread
// of its own; the records' lines and the failed summary keep the selection's order whatever order the
// answers come back in; a locked record or one that cannot be converted fails alone; a stop lets the
// calls out end and starts no other.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "common/call_watch.h"
#include "common/failure.h"
#include "counter/pass_observer.h"
#include "fixtures/fake_env.h"
#include "fixtures/wait.h"
#include "service/kx_package.h"
#include "settle/out_settle.h"
#include "settle/settle_calls_in_flight.h"
#include "settle/settle_env.h"
#include "unit/settle/log_capture.h"

namespace gtquery {
namespace {

using testing::LogCapture;
using testing::WaitUntil;

constexpr auto kLimit = std::chrono::seconds(30);

const std::vector<std::string> kColumns = {
    "l_serial_no",  "l_fund_id",         "l_basecombi_id",     "vc_original_no",
    "l_busin_flag", "en_settle_balance", "l_settle_amount",    "c_entrust_direction",
    "c_market_no",  "C_SETTLE_TYPE",     "C_BUSIN_PRO_TYPE",   "vc_currency_no",
    "l_trade_date", "en_price",          "C_STOCKSETTLE_FLAG", "C_CASHSETTLE_FLAG"};

// One pending row as the gateway gives it; `combi` 4444 has no record, so its row cannot be handled.
std::vector<Variant> Row(int serial, const char* combi = "1001") {
    const std::string s = std::to_string(serial);
    return {Variant(s),          Variant("501"),   Variant(combi), Variant("O" + s), Variant("22"), Variant("1000.5"),
            Variant("300"),      Variant("1"),     Variant("6"),   Variant("1"),     Variant("2"),  Variant("CNY"),
            Variant("20240315"), Variant("1.025"), Variant("0"),   Variant("1")};
}

std::vector<std::vector<Variant>> Rows(std::initializer_list<int> serials) {
    std::vector<std::vector<Variant>> r;
    for (int s : serials) r.push_back(Row(s));
    return r;
}

// The selection's rows, whatever the statement.
class RowsSql final : public Sql {
public:
    explicit RowsSql(std::vector<std::vector<Variant>> rows) : rows_(std::move(rows)) {}
    SqlRows Query(const std::string&) override { return SqlRows{kColumns, rows_, {}}; }
    void Execute(const std::string& sql) override { throw Failure("not for the settlement: " + sql); }
    Variant Value(const std::string& sql) override { throw Failure("not for the settlement: " + sql); }

private:
    std::vector<std::vector<Variant>> rows_;
};

// svc_SettleMgt played by the test. Every call is recorded with its thread. With a barrier of N a call
// waits until the N calls of its group (the 1st to Nth call, the N+1st to 2Nth, ...) are all inside;
// with `holding` it waits until the test releases its serial. Either wait has a deadline, and a call
// that reaches it says so in `missed`. Answers: `failures` (serial -> reply) fail, `raises` raises,
// the rest succeed.
class Settlement final : public Services {
public:
    int32_t Invoke(const std::string& service, const std::string& request, std::string& reply) override {
        std::string serial;
        TkxPackage(request).GetValue("l_serial_no", serial);
        std::unique_lock lock(mutex_);
        EXPECT_EQ(service, "svc_SettleMgt");
        calls.push_back(serial);
        threads.push_back(std::this_thread::get_id());
        maxInside = std::max(maxInside, ++inside);
        changed_.notify_all();
        if (barrier > 0) {
            const size_t group = arrivals++ / barrier;
            if (!changed_.wait_for(lock, kLimit, [&] { return arrivals >= (group + 1) * barrier; })) missed = true;
        }
        if (holding && !changed_.wait_for(lock, kLimit, [&] { return released.count(serial) > 0; })) missed = true;
        --inside;
        returned.push_back(serial);
        changed_.notify_all();
        if (serial == raises) throw Failure("the service client broke");
        if (auto it = failures.find(serial); it != failures.end()) {
            reply = it->second;
            return -1;
        }
        reply = "<ErrCode>0</ErrCode>";
        return 0;
    }

    void Release(const std::string& serial) {
        std::lock_guard lock(mutex_);
        released.insert(serial);
        changed_.notify_all();
    }
    size_t Inside() {
        std::lock_guard lock(mutex_);
        return inside;
    }
    bool Returned(const std::string& serial) {
        std::lock_guard lock(mutex_);
        return std::find(returned.begin(), returned.end(), serial) != returned.end();
    }

    // Set before the run; read after it.
    size_t barrier = 0;
    bool holding = false;
    std::map<std::string, std::string> failures;
    std::string raises;
    std::vector<std::string> calls, returned;
    std::vector<std::thread::id> threads;
    size_t maxInside = 0;
    bool missed = false;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t inside = 0, arrivals = 0;
    std::set<std::string> released;
};

// Stops the closing when asked to, from any thread; counts the questions.
class StopObserver final : public IPassObserver {
public:
    bool ContinueClosing() override {
        ++asked;
        return !stop;
    }
    std::atomic<bool> stop{false};
    std::atomic<int> asked{0};
};

// How many calls at once; refuses as the settings file's reader does when `refusal` is set.
class FixedSettleSettings final : public SettleSettings {
public:
    int32_t InFlight() override {
        if (!refusal.empty()) throw Failure(refusal);
        return inFlight;
    }
    int32_t inFlight = 1;
    std::string refusal;
};

// One run's environment and what it did.
struct SettleRun final : SettleProgress {
    SettleRun() {
        house.combiAssets = {{1001, 2001}};
        house.computer.ComputerName = "HOST1";
    }
    void Progress(int32_t done, int32_t total) override { progress.emplace_back(done, total); }

    std::string text;
    OutSettleReport report;
    LogCapture log;
    std::vector<std::pair<int32_t, int32_t>> progress;
    testing::FixedInHouse house;
    testing::FixedClock clock;
    FixedSettleSettings settings;
};

// `inFlight` 0: no settings at all (one call at a time).
SettleEnv Env(SettleRun& run, int32_t inFlight, SettleCallThreads* threads = nullptr) {
    run.settings.inFlight = inFlight;
    return SettleEnv{run.log, run.house, run.clock, &run, inFlight > 0 ? &run.settings : nullptr, threads};
}

void Settle(SettleRun& run, std::vector<std::vector<Variant>> rows, Services& services, const SettleEnv& env,
            IPassObserver* observer = nullptr) {
    RowsSql sql(std::move(rows));
    DoOutSettle(run.text, sql, services, env, &run.report, observer);
}

// N calls are inside the service at once, never more, each on a thread of its own that is not the
// pass's; with one slot every call is made on the pass's thread, one after another.
TEST(InFlightSettleTest, NSlotsPutNCallsOutAtOnceEachOnAThreadOfItsOwn) {
    for (const size_t n : {size_t(1), size_t(2), size_t(4), size_t(32)}) {
        SCOPED_TRACE(n);
        Settlement service;
        service.barrier = n > 1 ? n : 0;
        std::vector<std::vector<Variant>> rows;
        for (size_t i = 0; i < 2 * n; ++i) rows.push_back(Row(int(100 + i)));
        SettleRun run;
        Settle(run, rows, service, Env(run, int32_t(n)));
        EXPECT_FALSE(service.missed) << "fewer than " << n << " calls were ever out at once";
        EXPECT_EQ(service.maxInside, n);
        EXPECT_EQ(run.text, "");
        EXPECT_EQ(run.report.settled, int32_t(2 * n));
        ASSERT_EQ(service.threads.size(), 2 * n);
        const std::set<std::thread::id> firstGroup(service.threads.begin(), service.threads.begin() + long(n));
        if (n == 1) {
            EXPECT_EQ(std::set<std::thread::id>(service.threads.begin(), service.threads.end()),
                      std::set<std::thread::id>{std::this_thread::get_id()});
        } else {
            EXPECT_EQ(firstGroup.size(), n);
            EXPECT_EQ(firstGroup.count(std::this_thread::get_id()), 0u);
        }
    }
}

// The answers come back last first; the log still reads record by record in the selection's order,
// line for line what the serial run writes, and so do the summary and the progress. A locked record
// (ORA-00054) and one whose combination is missing fail alone.
TEST(InFlightSettleTest, AnswersOutOfOrderKeepTheSelectionsOrderInTheLogAndTheSummary) {
    auto rows = [] {
        auto r = Rows({1, 2});
        r.push_back(Row(3, "4444"));
        for (int s : {4, 5, 6}) r.push_back(Row(s));
        return r;
    };
    const std::map<std::string, std::string> failures = {
        {"1", "timeout"}, {"4", "ORA-01403: no data"}, {"5", "ORA-00054: resource busy and acquire with NOWAIT"}};

    Settlement serialService;
    serialService.failures = failures;
    SettleRun serial;
    Settle(serial, rows(), serialService, Env(serial, 0));
    EXPECT_EQ(serial.text, "代交割序号：1,3,4,5,调用交收服务失败");

    Settlement service;
    service.failures = failures;
    service.holding = true;
    SettleRun run;
    std::thread pass([&] { Settle(run, rows(), service, Env(run, 4)); });
    // Four calls out (records 1, 2, 4, 5; 3 cannot be handled): they answer in the order 5, 4, 2, 1.
    const bool fourOut = WaitUntil([&] { return service.Inside() == 4; }, kLimit);
    for (const char* s : {"5", "4", "2", "1"}) {
        service.Release(s);
        EXPECT_TRUE(WaitUntil([&] { return service.Returned(s); }, kLimit)) << s;
    }
    service.Release("6");
    pass.join();
    ASSERT_TRUE(fourOut);
    EXPECT_FALSE(service.missed);
    EXPECT_EQ(std::vector<std::string>(service.returned.begin(), service.returned.begin() + 4),
              (std::vector<std::string>{"5", "4", "2", "1"}));

    EXPECT_EQ(run.text, "代交割序号：1,3,4,5,调用交收服务失败");
    EXPECT_EQ(run.log.lines, serial.log.lines);
    EXPECT_EQ(run.progress, serial.progress);
    EXPECT_TRUE(run.log.Has(5, "待交割序号5调用交收服务svc_SettleMgt失败，失败原因：请稍后再处理，其他操作员正在操作"));
    EXPECT_TRUE(run.log.Has(5, "待交割序号6 调用交收服务svc_SettleMgt成功！"));
    EXPECT_EQ(run.report.handedOver, 5);
    EXPECT_EQ(run.report.settled, 2);
    EXPECT_EQ(run.report.failed, 4);
    EXPECT_EQ(run.progress.back(), (std::pair<int32_t, int32_t>{5, 6}));
}

// However many slots: exactly the locked record fails, every other one is settled, the log reads as
// the serial run's.
TEST(InFlightSettleTest, ALockedRecordFailsOnlyItselfWhateverTheSlots) {
    Settlement serialService;
    serialService.failures = {{"16", "ERR ORA-00054: resource busy"}};
    SettleRun serial;
    Settle(serial, Rows({11, 12, 13, 14, 15, 16, 17, 18}), serialService, Env(serial, 1));
    for (const int32_t n : {2, 3, 8, 32}) {
        SCOPED_TRACE(n);
        Settlement service;
        service.failures = serialService.failures;
        SettleRun run;
        Settle(run, Rows({11, 12, 13, 14, 15, 16, 17, 18}), service, Env(run, n));
        EXPECT_EQ(run.text, "代交割序号：16,调用交收服务失败");
        EXPECT_EQ(run.report.settled, 7);
        EXPECT_EQ(run.report.failed, 1);
        EXPECT_EQ(run.log.lines, serial.log.lines);
    }
}

// A stop while four calls are out: those four end and are written, no further call starts, the run
// ends early with the summary of its failures so far. The stop was asked before every call.
TEST(InFlightSettleTest, AStopLetsTheCallsOutEndAndStartsNoOther) {
    Settlement service;
    service.holding = true;
    service.failures = {{"2", "timeout"}};
    StopObserver observer;
    SettleRun run;
    std::thread pass([&] { Settle(run, Rows({1, 2, 3, 4, 5, 6, 7, 8}), service, Env(run, 4), &observer); });
    const bool fourOut = WaitUntil([&] { return service.Inside() == 4; }, kLimit);
    observer.stop = true;
    for (const char* s : {"3", "1", "4", "2"}) service.Release(s);
    // Were a fifth call started, it is released too, so that the run ends and the test can see it.
    for (const char* s : {"5", "6", "7", "8"}) service.Release(s);
    pass.join();
    ASSERT_TRUE(fourOut);
    EXPECT_EQ(std::set<std::string>(service.calls.begin(), service.calls.end()),
              (std::set<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(service.calls.size(), 4u);
    EXPECT_TRUE(run.report.endedEarly);
    EXPECT_EQ(run.report.handedOver, 4);
    EXPECT_EQ(run.report.settled, 3);
    EXPECT_EQ(observer.asked, 5);
    EXPECT_EQ(run.text, "代交割序号：2,调用交收服务失败");
    for (const char* s : {"1", "3", "4"})
        EXPECT_TRUE(run.log.Has(5, std::string("待交割序号") + s + " 调用交收服务svc_SettleMgt成功！")) << s;
    EXPECT_EQ(run.log.lines.back(), (std::pair<int, std::string>(5, run.text)));
}

// The threads given are kept between runs: the second run's calls are carried by the first run's
// threads (so by their middleware contexts), none are added.
TEST(InFlightSettleTest, CallThreadsKeptBetweenRunsCarryTheNextRun) {
    SettleCallThreads threads;
    std::set<std::thread::id> seen;
    for (int pass = 0; pass < 2; ++pass) {
        Settlement service;
        service.barrier = 4;
        SettleRun run;
        Settle(run, Rows({1, 2, 3, 4}), service, Env(run, 4, &threads));
        EXPECT_FALSE(service.missed);
        EXPECT_EQ(run.report.settled, 4);
        seen.insert(service.threads.begin(), service.threads.end());
    }
    EXPECT_EQ(threads.Threads(), 4u);
    EXPECT_EQ(seen.size(), 4u);
}

// Hears the calls that the middleware client reports, from whichever thread makes them.
class CountingListener final : public ICallListener {
public:
    void CallStarted(const std::string& service) override {
        std::lock_guard lock(mutex_);
        started.push_back(service);
    }
    void CallEnded() override { ++ended; }
    std::vector<std::string> Started() {
        std::lock_guard lock(mutex_);
        return started;
    }
    std::atomic<int> ended{0};

private:
    std::mutex mutex_;
    std::vector<std::string> started;
};

// The client's report of a call, as InvokeService makes it around every call.
class ReportingServices final : public Services {
public:
    explicit ReportingServices(Services& target) : target_(target) {}
    int32_t Invoke(const std::string& service, const std::string& request, std::string& reply) override {
        const OutstandingCall call(service);
        return target_.Invoke(service, request, reply);
    }

private:
    Services& target_;
};

// The pass thread's listener (the operators' record) hears every call, also those the call threads
// make.
TEST(InFlightSettleTest, ThePassThreadsListenerHearsEveryCall) {
    for (const int32_t n : {1, 4}) {
        SCOPED_TRACE(n);
        CountingListener listener;
        const CallListenerScope scope(&listener);
        Settlement service;
        ReportingServices reporting(service);
        SettleRun run;
        Settle(run, Rows({1, 2, 3, 4, 5, 6, 7, 8}), reporting, Env(run, n));
        EXPECT_EQ(listener.Started(), std::vector<std::string>(8, "svc_SettleMgt"));
        EXPECT_EQ(listener.ended, 8);
    }
}

// A call that raises ends the run with step 10 as in a serial run; the calls out already still end
// and their outcome is written before the error.
TEST(InFlightSettleTest, ACallThatRaisesEndsTheRunAtStep10AfterTheCallsOut) {
    Settlement service;
    service.raises = "2";
    SettleRun run;
    Settle(run, Rows({1, 2, 3, 4, 5, 6}), service, Env(run, 4));
    EXPECT_EQ(run.text, "");
    EXPECT_EQ(run.log.lines.back(), (std::pair<int, std::string>{
                                        5, "[errorCode=10]DoOutSettle调用交收服务做交收失败the service client broke"}));
    EXPECT_EQ(run.report.error, run.log.lines.back().second);
    for (const auto& s : service.calls) {
        if (s == "2") continue;
        EXPECT_TRUE(run.log.Has(5, "待交割序号" + s + " 调用交收服务svc_SettleMgt成功！")) << s;
    }
}

// A refused [Settle] InFlight ends the run before the selection, naming the key; nothing is sent.
TEST(InFlightSettleTest, ARefusedSlotCountEndsTheRunBeforeTheSelection) {
    Settlement service;
    SettleRun run;
    run.settings.refusal = "设置文件gtquery.ini中[Settle] InFlight=0超出范围1..32";
    Settle(run, Rows({1}), service, Env(run, 1));
    EXPECT_TRUE(service.calls.empty());
    EXPECT_EQ(
        run.log.lines.back(),
        (std::pair<int, std::string>{
            5, "[errorCode=2]DoOutSettle调用交收服务做交收失败设置文件gtquery.ini中[Settle] InFlight=0超出范围1..32"}));
    EXPECT_EQ(run.log.lines.size(), 2u);
}

}  // namespace
}  // namespace gtquery
