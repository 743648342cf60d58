#pragma once
// The thread of a log writer, shared by the task log and the framework log: it runs its work's pass
// again and again, resting after each one, until it is asked to end. A log brings only its own part,
// the pass (what it takes from its queue and where the lines go). The work is shared by the owner and
// the thread, so a thread held up by the system (a file that blocks) when its owner goes finds what it
// uses intact and ends later by itself.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "log/my_queue.h"

namespace gtquery {

// What a log thread runs.
class LogWork {
public:
    virtual ~LogWork() = default;
    // One pass. `terminated` turns true when the thread is asked to end; a long pass stops at the next
    // message then. A failure escaping it is ignored: the next pass starts after the pause.
    virtual void Pass(const std::atomic<bool>& terminated) = 0;
    // Once, after the last pass, on the thread.
    virtual void Finish() {}
};

// A work that drains a queue of its own. Push may be called from any thread: the queue's lock is held
// only for the push or the pop.
template <class Message>
class QueuedLogWork : public LogWork {
public:
    void Push(std::unique_ptr<Message> msg) { queue_.Push(std::move(msg)); }
    size_t QueuedCount() const { return queue_.Count(); }

protected:
    std::unique_ptr<Message> Pop() { return queue_.Pop(); }

private:
    TMyQueue<Message> queue_;
};

// Owned and driven by one thread (the log that made it); the thread itself touches only the work and
// the shared flags.
class LogThread {
public:
    // pauseMs: the rest after each pass, cut short when the thread is asked to end.
    LogThread(std::shared_ptr<LogWork> work, uint32_t pauseMs);
    virtual ~LogThread();  // Stop()
    LogThread(const LogThread&) = delete;
    LogThread& operator=(const LogThread&) = delete;

    // Start starts the thread (once per object); Terminate asks it to end without waiting.
    void Start();
    void Terminate();
    // Asks the loop to end and waits at most 500 ms for it. True when the thread has ended; false when
    // it is still busy (held up by the system) and is left to end by itself. Later calls answer the same.
    bool Stop();

    bool Finished() const { return flags_->finished.load(); }
    // Completed passes (a test observes that the writer is idle).
    uint64_t Passes() const { return flags_->passes.load(); }
    // The thread holds the module of its code until its very end (Windows; see os::ModuleReference).
    bool HoldsItsCode() const { return holdsCode_; }

private:
    struct Flags {
        std::atomic<bool> terminated{false};
        std::atomic<bool> finished{false};  // the loop has left
        std::atomic<bool> exited{false};    // Finish has run too; the work is released
        std::atomic<uint64_t> passes{0};
        std::mutex waitLock;
        std::condition_variable wake;
    };
    static void Execute(LogWork& work, Flags& flags, uint32_t pauseMs);

    // Shared with the thread, which keeps its own references to both.
    std::shared_ptr<LogWork> work_;
    uint32_t pauseMs_;
    std::shared_ptr<Flags> flags_ = std::make_shared<Flags>();
    // The owner's own.
    bool holdsCode_ = false;
    bool ended_ = true;  // what Stop answers once the thread is joined or left
    std::thread thread_;
};

// For the holder of a process-wide log, as it goes with the library's static objects. True when the log
// must be left to the system: its threads hold the library's code, so the library only goes while they
// run when the process is ending and has stopped them wherever they were, perhaps inside a lock.
// Otherwise the log threads are marked as going at unload (see LogThread::Stop) and false is answered.
bool LeaveToSystemAtUnload(bool threadsHoldTheirCode);

}  // namespace gtquery
