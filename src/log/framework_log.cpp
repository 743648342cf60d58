#include "log/framework_log.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <new>

#include "common/gbk_text.h"
#include "log/daily_file.h"
#include "log/log_format.h"
#include "log/log_thread.h"
#include "log/str_order_list.h"
#include "platform/app/application.h"
#include "platform/os/ini_file.h"
#include "platform/os/os.h"

namespace gtquery {

namespace {

constexpr uint32_t kPassPauseMs = 10;
constexpr uint32_t kThresholdReadIntervalMs = 10000;
constexpr int kBatchMax = 1000;
constexpr int32_t kMaxAttempts = 20;

const std::string kSessionOpen = "<vc_session_id>";
const std::string kSessionClose = "</vc_session_id>";

}  // namespace

std::string FrameworkLogProcessId() {
    static const std::string text = std::to_string(os::CurrentProcessId());
    return text;
}

namespace framework_log {

// One queued message of this log.
struct FrameworkLogMessage {
    std::string fileTag;
    std::string text;
    int32_t level = 0;  // negative levels raised to 0
    double time = 0;
    int32_t thresholdAtQueue = 0;  // the threshold when it was queued
    int32_t retryCount = 0;
    std::string threadId;
};

// ---- per-file writer

// What a per-file writer works on: its own queue, its daily file (opened for each batch only) and
// the batch of lines not yet written.
class FileWork final : public QueuedLogWork<FrameworkLogMessage> {
public:
    FileWork(std::string baseName, double sizeLimitMB, std::string processIdText, std::shared_ptr<const LogClock> clock)
        : clock_(clock),
          processIdText_(std::move(processIdText)),
          file_(std::move(baseName), LogDate(clock->Now()), sizeLimitMB, DailyFile::Handle::OpenPerWrite, clock) {
        file_.OpenCurrent();
    }

    void Pass(const std::atomic<bool>& terminated) override;  // writes one batch
    void Finish() override {
        batch_.clear();
        batch_.shrink_to_fit();
    }

private:
    void SizeCheck();
    // Appends the batch to the current file; false when it cannot, the batch then waits. Nothing is
    // raised: a writer of a process-wide log may still run while the process exits, when a raise can
    // no longer be caught.
    bool FlushBatch();

    const std::shared_ptr<const LogClock> clock_;
    const std::string processIdText_;
    DailyFile file_;
    std::string batch_;
    int32_t pending_ = 0;
};

void FileWork::SizeCheck() {
    // The lines still in the batch go to the file that is current when it is written.
    const int64_t pending = int64_t(batch_.size());
    if (!file_.SizeCheckDue(pending)) return;
    // A batch that cannot be written waits for a file that can be opened, as at the end of a pass.
    if (!batch_.empty() && file_.Full(pending) && !FlushBatch()) return;
    file_.CheckSize();
}

void FileWork::Pass(const std::atomic<bool>& terminated) {
    for (int taken = 0; taken < kBatchMax && !terminated.load(); ++taken) {
        std::unique_ptr<FrameworkLogMessage> msg = Pop();
        if (!msg) break;
        SizeCheck();
        file_.ChangeDate(LogDate(clock_->Now()));

        std::string& text = msg->text;
        if (text.compare(0, kSessionOpen.size(), kSessionOpen) == 0) {
            size_t close = text.find(kSessionClose, kSessionOpen.size());
            if (close != std::string::npos && close > kSessionOpen.size())
                std::fill(text.begin() + std::ptrdiff_t(kSessionOpen.size()), text.begin() + std::ptrdiff_t(close),
                          ' ');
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
                Push(std::move(msg));
                os::SleepMs(kPassPauseMs);
            }
            break;
        }
    }
    if (pending_ > 0) {
        pending_ = 0;
        FlushBatch();  // a batch that cannot be written goes with the next lines
    }
}

bool FileWork::FlushBatch() {
    if (batch_.empty()) return true;
    if (!file_.TryWrite(batch_)) return false;
    batch_.clear();
    return true;
}

// The per-file writer thread: one batch every 10 ms.
class FrameworkFileWriter final : public LogThread {
public:
    explicit FrameworkFileWriter(std::shared_ptr<FileWork> work)
        : LogThread(work, kPassPauseMs), work_(std::move(work)) {}
    void Push(std::unique_ptr<FrameworkLogMessage> msg) { work_->Push(std::move(msg)); }

private:
    std::shared_ptr<FileWork> work_;
};

// ---- dispatcher

// What the dispatcher works on: the log's queue and everything it shares with its callers. Shared by
// the log and the dispatcher thread (see LogThread).
struct Core final : QueuedLogWork<FrameworkLogMessage> {
    std::shared_ptr<const LogClock> clock;
    std::atomic<bool> closing{false};
    std::string logName;
    std::atomic<int32_t> threshold{0};
    double sizeLimitMB = 0;
    TStrOrderList<std::unique_ptr<FrameworkFileWriter>> writers;  // dispatcher only
    std::string settingsFile;
    uint32_t lastThresholdRead = 0;  // dispatcher only
    std::string folder;

    void Pass(const std::atomic<bool>&) override { DispatchOnce(); }
    void DispatchOnce();
    static int32_t ReadThreshold(const std::string& settingsFile);
};

// The dispatcher thread: sorts the queued messages by file every 10 ms.
class TDealLogThread final : public LogThread {
public:
    explicit TDealLogThread(std::shared_ptr<Core> core) : LogThread(std::move(core), kPassPauseMs) {}
};

int32_t Core::ReadThreshold(const std::string& file) {
    if (!os::FileExists(file)) return 0;
    int64_t v = 0;
    try {
        v = os::IniFile(file).ReadInteger("common", "LogLevel", 0);
    } catch (...) {
        return 0;  // a settings file refused (far too large) reads as one without the key
    }
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

void Core::DispatchOnce() {
    if (closing.load()) return;
    if (uint32_t(clock->TickCount() - lastThresholdRead) > kThresholdReadIntervalMs) {
        threshold.store(ReadThreshold(settingsFile), std::memory_order_relaxed);
        lastThresholdRead = clock->TickCount();
    }
    for (int taken = 0; taken < kBatchMax && !closing.load(); ++taken) {
        std::unique_ptr<FrameworkLogMessage> msg = Pop();
        if (!msg) break;
        const std::string tag = Trim(msg->fileTag);
        const std::string base = tag.empty() ? folder + logName : folder + logName + "_" + tag;
        auto* slot = writers.Find(base);
        if (!slot) {
            auto writer = std::make_unique<FrameworkFileWriter>(
                std::make_shared<FileWork>(base, sizeLimitMB, FrameworkLogProcessId(), clock));
            FrameworkFileWriter* w = writer.get();
            writers.Add(base, std::move(writer));
            w->Start();
            slot = writers.Find(base);
        }
        (*slot)->Push(std::move(msg));
    }
}

}  // namespace framework_log

// ---- the log

TkxWriteLogEx::TkxWriteLogEx(const std::string& name, const std::string& folder, double maxSizeMB,
                             const std::string& settingsFile, std::shared_ptr<const LogClock> clock)
    : core_(std::make_shared<framework_log::Core>()) {
    framework_log::Core& c = *core_;
    c.clock = clock ? std::move(clock) : SystemLogClock();
    c.sizeLimitMB = maxSizeMB;
    const std::string exe = Application().ExeName();
    const std::string home = os::ExtractFilePath(exe);
    const std::string given = Trim(settingsFile);
    if (!given.empty()) {
        c.settingsFile = home + given;
    } else {
        // The trading servers share KxServerInfo.ini; every other program has its own settings file.
        // Without the executable's extension: X.exe reads X.ini, as a program without one does.
        std::string exeName = os::ExtractFileName(exe);
        if (exeName.size() > 4 && LowerAscii(exeName.substr(exeName.size() - 4)) == ".exe")
            exeName.resize(exeName.size() - 4);
        const std::string lower = LowerAscii(exeName);
        if (lower == "vestrel" || lower == "ovestrel" || lower.find("quorvel") != std::string::npos)
            c.settingsFile = home + "KxServerInfo.ini";
        else
            c.settingsFile = home + exeName + ".ini";
    }
    c.threshold.store(framework_log::Core::ReadThreshold(c.settingsFile));
    c.lastThresholdRead = c.clock->TickCount();

    c.folder = Trim(folder);
    if (c.folder.empty()) c.folder = home + "Logs" + os::kPathDelim;
    if (!os::DirectoryExists(c.folder)) os::ForceDirectories(c.folder);
    c.folder = os::IncludeTrailingPathDelimiter(c.folder);

    c.logName = Trim(name);
    if (c.logName.empty()) c.logName = "WriteLog";
    FrameworkLogProcessId();

    dispatcher_ = std::make_unique<framework_log::TDealLogThread>(core_);
    dispatcher_->Start();
}

TkxWriteLogEx::~TkxWriteLogEx() {
    if (core_->QueuedCount() > 0) os::SleepMs(500);
    core_->closing.store(true);
    // Each writer is asked to end and given its bounded wait. A dispatcher still held up by the system
    // keeps the writers; they go with the state when it ends.
    if (dispatcher_->Stop()) core_->writers.Clear();
    dispatcher_.reset();
}

const std::string& TkxWriteLogEx::Folder() const { return core_->folder; }
const std::string& TkxWriteLogEx::LogName() const { return core_->logName; }
const std::string& TkxWriteLogEx::SettingsFile() const { return core_->settingsFile; }
int32_t TkxWriteLogEx::LevelThreshold() const { return core_->threshold.load(std::memory_order_relaxed); }

void TkxWriteLogEx::Write(const std::string& text, const std::string& fileTag, int level) {
    framework_log::Core& c = *core_;
    if (c.closing.load()) return;
    if (level < 0) level = 0;
    const int32_t threshold = c.threshold.load(std::memory_order_relaxed);
    if (level > threshold) return;
    auto msg = std::make_unique<framework_log::FrameworkLogMessage>();
    msg->fileTag = fileTag;
    msg->text = text;
    msg->level = level;
    msg->time = c.clock->Now();
    msg->thresholdAtQueue = threshold;
    msg->retryCount = 0;
    msg->threadId = std::to_string(os::CurrentThreadId());
    c.Push(std::move(msg));
}

bool TkxWriteLogEx::ThreadsHoldTheirCode() const { return dispatcher_ && dispatcher_->HoldsItsCode(); }

namespace {
struct ProcessLog {
    std::unique_ptr<TkxWriteLogEx> log = std::make_unique<TkxWriteLogEx>("CallService", "", 200.0, "");
    ~ProcessLog() {
        if (LeaveToSystemAtUnload(log->ThreadsHoldTheirCode())) {
            static_cast<void>(log.release());
            return;
        }
        log.reset();
    }
};
}  // namespace

TkxWriteLogEx& CallServiceLog() {
    static ProcessLog holder;
    return *holder.log;
}

}  // namespace gtquery
