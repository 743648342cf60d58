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

TWriteLogThread::TWriteLogThread(TKxWriteLog& log) : log_(log) {}

TWriteLogThread::~TWriteLogThread() {
    Terminate();
#ifdef _WIN32
    // A writer that could not take a reference on its code (see Start), when the process-wide task
    // log goes with the library's static objects, at unload under the loader lock: a thread cannot
    // end there (its exit needs that lock), and one the process's exit has already stopped never
    // finishes. Wait, for a bounded time, until the loop has left this object; the thread then ends
    // by itself.
    if (gReleasingAtUnload.load() && thread_.joinable()) {
        const uint32_t start = os::TickCount();
        while (!finished_.load() && os::TickCount() - start < kExitWaitMs) os::SleepMs(1);
        thread_.detach();
        return;
    }
#endif
    if (thread_.joinable()) thread_.join();
}

// The thread holds the module of its code and releases it as it ends, in one step: a library cannot
// be unmapped while its writer still runs the last instructions of its loop.
void TWriteLogThread::Start() {
    os::ModuleReference code = os::ModuleReference::OfAddress(&kCodeAnchor);
    holdsCode_ = code.Held();
    thread_ = std::thread([this, code = std::move(code)]() mutable {
        Execute();   // this object may be gone once the loop has left
        code.EndThreadAndRelease();
    });
}

void TWriteLogThread::Terminate() {
    {
        std::lock_guard<std::mutex> g(waitLock_);
        terminated_.store(true);
    }
    wake_.notify_all();
}

void TWriteLogThread::Execute() {
    finished_.store(false);
    while (!terminated_.load()) {
        std::string failure;
        bool failed = false;
        std::unique_ptr<TLogMessage> msg = log_.queue_.Pop();
        // Whatever is still queued when the log is freed is discarded, so a terminate request ends
        // the drain too (a failing disk must not hold up the destructor).
        while (msg && !terminated_.load()) {
            try {
                log_.WriteMessage(*msg);
                msg = log_.queue_.Pop();
            } catch (...) {
                if (++msg->retryCount >= kMaxAttempts) {
                    failure = FailureMessage(std::current_exception());
                    failed = true;
                    msg.reset();
                    break;
                }
                log_.queue_.Push(std::move(msg));
                os::SleepMs(kRetryPauseMs);
                msg = log_.queue_.Pop();
            }
        }
        if (failed) {
            try {
                log_.WriteText("WriteLog失败:" + failure, "WriteLogError", 0);
            } catch (...) {
            }
        }
        passes_.fetch_add(1);
        std::unique_lock<std::mutex> lk(waitLock_);
        wake_.wait_for(lk, std::chrono::milliseconds(log_.idleMs_), [this] { return terminated_.load(); });
    }
    finished_.store(true);
}

// ---- the log

TKxWriteLog::TKxWriteLog(const std::string& name, const std::string& folder, double maxSizeMB, TaskLogOptions options)
    : clock_(options.clock ? std::move(options.clock) : SystemLogClock()),
      idleMs_(options.idleMs),
      sizeLimitMB_(maxSizeMB) {
    const std::string home = HostHomeFolder();
    try {
        threshold_ = ClampToInt32(os::IniFile(home + "KxServerInfo.ini").ReadInteger("WriteLog", "LogLevel", 0));
    } catch (...) {
        threshold_ = 0;   // a settings file refused (far too large) reads as one without the key
    }

    folder_ = Trim(folder);
    if (folder_.empty()) folder_ = home + "Logs" + os::kPathDelim;
    if (!os::DirectoryExists(folder_)) os::ForceDirectories(folder_);   // a failure shows when a file is opened
    folder_ = os::IncludeTrailingPathDelimiter(folder_);

    logName_ = Trim(name);
    if (logName_.empty()) logName_ = "WriteLog";

    writer_ = std::make_unique<TWriteLogThread>(*this);
    writer_->Start();
}

TKxWriteLog::~TKxWriteLog() {
    writer_.reset();   // asks the thread to end and waits for it
    files_.Clear();    // closes every file
}

void TKxWriteLog::Queue(std::unique_ptr<TLogMessage> msg) {
    msg->time = clock_->Now();
    msg->retryCount = 0;
    msg->threadId.assign(ThreadIdText());
    queue_.Push(std::move(msg));
}

void TKxWriteLog::WriteFmt(int level, const std::string& format, const std::vector<Variant>& args) {
    if (level > threshold_) return;
    auto msg = std::make_unique<TLogMessage>();
    if (auto text = FormatText(format, args)) {
        msg->text = std::move(*text);
    } else {
        msg->text = "写日志时Format出错,StrFormat=[" + format + "]";
    }
    msg->level = level;
    Queue(std::move(msg));
}

void TKxWriteLog::WriteText(const std::string& text, const std::string& fileTag, int level) {
    if (level > threshold_) return;
    auto msg = std::make_unique<TLogMessage>();
    msg->fileTag = Trim(fileTag);
    msg->text = Trim(text);
    msg->level = level;
    Queue(std::move(msg));
}

void TKxWriteLog::OpenLogFile(TLogFile& file) {
    if (!file.handle.Open(file.path)) RaiseLastOSError();
}

void TKxWriteLog::WriteMessage(const TLogMessage& msg) {
    const std::string date = LogDate(clock_->Now());
    const std::string base = msg.fileTag.empty() ? folder_ + logName_ : folder_ + logName_ + "_" + msg.fileTag;

    std::unique_ptr<TLogFile>* slot = files_.Find(base);
    if (!slot) {
        auto file = std::make_unique<TLogFile>();
        file->sizeLimitMB = sizeLimitMB_;
        file->rollNumber = 1;
        file->lastSizeCheck = 0;
        file->date = date;
        file->path = base + "_" + date + ".log";
        OpenLogFile(*file);
        files_.Add(base, std::move(file));
        slot = files_.Find(base);
    }
    TLogFile& file = **slot;
    // A file left closed by a failed reopen is opened again before anything else.
    if (!file.handle.IsOpen()) OpenLogFile(file);

    const uint32_t tick = clock_->TickCount();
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
        file.lastSizeCheck = clock_->TickCount();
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
