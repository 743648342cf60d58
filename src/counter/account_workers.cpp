#include "counter/account_workers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/call_watch.h"
#include "common/thread_annotations.h"
#include "counter/pass_observer.h"
#include "log/task_log.h"
#include "log/task_log_block.h"

namespace gtquery {

namespace {

// How often the calling thread asks the observer while the workers run: its messages (a stop sent
// to the task window when the loop runs on the window's thread) are delivered only there.
constexpr auto kCallerPollInterval = std::chrono::milliseconds(10);

using HeldReport = std::function<void(IPassObserver&)>;

// What the workers share.
class Pool {
public:
    Pool(size_t count, IPassObserver* observer, const std::function<std::string(size_t)>& keyOf)
        : count_(count), observer_(observer), keyOf_(keyOf), accounts_(count) {}

    size_t Count() const { return count_; }
    IPassObserver* Observer() const { return observer_; }
    bool Ended() const { return ended_.load(); }

    // The next account of the list for a free worker; Count() when none is left.
    size_t Take() { return std::min(next_.fetch_add(1), count_); }

    // The observer's answer, kept once it said no (and ended at once after a failure).
    bool Continue() EXCLUDES(lock_) {
        if (ended_.load()) return false;
        if (!observer_) return true;
        bool go = false;
        try {
            // A stop's or a lost lease's line belongs to the pass, not to the account asking.
            const TaskLogBlockPause pause;
            go = observer_->ContinuePass();
        } catch (...) {
            // As in a serial pass, the observer's failure is the synchronisation's.
            Fail(std::current_exception());
            return false;
        }
        if (!go) {
            observerEnded_.store(true);
            ended_.store(true);
        }
        return go;
    }
    bool ObserverEnded() const { return observerEnded_.load(); }
    // Some account was cut short or never begun because the pass ended.
    void Cut() { cut_.store(true); }
    bool WasCut() const { return cut_.load(); }

    // Waits until no account of the same key runs, then holds the key for this one.
    void Claim(size_t index) EXCLUDES(lock_) {
        if (!keyOf_) return;
        const std::string key = keyOf_(index);
        MutexLock lock(lock_);
        while (busyKeys_.count(key) > 0) keyFree_.wait(lock_);
        busyKeys_.insert(key);
        accounts_[index].key = key;
        accounts_[index].claimed = true;
    }

    void Begun() { started_.fetch_add(1); }
    int32_t Started() const { return started_.load(); }

    // An account ended (or was never begun): its held reports go out once every account before it has
    // ended, so the observer hears the accounts in list order.
    void Finish(size_t index, std::vector<HeldReport> held, std::exception_ptr failure) EXCLUDES(lock_) {
        if (failure) ended_.store(true);
        MutexLock lock(lock_);
        AccountState& a = accounts_[index];
        a.held = std::move(held);
        a.ended = true;
        if (a.claimed) {
            busyKeys_.erase(a.key);
            keyFree_.notify_all();
        }
        if (failure && (!failure_ || index < failureIndex_)) {
            failure_ = failure;
            failureIndex_ = index;
        }
        for (; released_ < count_ && accounts_[released_].ended; ++released_) {
            try {
                for (const HeldReport& report : accounts_[released_].held)
                    if (observer_) report(*observer_);
            } catch (...) {
                // The observer's failure ends the synchronisation, as it would a serial pass.
                ended_.store(true);
                if (!failure_) {
                    failure_ = std::current_exception();
                    failureIndex_ = released_;
                }
            }
            accounts_[released_].held.clear();
        }
    }
    // A failure outside any account (a worker's means could not be made).
    void Fail(std::exception_ptr failure) EXCLUDES(lock_) {
        ended_.store(true);
        MutexLock lock(lock_);
        if (!failure_) {
            failure_ = failure;
            failureIndex_ = std::numeric_limits<size_t>::max();
        }
    }
    std::exception_ptr Failure() EXCLUDES(lock_) {
        MutexLock lock(lock_);
        return failure_;
    }

    // The workers' end, waited for by the calling thread.
    void WorkerEnded() {
        std::lock_guard<std::mutex> g(wakeLock_);
        --running_;
        wake_.notify_all();
    }
    void WorkerStarted() {
        std::lock_guard<std::mutex> g(wakeLock_);
        ++running_;
    }
    // Waits until every worker has ended, asking the observer between waits.
    void AwaitWorkers() {
        std::unique_lock<std::mutex> g(wakeLock_);
        while (running_ > 0) {
            if (wake_.wait_for(g, kCallerPollInterval, [this] { return running_ == 0; })) break;
            g.unlock();
            if (!ended_.load()) Continue();
            g.lock();
        }
    }

private:
    struct AccountState {
        bool ended = false;
        bool claimed = false;
        std::string key;
        std::vector<HeldReport> held;
    };

    const size_t count_;
    IPassObserver* const observer_;
    const std::function<std::string(size_t)>& keyOf_;
    std::atomic<size_t> next_{0};
    std::atomic<bool> ended_{false};
    std::atomic<bool> observerEnded_{false};
    std::atomic<bool> cut_{false};
    std::atomic<int32_t> started_{0};

    Mutex lock_;
    std::vector<AccountState> accounts_ GUARDED_BY(lock_);
    size_t released_ GUARDED_BY(lock_) = 0;  // accounts before this one have been reported
    std::exception_ptr failure_ GUARDED_BY(lock_);
    size_t failureIndex_ GUARDED_BY(lock_) = 0;
    std::set<std::string> busyKeys_ GUARDED_BY(lock_);  // the keys of the accounts that run
    std::condition_variable_any keyFree_;

    std::mutex wakeLock_;
    std::condition_variable wake_;
    int running_ = 0;  // under wakeLock_
};

// One account's view of the pass observer: the pass's questions and counts go through, the account's
// own end is held for its turn in the list.
class AccountReport final : public IPassObserver {
public:
    explicit AccountReport(Pool& pool) : pool_(pool) {}

    bool ContinuePass() override {
        if (pool_.Continue()) return true;
        pool_.Cut();
        return false;
    }
    void CounterPage(int32_t rows) override {
        if (pool_.Observer()) pool_.Observer()->CounterPage(rows);
    }
    void RowStored(MirrorTable table) override {
        if (pool_.Observer()) pool_.Observer()->RowStored(table);
    }
    void AccountStoreFailed(const std::string& capitalAccount) override {
        held_.push_back([capitalAccount](IPassObserver& o) { o.AccountStoreFailed(capitalAccount); });
    }
    void AccountDone(const std::string& capitalAccount, bool failed) override {
        held_.push_back([capitalAccount, failed](IPassObserver& o) { o.AccountDone(capitalAccount, failed); });
    }

    std::vector<HeldReport> TakeHeld() { return std::move(held_); }

private:
    Pool& pool_;
    std::vector<HeldReport> held_;
};

void WorkerThread(Pool& pool, const std::function<std::unique_ptr<IAccountWorker>()>& makeWorker,
                  ICallListener* listener) {
    // The operators' record hears this thread's calls as the pass's.
    const CallListenerScope calls(listener);
    std::unique_ptr<IAccountWorker> worker;
    try {
        worker = makeWorker();
    } catch (...) {
        pool.Fail(std::current_exception());
    }
    while (worker) {
        const size_t index = pool.Take();
        if (index >= pool.Count()) break;
        // The list's first account is begun whatever the observer says, as a serial pass begins it.
        bool go = !pool.Ended() && (index == 0 || pool.Continue());
        if (go) {
            pool.Claim(index);
            go = !pool.Ended();  // the pass may have ended while it waited
        }
        if (!go) {
            pool.Cut();
            pool.Finish(index, {}, nullptr);
            break;
        }
        pool.Begun();
        AccountReport report(pool);
        std::exception_ptr failure;
        {
            TaskLogBlock block(TaskLog());
            try {
                worker->RunAccount(index, report);
            } catch (...) {
                failure = std::current_exception();
            }
            try {
                block.Close();
            } catch (...) {
            }
        }
        pool.Finish(index, report.TakeHeld(), failure);
    }
    try {
        worker.reset();  // its connection goes on its own thread
    } catch (...) {
    }
}

}  // namespace

AccountWorkersEnd RunAccountWorkers(size_t count, int32_t workers,
                                    const std::function<std::unique_ptr<IAccountWorker>()>& makeWorker,
                                    IPassObserver* observer, const std::function<std::string(size_t)>& keyOf) {
    Pool pool(count, observer, keyOf);
    const size_t threadCount = std::min(count, static_cast<size_t>(std::clamp(workers, 1, kMaxAccountWorkers)));
    ICallListener* const listener = CurrentCallListener();
    std::vector<std::thread> threads;
    threads.reserve(threadCount);
    std::exception_ptr notStarted;
    for (size_t i = 0; i < threadCount; ++i) {
        try {
            pool.WorkerStarted();
            threads.emplace_back([&pool, &makeWorker, listener] {
                WorkerThread(pool, makeWorker, listener);
                pool.WorkerEnded();
            });
        } catch (...) {
            // The system gives no more threads: those that run share the list.
            pool.WorkerEnded();
            if (threads.empty()) notStarted = std::current_exception();
            break;
        }
    }
    pool.AwaitWorkers();
    for (std::thread& t : threads) t.join();
    if (notStarted) std::rethrow_exception(notStarted);

    AccountWorkersEnd end;
    end.started = pool.Started();
    end.failure = pool.Failure();
    // Ended early when the observer's no left work undone; a no heard after the last call changes nothing.
    end.endedEarly = !end.failure && pool.ObserverEnded() && pool.WasCut();
    return end;
}

}  // namespace gtquery
