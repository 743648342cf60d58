#include "log/task_log.h"

#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>

#include "common/convert.h"
#include "common/failure.h"
#include "common/gbk_text.h"
#include "log/log_format.h"
#include "log/log_retention.h"
#include "log/task_log_block.h"
#include "platform/app/application.h"
#include "platform/os/ini_file.h"
#include "platform/os/settings_limits.h"

namespace gtquery {

namespace {

constexpr int32_t kMaxAttempts = 20;
constexpr uint32_t kRetryPauseMs = 10;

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

}  // namespace

// ---- writer thread

void TaskLogCore::Pass(const std::atomic<bool>& terminated) {
    std::string failure;
    bool failed = false;
    std::unique_ptr<TLogMessage> msg = Pop();
    // Whatever is still queued when the log is freed is discarded, so a terminate request ends the
    // drain too (a failing disk must not hold up the destructor).
    while (msg && !terminated.load()) {
        try {
            WriteMessage(*msg);
            msg = Pop();
        } catch (...) {
            if (++msg->retryCount >= kMaxAttempts) {
                failure = FailureMessage(std::current_exception());
                failed = true;
                msg.reset();
                break;
            }
            Push(std::move(msg));
            os::SleepMs(kRetryPauseMs);
            msg = Pop();
        }
    }
    if (failed) {
        try {
            WriteText("WriteLog失败:" + failure, "WriteLogError", 0);
        } catch (...) {
        }
    }
}

// ---- the log

TKxWriteLog::TKxWriteLog(const std::string& name, const std::string& folder, double maxSizeMB, TaskLogOptions options) {
    TaskLogCore& c = *core_;
    c.clock = options.clock ? std::move(options.clock) : SystemLogClock();
    c.newDay = std::move(options.newDay);
    c.sizeLimitMB = maxSizeMB;
    const std::string home = HostHomeFolder();
    try {
        c.threshold = ClampToInt32(os::IniFile(home + "KxServerInfo.ini").ReadInteger("WriteLog", "LogLevel", 0));
    } catch (...) {
        c.threshold = 0;  // a settings file refused (far too large) reads as one without the key
    }

    c.folder = Trim(folder);
    if (c.folder.empty()) c.folder = home + "Logs" + os::kPathDelim;
    if (!os::DirectoryExists(c.folder)) os::ForceDirectories(c.folder);  // a failure shows when a file is opened
    c.folder = os::IncludeTrailingPathDelimiter(c.folder);

    c.logName = Trim(name);
    if (c.logName.empty()) c.logName = "WriteLog";

    writer_ = std::make_unique<TWriteLogThread>(core_, options.idleMs);
    writer_->Start();
}

TKxWriteLog::~TKxWriteLog() {
    // The files close with the state: here, or when a writer that was held up ends.
    if (writer_->Stop()) core_->files.Clear();
    writer_.reset();
}

void TaskLogCore::Queue(std::unique_ptr<TLogMessage> msg) {
    msg->time = clock->Now();
    msg->retryCount = 0;
    msg->threadId.assign(ThreadIdText());
    Push(std::move(msg));
}

void TKxWriteLog::WriteFmt(int level, const std::string& format, const std::vector<Variant>& args) {
    if (level > core_->threshold) return;
    std::optional<std::string> text = FormatText(format, args);
    Deliver(level, text ? std::move(*text) : "写日志时Format出错,StrFormat=[" + format + "]");
}

void TKxWriteLog::Deliver(int level, std::string text) {
    if (TaskLogBlock* block = TaskLogBlock::HoldingFor(this)) {
        // Stamped now, as the queue would stamp it: the block keeps each line's own time.
        block->Hold(LogTimeOfDay(core_->clock->Now()) + "[" + std::to_string(level) + "][" +
                    std::string(ThreadIdText()) + "]: " + text + "\r\n");
        return;
    }
    auto msg = std::make_unique<TLogMessage>();
    msg->text = std::move(text);
    msg->level = level;
    core_->Queue(std::move(msg));
}

void TKxWriteLog::WriteBlock(std::string lines) {
    auto msg = std::make_unique<TLogMessage>();
    msg->text = std::move(lines);
    msg->whole = true;
    core_->Queue(std::move(msg));
}

void TKxWriteLog::WriteRepeated(int level, const std::string& format) {
    if (level > core_->threshold) return;
    std::optional<std::string> text =
        core_->RepeatedText(FormatText(format, {}).value_or("写日志时Format出错,StrFormat=[" + format + "]"));
    if (text) Deliver(level, std::move(*text));
}

std::optional<std::string> TaskLogCore::RepeatedText(std::string text) {
    uint64_t seen = 0;
    {
        const std::string date = LogDate(clock->Now());
        MutexLock g(repeatsLock);
        if (date != repeatsDate) {
            repeats.clear();  // each day's file says it once itself; the map holds one day's texts only
            repeatsDate = date;
        }
        seen = ++repeats[text];
    }
    bool power = seen == 1;
    for (uint64_t p = 10; p <= seen && !power; p *= 10) power = p == seen;
    if (!power) return std::nullopt;
    return seen == 1 ? std::move(text) : "（今天已出现" + std::to_string(seen) + "次，此后每到十倍再记）" + text;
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

void TaskLogCore::WriteMessage(const TLogMessage& msg) {
    const std::string date = LogDate(clock->Now());
    if (newDay && date != lastDate) {
        lastDate = date;
        try {
            newDay(date);
        } catch (...) {
        }
    }
    const std::string base = msg.fileTag.empty() ? folder + logName : folder + logName + "_" + msg.fileTag;

    std::unique_ptr<TLogFile>* slot = files.Find(base);
    if (!slot) {
        auto file = std::make_unique<TLogFile>(base, date, sizeLimitMB, DailyFile::Handle::KeepOpen, clock);
        file->OpenCurrent();
        files.Add(base, std::move(file));
        slot = files.Find(base);
    }
    TLogFile& file = **slot;
    // A file left closed by a failed reopen is opened again before anything else.
    file.EnsureOpen();
    if (file.SizeCheckDue()) file.CheckSize();
    file.ChangeDate(date);

    if (msg.whole) {
        file.Write(msg.text);
        return;
    }
    file.Write(LogTimeOfDay(msg.time) + "[" + std::to_string(msg.level) + "][" + msg.threadId + "]: " + msg.text +
               "\r\n");
}

// ---- the task's log

namespace {

struct TaskLogHolder {
    Mutex lock;
    std::unique_ptr<TKxWriteLog> owner GUARDED_BY(lock);
    std::atomic<TKxWriteLog*> current{nullptr};
    ~TaskLogHolder() {
        current.store(nullptr);
        if (owner && LeaveToSystemAtUnload(owner->Writer().HoldsItsCode())) {
            static_cast<void>(owner.release());
            return;
        }
        owner.reset();
    }
};

TaskLogHolder& Holder() {
    static TaskLogHolder holder;
    return holder;
}

}  // namespace

TKxWriteLog* TaskLog() { return Holder().current.load(); }

void CreateTaskLog(const std::string& name, const std::string& folder, double maxSizeMB, TaskLogOptions options) {
    TaskLogHolder& h = Holder();
    MutexLock g(h.lock);
    if (h.owner) return;
    h.owner = std::make_unique<TKxWriteLog>(name, folder, maxSizeMB, std::move(options));
    h.current.store(h.owner.get());
}

void CreateGTQueryTaskLog() {
    const std::string home = HostHomeFolder();
    TaskLogOptions options;
    // [Log] KeepDays of the home's gtquery.ini (the home taken now: the writer thread does not ask the host),
    // read at each new day: the old files of the task log, the framework log and the gateway trace go. A
    // refused value keeps everything and says so.
    options.newDay = [home](const std::string& date) {
        int64_t keepDays = 0;
        try {
            keepDays = os::ReadIntegerSetting(os::IniFile(home + "gtquery.ini"), os::kLogKeepDays);
        } catch (...) {
            LogTask(0, "日志文件全部保留：" + FailureMessage(std::current_exception()));
            return;
        }
        const int32_t today = int32_t(StrToInt64Def(ReplaceAll(date, "-", ""), 0));
        const int removed = RemoveOldDailyLogs(TaskDailyLogFamilies(home), today, int32_t(keepDays));
        if (removed > 0)
            LogTask(0, "已删除" + std::to_string(removed) + "个" + std::to_string(keepDays) +
                           "天以前的日志文件（[Log] KeepDays）");
    };
    CreateTaskLog("GTQuery查询服务", home + "Logs" + os::kPathDelim + "GTQuery" + os::kPathDelim, 100.0,
                  std::move(options));
}

void LogTask(int level, const std::string& text) {
    if (TKxWriteLog* log = TaskLog()) log->WriteFmt(level, text);
}

void LogTaskRepeated(int level, const std::string& text) {
    if (TKxWriteLog* log = TaskLog()) log->WriteRepeated(level, text);
}

}  // namespace gtquery
