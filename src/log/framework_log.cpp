#include "log/framework_log.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <new>

#include "common/failure.h"
#include "common/gbk_text.h"
#include "log/log_format.h"
#include "platform/app/application.h"
#include "platform/os/ini_file.h"
#include "platform/os/os.h"

namespace gtquery {

namespace {

constexpr uint32_t kPassPauseMs = 10;
constexpr uint32_t kThresholdReadIntervalMs = 10000;
constexpr uint32_t kSizeCheckIntervalMs = 60000;
constexpr int kBatchMax = 1000;
constexpr int32_t kMaxAttempts = 20;
#ifdef _WIN32
constexpr uint32_t kExitWaitMs = 2000;
std::atomic<bool> gReleasingAtUnload{false};   // the process-wide log is going with the library
#endif

// An address inside this module, whose code the log's threads run.
const char kCodeAnchor = 0;

const std::string kSessionOpen = "<vc_session_id>";
const std::string kSessionClose = "</vc_session_id>";

void CreateEmptyIfMissing(const std::string& path) {
    if (os::FileExists(path)) return;
    os::AppendFile f;
    f.Open(path);
}

}  // namespace

std::string FrameworkLogProcessId() {
    static const std::string text = std::to_string(os::CurrentProcessId());
    return text;
}

namespace framework_log {

// ---- loop threads

TLoopThread::~TLoopThread() { Join(); }

// The thread holds the module of its code and releases it as it ends, in one step: a library cannot
// be unmapped while one of its log threads still runs the last instructions of its loop.
void TLoopThread::Start() {
    os::ModuleReference code = os::ModuleReference::OfAddress(&kCodeAnchor);
    holdsCode_ = code.Held();
    thread_ = std::thread([this, code = std::move(code)]() mutable {
        Execute();
#ifdef _WIN32
        exited_.store(true);   // this object may be gone from here on
#endif
        code.EndThreadAndRelease();
    });
}

void TLoopThread::Terminate() {
    {
        std::lock_guard<std::mutex> g(waitLock_);
        terminated_.store(true);
    }
    wake_.notify_all();
}

void TLoopThread::Join() {
    Terminate();
#ifdef _WIN32
    // A thread that could not take a reference on its code (see Start), when the process-wide log
    // goes with the library's static objects, at unload under the loader lock: a thread cannot end
    // there (its exit needs that lock), and one the process's exit has already stopped never
    // finishes. Wait, for a bounded time, until the loop has left this object; the thread then ends
    // by itself.
    if (gReleasingAtUnload.load() && thread_.joinable()) {
        const uint32_t start = os::TickCount();
        while (!exited_.load() && os::TickCount() - start < kExitWaitMs) os::SleepMs(1);
        thread_.detach();
        return;
    }
#endif
    if (thread_.joinable()) thread_.join();
}

void TLoopThread::Execute() {
    finished_.store(false);
    while (!terminated_.load()) {
        try {
            Pass();
        } catch (...) {
            // a failed pass is ignored; the next one starts after the pause
        }
        std::unique_lock<std::mutex> lk(waitLock_);
        wake_.wait_for(lk, std::chrono::milliseconds(kPassPauseMs), [this] { return terminated_.load(); });
    }
    finished_.store(true);
    Finish();
}

class TDealLogThread final : public TLoopThread {
public:
    explicit TDealLogThread(TkxWriteLogEx& log) : log_(log) {}
    ~TDealLogThread() override { Join(); }

private:
    void Pass() override { log_.DispatchOnce(); }
    TkxWriteLogEx& log_;
};

// ---- per-file writer

TWriteLogThread::TWriteLogThread(std::string baseName, double sizeLimitMB, std::string processIdText,
                                 std::shared_ptr<const LogClock> clock)
    : baseName_(std::move(baseName)),
      sizeLimitMB_(sizeLimitMB),
      processIdText_(std::move(processIdText)),
      clock_(std::move(clock)) {
    date_ = LogDate(clock_->Now());
    path_ = baseName_ + "_" + date_ + ".log";
    CreateEmptyIfMissing(path_);
}

TWriteLogThread::~TWriteLogThread() { Join(); }

void TWriteLogThread::SizeCheck() {
    const uint32_t tick = clock_->TickCount();
    const double limit = sizeLimitMB_ * 1048576.0;
    // The lines still in the batch go to the file that is current when it is written.
    const bool full = double(knownSize_ + int64_t(batch_.size())) > limit;
    if (uint32_t(tick - lastSizeCheck_) <= kSizeCheckIntervalMs && !full) return;
    if (!batch_.empty() && full) {
        try {
            FlushBatch();
        } catch (...) {
            return;   // the batch waits for a file that can be opened, as at the end of a pass
        }
    }
    int64_t size = os::FileSize(path_);
    if (size >= 0 && double(size) > limit) {
        int32_t n = rollNumber_;
        while (os::FileExists(baseName_ + "_" + date_ + "_" + std::to_string(n) + ".log")) ++n;
        if (os::RenameFile(path_, baseName_ + "_" + date_ + "_" + std::to_string(n) + ".log")) rollNumber_ = n + 1;
        CreateEmptyIfMissing(path_);
        size = os::FileSize(path_);
    }
    // A file that could not be moved aside is measured again after another limit's worth of lines.
    knownSize_ = size >= 0 && double(size) <= limit ? size : 0;
    lastSizeCheck_ = clock_->TickCount();
}

void TWriteLogThread::DateChange() {
    const std::string today = LogDate(clock_->Now());
    if (today == date_) return;
    rollNumber_ = 1;
    date_ = today;
    path_ = baseName_ + "_" + date_ + ".log";
    CreateEmptyIfMissing(path_);
    knownSize_ = std::max<int64_t>(os::FileSize(path_), 0);
}

void TWriteLogThread::Pass() {
    for (int taken = 0; taken < kBatchMax && !Terminated(); ++taken) {
        std::unique_ptr<TLogMessage> msg = queue_.Pop();
        if (!msg) break;
        SizeCheck();
        DateChange();

        std::string& text = msg->text;
        if (text.compare(0, kSessionOpen.size(), kSessionOpen) == 0) {
            size_t close = text.find(kSessionClose, kSessionOpen.size());
            if (close != std::string::npos && close > kSessionOpen.size())
                std::fill(text.begin() + std::ptrdiff_t(kSessionOpen.size()), text.begin() + std::ptrdiff_t(close), ' ');
        }
        // Below detail level, SQL texts stay out of the framework log; the gateway's own item passes.
        if (text.find("select") != std::string::npos && text.find("vc_select_sql") == std::string::npos &&
            msg->thresholdAtQueue < 5)
            continue;

        try {
            std::string line = "[" + processIdText_ + "]" + LogDateTime(msg->time) + "[" + std::to_string(msg->level) +
                               "][" + msg->threadId + "]: " + text + "\r\n";
            batch_ += line;
            ++pending_;
        } catch (const std::bad_alloc&) {
            if (++msg->retryCount < kMaxAttempts) {
                queue_.Push(std::move(msg));
                os::SleepMs(kPassPauseMs);
            }
            break;
        }
    }
    if (pending_ > 0) {
        pending_ = 0;
        FlushBatch();
    }
}

void TWriteLogThread::FlushBatch() {
    if (batch_.empty()) return;
    os::AppendFile f;
    if (!f.Open(path_)) {
        int code = os::LastErrorCode();
        throw Failure("System Error.  Code: " + std::to_string(code) + ".\r\n" + os::SystemErrorMessage(code));
    }
    if (!f.Write(batch_)) {
        int code = os::LastErrorCode();
        throw Failure("System Error.  Code: " + std::to_string(code) + ".\r\n" + os::SystemErrorMessage(code));
    }
    f.Close();
    knownSize_ += int64_t(batch_.size());
    batch_.clear();
}

}  // namespace framework_log

// ---- the log

TkxWriteLogEx::TkxWriteLogEx(const std::string& name, const std::string& folder, double maxSizeMB,
                             const std::string& settingsFile, std::shared_ptr<const LogClock> clock)
    : clock_(clock ? std::move(clock) : SystemLogClock()), sizeLimitMB_(maxSizeMB) {
    const std::string exe = Application().ExeName();
    const std::string home = os::ExtractFilePath(exe);
    const std::string given = Trim(settingsFile);
    if (!given.empty()) {
        settingsFile_ = home + given;
    } else {
        // The trading servers share KxServerInfo.ini; every other program has its own settings file.
        // Without the executable's extension: X.exe reads X.ini, as a program without one does.
        std::string exeName = os::ExtractFileName(exe);
        if (exeName.size() > 4 && LowerAscii(exeName.substr(exeName.size() - 4)) == ".exe")
            exeName.resize(exeName.size() - 4);
        const std::string lower = LowerAscii(exeName);
        if (lower == "vestrel" || lower == "ovestrel" || lower.find("quorvel") != std::string::npos)
            settingsFile_ = home + "KxServerInfo.ini";
        else
            settingsFile_ = home + exeName + ".ini";
    }
    threshold_.store(ReadThreshold(settingsFile_));
    lastThresholdRead_ = clock_->TickCount();

    folder_ = Trim(folder);
    if (folder_.empty()) folder_ = home + "Logs" + os::kPathDelim;
    if (!os::DirectoryExists(folder_)) os::ForceDirectories(folder_);
    folder_ = os::IncludeTrailingPathDelimiter(folder_);

    logName_ = Trim(name);
    if (logName_.empty()) logName_ = "WriteLog";
    FrameworkLogProcessId();

    dispatcher_ = std::make_unique<framework_log::TDealLogThread>(*this);
    dispatcher_->Start();
}

TkxWriteLogEx::~TkxWriteLogEx() {
    if (queue_.Count() > 0) os::SleepMs(500);
    closing_.store(true);
    dispatcher_.reset();
    writers_.Clear();   // each writer is asked to end and waited for
}

int32_t TkxWriteLogEx::ReadThreshold(const std::string& settingsFile) {
    if (!os::FileExists(settingsFile)) return 0;
    int64_t v = 0;
    try {
        v = os::IniFile(settingsFile).ReadInteger("common", "LogLevel", 0);
    } catch (...) {
        return 0;   // a settings file refused (far too large) reads as one without the key
    }
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

void TkxWriteLogEx::Write(const std::string& text, const std::string& fileTag, int level) {
    if (closing_.load()) return;
    if (level < 0) level = 0;
    const int32_t threshold = threshold_.load(std::memory_order_relaxed);
    if (level > threshold) return;
    auto msg = std::make_unique<framework_log::TLogMessage>();
    msg->fileTag = fileTag;
    msg->text = text;
    msg->level = level;
    msg->time = clock_->Now();
    msg->thresholdAtQueue = threshold;
    msg->retryCount = 0;
    msg->threadId = std::to_string(os::CurrentThreadId());
    queue_.Push(std::move(msg));
}

bool TkxWriteLogEx::ThreadsHoldTheirCode() const { return dispatcher_ && dispatcher_->HoldsItsCode(); }

void TkxWriteLogEx::DispatchOnce() {
    if (closing_.load()) return;
    if (uint32_t(clock_->TickCount() - lastThresholdRead_) > kThresholdReadIntervalMs) {
        threshold_.store(ReadThreshold(settingsFile_), std::memory_order_relaxed);
        lastThresholdRead_ = clock_->TickCount();
    }
    for (int taken = 0; taken < kBatchMax && !closing_.load(); ++taken) {
        std::unique_ptr<framework_log::TLogMessage> msg = queue_.Pop();
        if (!msg) break;
        const std::string tag = Trim(msg->fileTag);
        const std::string base = tag.empty() ? folder_ + logName_ : folder_ + logName_ + "_" + tag;
        auto* slot = writers_.Find(base);
        if (!slot) {
            auto writer = std::make_unique<framework_log::TWriteLogThread>(base, sizeLimitMB_, FrameworkLogProcessId(),
                                                                           clock_);
            framework_log::TWriteLogThread* w = writer.get();
            writers_.Add(base, std::move(writer));
            w->Start();
            slot = writers_.Find(base);
        }
        (*slot)->Push(std::move(msg));
    }
}

namespace {
struct ProcessLog {
    std::unique_ptr<TkxWriteLogEx> log = std::make_unique<TkxWriteLogEx>("CallService", "", 200.0, "");
    ~ProcessLog() {
        // While its threads hold this library's code the library stays loaded: if it goes all the
        // same, the process is ending and has stopped them wherever they were, perhaps inside a lock.
        // The log is left to the system then.
        if (log->ThreadsHoldTheirCode()) {
            static_cast<void>(log.release());
            return;
        }
#ifdef _WIN32
        gReleasingAtUnload.store(true);
#endif
        log.reset();
    }
};
}  // namespace

TkxWriteLogEx& CallServiceLog() {
    static ProcessLog holder;
    return *holder.log;
}

}  // namespace gtquery
