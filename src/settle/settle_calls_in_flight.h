#pragma once
// Settlement calls made several at a time ([Settle] InFlight=N of the task's settings file). The pass's
// thread prepares the records in the selection's order and hands each request over; call threads make
// the svc_SettleMgt calls, each on its own thread and so on the middleware context the client keeps for
// that thread, and the answers come back to the pass's thread in whatever order the service gives them.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/thread_annotations.h"
#include "service/services.h"

namespace gtquery {

class ICallListener;

// Threads that carry settlement calls, kept from one run to the next: the middleware client keeps a
// context per calling thread until the library is unloaded, so threads made for one run only would
// leave contexts behind at every pass. Grows to the most threads a run has asked for, never shrinks.
class SettleCallThreads {
public:
    SettleCallThreads() = default;
    // The work posted is done first, then the threads end.
    ~SettleCallThreads();
    SettleCallThreads(const SettleCallThreads&) = delete;
    SettleCallThreads& operator=(const SettleCallThreads&) = delete;

    // Runs `work` on one of the threads, with at least `threads` of them there.
    void Post(size_t threads, std::function<void()> work);
    size_t Threads() const;

private:
    void Loop();

    mutable Mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<std::function<void()>> work_ GUARDED_BY(mutex_);
    bool ending_ GUARDED_BY(mutex_) = false;
    std::vector<std::thread> threads_ GUARDED_BY(mutex_);
};

// What svc_SettleMgt answered for the record at `index` of the selection.
struct SettleAnswer {
    size_t index = 0;
    int32_t result = 0;
    std::string reply;
    std::exception_ptr error;  // the call raised instead of answering
};

// The calls of one settlement run, at most `slots` at a time. With one slot a call is made on the
// caller's thread as it is started (the serial order of calls); with more, on the call threads given
// (or on threads of the run's own when none are given). Every method is for the pass's thread.
class SettleCallsInFlight {
public:
    SettleCallsInFlight(Services& services, size_t slots, SettleCallThreads* threads);
    // Waits for the calls still out: they use the services and this object.
    ~SettleCallsInFlight();
    SettleCallsInFlight(const SettleCallsInFlight&) = delete;
    SettleCallsInFlight& operator=(const SettleCallsInFlight&) = delete;

    size_t Slots() const { return slots_; }
    // Calls started whose answer has not been taken yet.
    size_t Outstanding() const;
    // Starts the call of the record at `index`; only while Outstanding() < Slots().
    void Start(size_t index, std::string request);
    // The next answer in, waiting for one (only while Outstanding() > 0).
    SettleAnswer Next();
    // An answer that is in already, without waiting.
    std::optional<SettleAnswer> TryNext();

private:
    // The call itself, on whichever thread makes it; what it raises comes back in the answer.
    SettleAnswer Call(size_t index, const std::string& request);
    void Arrived(SettleAnswer answer);
    SettleAnswer TakeLocked() REQUIRES(mutex_);

    Services& services_;
    const size_t slots_;
    SettleCallThreads* threads_;
    std::unique_ptr<SettleCallThreads> ownThreads_;
    ICallListener* listener_;  // the pass thread's: the operators' record hears every call
    size_t started_ = 0;       // pass thread only
    size_t taken_ = 0;         // pass thread only

    mutable Mutex mutex_;
    std::condition_variable_any arrived_;
    std::deque<SettleAnswer> answers_ GUARDED_BY(mutex_);
    size_t running_ GUARDED_BY(mutex_) = 0;  // calls posted and not yet answered
};

}  // namespace gtquery
