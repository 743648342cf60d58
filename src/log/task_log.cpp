#include "log/task_log.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <string>
#include <string_view>

#include "common/failure.h"
#include "common/gbk_text.h"
#include "log/log_format.h"
#include "platform/app/application.h"
#include "platform/os/ini_file.h"

namespace gtquery {

namespace {

constexpr int32_t kMaxAttempts = 20;
constexpr uint32_t kRetryPauseMs = 10;
constexpr uint32_t kSizeCheckIntervalMs = 60000;
constexpr uint32_t kFinishWaitMs = 500;
#ifdef _WIN32
constexpr uint32_t kExitWaitMs = 2000;
std::atomic<bool> gReleasingAtUnload{false};   // the process-wide log is going with the library
#endif
// An address inside this module, whose code the writer threads run.
const char kCodeAnchor = 0;

int32_t ClampToInt32(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

// The calling thread's id as text, made once per thread (an id never changes while the thread runs).
// Plain characters, not a std::string: a thread_local with a destructor would keep this library
// loaded past dlclose and move its teardown to process exit.
std::string_view ThreadIdText() {
    thread_local char text[24];
    thread_local size_t length = 0;
    if (length == 0) {
        const std::string id = std::to_string(os::CurrentThreadId());
        length = id.copy(text, sizeof text);
    }
    return std::string_view(text, length);
}

[[noreturn]] void RaiseLastOSError() {
    int code = os::LastErrorCode();
    throw Failure("System Error.  Code: " + std::to_string(code) + ".\r\n" + os::SystemErrorMessage(code));
}

}  // namespace

// ---- writer thread

TWriteLogThread::TWriteLogThread(std::shared_ptr<TaskLogCore> core) : core_(std::move(core)) {}

TWriteLogThread::~TWriteLogThread() {
    Terminate();
    if (!thread_.joinable()) return;
#ifdef _WIN32
    // A writer that could not take a reference on its code (see Start), when the process-wide task
    // log goes with the library's static objects, at unload under the loader lock: a thread cannot
    // end there (its exit needs that lock), and one the process's exit has already stopped never
    // finishes. Wait, for a bounded time, until the loop has left; the thread then ends by itself.
    if (gReleasingAtUnload.load()) {
        const uint32_t start = os::TickCount();
        while (!flags_->finished.load() && os::TickCount() - start < kExitWaitMs) os::SleepMs(1);
        thread_.detach();
        return;
    }
#endif
    // At most 500 ms: a writer held up by the system (a file that blocks) keeps the log's state and
    // ends by itself once the system lets it go.
    const uint32_t start = os::TickCount();
    while (!flags_->finished.load() && os::TickCount() - start < kFinishWaitMs) os::SleepMs(1);
    if (flags_->finished.load())
        thread_.join();
    else
        thread_.detach();
}

// The thread holds the module of its code and releases it as it ends, in one step: a library cannot
// be unmapped while its writer still runs the last instructions of its loop.
void TWriteLogThread::Start() {
    os::ModuleReference code = os::ModuleReference::OfAddress(&kCodeAnchor);
    holdsCode_ = code.Held();
    thread_ = std::thread([core = core_, flags = flags_, code = std::move(code)]() mutable {
        Execute(*core, *flags);
        flags.reset();
        core.reset();   // the last owner, when the log went while this thread was held up
        code.EndThreadAndRelease();
    });
}

void TWriteLogThread::Terminate() {
    {
        std::lock_guard<std::mutex> g(flags_->waitLock);
        flags_->terminated.store(true);
    }
    flags_->wake.notify_all();
}

void TWriteLogThread::Execute(TaskLogCore& core, Flags& flags) {
    flags.finished.store(false);
    while (!flags.terminated.load()) {
        std::string failure;
        bool failed = false;
        std::unique_ptr<TLogMessage> msg = core.queue.Pop();
        // Whatever is still queued when the log is freed is discarded, so a terminate request ends
        // the drain too (a failing disk must not hold up the destructor).
        while (msg && !flags.terminated.load()) {
            try {
                core.WriteMessage(*msg);
                msg = core.queue.Pop();
            } catch (...) {
                if (++msg->retryCount >= kMaxAttempts) {
                    failure = FailureMessage(std::current_exception());
                    failed = true;
                    msg.reset();
                    break;
                }
                core.queue.Push(std::move(msg));
                os::SleepMs(kRetryPauseMs);
                msg = core.queue.Pop();
            }
        }
        if (failed) {
            try {
                core.WriteText("WriteLog失败:" + failure, "WriteLogError", 0);
            } catch (...) {
            }
        }
        flags.passes.fetch_add(1);
        std::unique_lock<std::mutex> lk(flags.waitLock);
        flags.wake.wait_for(lk, std::chrono::milliseconds(core.idleMs), [&flags] { return flags.terminated.load(); });
    }
    flags.finished.store(true);
}

// ---- the log

TKxWriteLog::TKxWriteLog(const std::string& name, const std::string& folder, double maxSizeMB, TaskLogOptions options) {
    TaskLogCore& c = *core_;
    c.clock = options.clock ? std::move(options.clock) : SystemLogClock();
    c.idleMs = options.idleMs;
    c.sizeLimitMB = maxSizeMB;
    const std::string home = HostHomeFolder();
    try {
        c.threshold = ClampToInt32(os::IniFile(home + "KxServerInfo.ini").ReadInteger("WriteLog", "LogLevel", 0));
    } catch (...) {
        c.threshold = 0;   // a settings file refused (far too large) reads as one without the key
    }

    c.folder = Trim(folder);
    if (c.folder.empty()) c.folder = home + "Logs" + os::kPathDelim;
    if (!os::DirectoryExists(c.folder)) os::ForceDirectories(c.folder);   // a failure shows when a file is opened
    c.folder = os::IncludeTrailingPathDelimiter(c.folder);

    c.logName = Trim(name);
    if (c.logName.empty()) c.logName = "WriteLog";

    writer_ = std::make_unique<TWriteLogThread>(core_);
    writer_->Start();
}

TKxWriteLog::~TKxWriteLog() {
    writer_.reset();   // asks the thread to end and waits for it, at most 500 ms
    // The files close with the state, here or when a writer that was held up ends.
    if (core_.use_count() == 1) core_->files.Clear();
}

void TaskLogCore::Queue(std::unique_ptr<TLogMessage> msg) {
    msg->time = clock->Now();
    msg->retryCount = 0;
    msg->threadId.assign(ThreadIdText());
    queue.Push(std::move(msg));
}

void TKxWriteLog::WriteFmt(int level, const std::string& format, const std::vector<Variant>& args) {
    if (level > core_->threshold) return;
    auto msg = std::make_unique<TLogMessage>();
    if (auto text = FormatText(format, args)) {
        msg->text = std::move(*text);
    } else {
        msg->text = "写日志时Format出错,StrFormat=[" + format + "]";
    }
    msg->level = level;
    core_->Queue(std::move(msg));
}

void TKxWriteLog::WriteText(const std::string& text, const std::string& fileTag, int level) {
    core_->WriteText(text, fileTag, level);
}

void TaskLogCore::WriteText(const std::string& text, const std::string& fileTag, int level) {
    if (level > threshold) return;
    auto msg = std::make_unique<TLogMessage>();
    msg->fileTag = Trim(fileTag);
    msg->text = Trim(text);
    msg->level = level;
    Queue(std::move(msg));
}

void TaskLogCore::OpenLogFile(TLogFile& file) {
    if (!file.handle.Open(file.path)) RaiseLastOSError();
}

void TaskLogCore::WriteMessage(const TLogMessage& msg) {
    const std::string date = LogDate(clock->Now());
    const std::string base = msg.fileTag.empty() ? folder + logName : folder + logName + "_" + msg.fileTag;

    std::unique_ptr<TLogFile>* slot = files.Find(base);
    if (!slot) {
        auto file = std::make_unique<TLogFile>();
        file->sizeLimitMB = sizeLimitMB;
        file->rollNumber = 1;
        file->lastSizeCheck = 0;
        file->date = date;
        file->path = base + "_" + date + ".log";
        OpenLogFile(*file);
        files.Add(base, std::move(file));
        slot = files.Find(base);
    }
    TLogFile& file = **slot;
    // A file left closed by a failed reopen is opened again before anything else.
    if (!file.handle.IsOpen()) OpenLogFile(file);

    const uint32_t tick = clock->TickCount();
    const double limit = file.sizeLimitMB * 1048576.0;
    if (uint32_t(tick - file.lastSizeCheck) > kSizeCheckIntervalMs || double(file.knownSize) > limit) {
        int64_t size = file.handle.Size();
        if (size >= 0 && double(size) > limit) {
            file.handle.Close();
            int32_t n = file.rollNumber;
            while (os::FileExists(base + "_" + file.date + "_" + std::to_string(n) + ".log")) ++n;
            if (os::RenameFile(file.path, base + "_" + file.date + "_" + std::to_string(n) + ".log"))
                file.rollNumber = n + 1;
            OpenLogFile(file);
            size = file.handle.Size();
        }
        // A file that could not be moved aside is measured again at the next timed check only.
        file.knownSize = size >= 0 && double(size) <= limit ? size : 0;
        file.lastSizeCheck = clock->TickCount();
    }

    if (file.date != date) {
        file.handle.Close();
        file.rollNumber = 1;
        file.date = date;
        file.path = base + "_" + date + ".log";
        OpenLogFile(file);
        file.knownSize = std::max<int64_t>(file.handle.Size(), 0);
    }

    const std::string line = LogTimeOfDay(msg.time) + "[" + std::to_string(msg.level) + "][" + msg.threadId +
                             "]: " + msg.text + "\r\n";
    if (!file.handle.Write(line)) RaiseLastOSError();
    file.knownSize += int64_t(line.size());
}

// ---- the task's log

namespace {

struct TaskLogHolder {
    std::mutex lock;
    std::unique_ptr<TKxWriteLog> owner;
    std::atomic<TKxWriteLog*> current{nullptr};
    ~TaskLogHolder() {
        current.store(nullptr);
        // While its writer holds this library's code the library stays loaded: if it goes all the
        // same, the process is ending and has stopped the writer wherever it was, perhaps inside a
        // lock. The log is left to the system then.
        if (owner && owner->Writer().HoldsItsCode()) {
            static_cast<void>(owner.release());
            return;
        }
#ifdef _WIN32
        gReleasingAtUnload.store(true);
#endif
        owner.reset();
    }
};

TaskLogHolder& Holder() {
    static TaskLogHolder holder;
    return holder;
}

}  // namespace

TKxWriteLog* TaskLog() { return Holder().current.load(); }

void CreateTaskLog(const std::string& name, const std::string& folder, double maxSizeMB) {
    TaskLogHolder& h = Holder();
    std::lock_guard<std::mutex> g(h.lock);
    if (h.owner) return;
    h.owner = std::make_unique<TKxWriteLog>(name, folder, maxSizeMB);
    h.current.store(h.owner.get());
}

void CreateGTQueryTaskLog() {
    CreateTaskLog("GTQuery查询服务", HostHomeFolder() + "Logs" + os::kPathDelim + "GTQuery" + os::kPathDelim, 100.0);
}

void LogTask(int level, const std::string& text) {
    if (TKxWriteLog* log = TaskLog()) log->WriteFmt(level, text);
}

}  // namespace gtquery
