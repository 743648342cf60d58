#include "log/log_thread.h"

#include <chrono>

#include "platform/os/os.h"

namespace gtquery {

namespace {

constexpr uint32_t kFinishWaitMs = 500;
#ifdef _WIN32
constexpr uint32_t kExitWaitMs = 2000;
std::atomic<bool> gReleasingAtUnload{false};  // the process-wide logs are going with the library
#endif
// An address inside this module, whose code the log threads run.
const char kCodeAnchor = 0;

}  // namespace

LogThread::LogThread(std::shared_ptr<LogWork> work, uint32_t pauseMs) : work_(std::move(work)), pauseMs_(pauseMs) {}

LogThread::~LogThread() { Stop(); }

// The thread holds the module of its code and releases it as it ends, in one step: a library cannot
// be unmapped while one of its log threads still runs the last instructions of its loop.
void LogThread::Start() {
    os::ModuleReference code = os::ModuleReference::OfAddress(&kCodeAnchor);
    holdsCode_ = code.Held();
    ended_ = false;
    thread_ = std::thread([work = work_, flags = flags_, pauseMs = pauseMs_, code = std::move(code)]() mutable {
        Execute(*work, *flags, pauseMs);
        work.reset();  // the last owner, when the owner went while this thread was held up
        flags->exited.store(true);
        flags.reset();
        code.EndThreadAndRelease();
    });
}

void LogThread::Terminate() {
    {
        std::lock_guard<std::mutex> g(flags_->waitLock);
        flags_->terminated.store(true);
    }
    flags_->wake.notify_all();
}

bool LogThread::Stop() {
    Terminate();
    if (!thread_.joinable()) return ended_;
#ifdef _WIN32
    // A thread that could not take a reference on its code (see Start), when a process-wide log goes
    // with the library's static objects, at unload under the loader lock: a thread cannot end there
    // (its exit needs that lock), and one the process's exit has already stopped never finishes. Wait,
    // for a bounded time, until it has let go of its work; the thread then ends by itself.
    if (gReleasingAtUnload.load()) {
        const uint32_t start = os::TickCount();
        while (!flags_->exited.load() && os::TickCount() - start < kExitWaitMs) os::SleepMs(1);
        ended_ = flags_->exited.load();
        thread_.detach();
        return ended_;
    }
#endif
    // At most 500 ms: a thread held up by the system keeps its work and ends once the system lets it go.
    const uint32_t start = os::TickCount();
    while (!flags_->finished.load() && os::TickCount() - start < kFinishWaitMs) os::SleepMs(1);
    ended_ = flags_->finished.load();
    if (ended_)
        thread_.join();
    else
        thread_.detach();
    return ended_;
}

void LogThread::Execute(LogWork& work, Flags& flags, uint32_t pauseMs) {
    flags.finished.store(false);
    while (!flags.terminated.load()) {
        try {
            work.Pass(flags.terminated);
        } catch (...) {
            // a failed pass is ignored; the next one starts after the pause
        }
        flags.passes.fetch_add(1);
        std::unique_lock<std::mutex> lk(flags.waitLock);
        flags.wake.wait_for(lk, std::chrono::milliseconds(pauseMs), [&flags] { return flags.terminated.load(); });
    }
    flags.finished.store(true);
    work.Finish();
}

bool LeaveToSystemAtUnload(bool threadsHoldTheirCode) {
    if (threadsHoldTheirCode) return true;
#ifdef _WIN32
    gReleasingAtUnload.store(true);
#endif
    return false;
}

}  // namespace gtquery
