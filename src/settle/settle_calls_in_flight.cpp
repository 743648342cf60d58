#include "settle/settle_calls_in_flight.h"

#include "common/call_watch.h"

namespace gtquery {

namespace {
const char* const kSettleService = "svc_SettleMgt";
}  // namespace

SettleCallThreads::~SettleCallThreads() {
    std::vector<std::thread> threads;
    {
        MutexLock lock(mutex_);
        ending_ = true;
        threads.swap(threads_);
    }
    wake_.notify_all();
    for (auto& t : threads) t.join();
}

void SettleCallThreads::Post(size_t threads, std::function<void()> work) {
    {
        MutexLock lock(mutex_);
        while (threads_.size() < threads) threads_.emplace_back([this] { Loop(); });
        work_.push_back(std::move(work));
    }
    wake_.notify_one();
}

size_t SettleCallThreads::Threads() const {
    MutexLock lock(mutex_);
    return threads_.size();
}

void SettleCallThreads::Loop() {
    for (;;) {
        std::function<void()> work;
        {
            MutexLock lock(mutex_);
            while (work_.empty() && !ending_) wake_.wait(mutex_);
            if (work_.empty()) return;  // ending, and nothing is left to do
            work = std::move(work_.front());
            work_.pop_front();
        }
        work();
    }
}

SettleCallsInFlight::SettleCallsInFlight(Services& services, size_t slots, SettleCallThreads* threads)
    : services_(services), slots_(slots < 1 ? 1 : slots), threads_(threads), listener_(CurrentCallListener()) {
    if (slots_ > 1 && !threads_) {
        ownThreads_ = std::make_unique<SettleCallThreads>();
        threads_ = ownThreads_.get();
    }
}

SettleCallsInFlight::~SettleCallsInFlight() {
    MutexLock lock(mutex_);
    while (running_ > 0) arrived_.wait(mutex_);
}

size_t SettleCallsInFlight::Outstanding() const { return started_ - taken_; }

SettleAnswer SettleCallsInFlight::Call(size_t index, const std::string& request) {
    SettleAnswer answer;
    answer.index = index;
    try {
        answer.result = services_.Invoke(kSettleService, request, answer.reply);
    } catch (...) {
        answer.error = std::current_exception();
    }
    return answer;
}

void SettleCallsInFlight::Start(size_t index, std::string request) {
    if (slots_ == 1) {
        // The serial order: the call is made here and now.
        SettleAnswer answer = Call(index, request);
        MutexLock lock(mutex_);
        answers_.push_back(std::move(answer));
        ++started_;
        return;
    }
    {
        MutexLock lock(mutex_);
        ++running_;
    }
    try {
        threads_->Post(slots_, [this, index, request = std::move(request)] {
            const CallListenerScope calls(listener_);
            Arrived(Call(index, request));
        });
    } catch (...) {
        // No thread to carry it (the system refused one): the call was not made, nothing waits for it.
        MutexLock lock(mutex_);
        --running_;
        throw;
    }
    ++started_;
}

void SettleCallsInFlight::Arrived(SettleAnswer answer) {
    // Told while the lock is held: once it is let go the pass's thread may end this object.
    MutexLock lock(mutex_);
    answers_.push_back(std::move(answer));
    --running_;
    arrived_.notify_all();
}

SettleAnswer SettleCallsInFlight::Next() {
    MutexLock lock(mutex_);
    while (answers_.empty()) arrived_.wait(mutex_);
    return TakeLocked();
}

std::optional<SettleAnswer> SettleCallsInFlight::TryNext() {
    MutexLock lock(mutex_);
    if (answers_.empty()) return std::nullopt;
    return TakeLocked();
}

SettleAnswer SettleCallsInFlight::TakeLocked() {
    SettleAnswer answer = std::move(answers_.front());
    answers_.pop_front();
    ++taken_;
    return answer;
}

}  // namespace gtquery
