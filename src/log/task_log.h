#pragma once
// The task's own log: callers only test the level and queue the message; one writer thread drains
// the queue every 100 ms into a daily file, moving the file aside when it grows beyond a size limit.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/thread_annotations.h"
#include "common/variant.h"
#include "log/daily_file.h"
#include "log/log_clock.h"
#include "log/log_thread.h"
#include "log/str_order_list.h"

namespace gtquery {

// One queued message.
struct TLogMessage {
    std::string fileTag;  // empty: the main file
    std::string text;
    int32_t level = 0;
    double time = 0;         // local time of the write call
    int32_t retryCount = 0;  // failed attempts to write it
    std::string threadId;    // decimal id of the calling thread
    bool whole = false;      // text is finished lines (a block), written as they are
};

// One file being written (used by the writer thread only): the daily file, its handle kept open.
using TLogFile = DailyFile;

// Seams for tests; production takes the defaults.
struct TaskLogOptions {
    std::shared_ptr<const LogClock> clock;  // null: the system clock
    uint32_t idleMs = 100;                  // pause of the writer after each drain
    // Called by the writer thread before the first line of each date it writes (the date as
    // "YYYY-MM-DD"): the removal of old files. Its failures are dropped.
    std::function<void(const std::string& date)> newDay = nullptr;
};

// What the writer thread works on: the queue, the file map and what does not change after
// construction. Shared by the log and its thread (see LogThread).
struct TaskLogCore final : QueuedLogWork<TLogMessage> {
    // Constant after construction.
    std::shared_ptr<const LogClock> clock;
    std::string folder;
    std::string logName;
    int32_t threshold = 0;
    double sizeLimitMB = 0;
    TStrOrderList<std::unique_ptr<TLogFile>> files;  // writer thread only
    std::function<void(const std::string& date)> newDay;
    std::string lastDate;  // writer thread only: the date newDay was last called for

    // A warning that recurs (each pass, the same text): the first of a day is said, the repeats are
    // counted and said when the count reaches 10, 100, 1000, ...: the text to write, or nothing. Any
    // thread.
    std::optional<std::string> RepeatedText(std::string text);
    Mutex repeatsLock;
    std::string repeatsDate GUARDED_BY(repeatsLock);  // the date the counts are of; a new date starts afresh
    std::map<std::string, uint64_t> repeats GUARDED_BY(repeatsLock);  // text -> times seen that day

    // Any thread: stamp the message (time, thread id) and push it; only the queue's lock is taken.
    void Queue(std::unique_ptr<TLogMessage> msg);
    void WriteText(const std::string& text, const std::string& fileTag, int level);
    // Writer thread only: drains the queue, retrying a message that cannot be written.
    void Pass(const std::atomic<bool>& terminated) override;
    // Writer thread only: appends one message to its file; throws Failure when it cannot.
    void WriteMessage(const TLogMessage& msg);
};

// The task log's writer thread: drains the queue, then rests idleMs.
class TWriteLogThread final : public LogThread {
public:
    TWriteLogThread(std::shared_ptr<TaskLogCore> core, uint32_t idleMs) : LogThread(std::move(core), idleMs) {}
};

// Writes may come from any thread; none waits for the disk or raises, and a message above the
// threshold is dropped at the call. A message that cannot be written goes back to the queue; after 20
// failed attempts it is dropped and a "WriteLog失败:" line goes to the WriteLogError file instead.
class TKxWriteLog {
public:
    // name: first part of every file name ("WriteLog" when blank); folder: blank = the host's
    // home + "Logs/"; the threshold is LogLevel of [WriteLog] in the host's KxServerInfo.ini.
    TKxWriteLog(const std::string& name, const std::string& folder, double maxSizeMB, TaskLogOptions options = {});
    ~TKxWriteLog();  // messages still queued are discarded
    TKxWriteLog(const TKxWriteLog&) = delete;
    TKxWriteLog& operator=(const TKxWriteLog&) = delete;

    // Formats the text with the arguments ("%%" gives "%"; a conversion that does not fit the
    // arguments gives "写日志时Format出错,StrFormat=[text]") and queues it. Never touches the disk.
    // A text with no arguments is a format too: a "%" in it must be written "%%".
    void WriteFmt(int level, const std::string& format, const std::vector<Variant>& args = {});
    // Queues the trimmed text unformatted for the file of the trimmed tag.
    void WriteText(const std::string& text, const std::string& fileTag, int level);
    // A warning the same every time it comes (a page cap reached each pass): written once a day, then
    // counted, the count written at 10, 100, 1000, ... repeats. Formatted as WriteFmt.
    void WriteRepeated(int level, const std::string& format);
    // Queues finished lines (a block, see log/task_log_block.h) as one message: written in one piece.
    void WriteBlock(std::string lines);

    const std::string& Folder() const { return core_->folder; }
    const std::string& LogName() const { return core_->logName; }
    int32_t LevelThreshold() const { return core_->threshold; }
    size_t QueuedCount() const { return core_->QueuedCount(); }
    const TWriteLogThread& Writer() const { return *writer_; }

private:
    // A message for the queue, or a line for the calling thread's open block.
    void Deliver(int level, std::string text);

    // Shared with the writer thread, which may outlive this object (see LogThread).
    std::shared_ptr<TaskLogCore> core_ = std::make_shared<TaskLogCore>();
    std::unique_ptr<TWriteLogThread> writer_;
};

// The task's log: null until CreateTaskLog; lives until the library unloads. Not owned by the caller;
// any thread may use it.
TKxWriteLog* TaskLog();
// Creates the task's log unless one exists (locked: concurrent calls make one).
void CreateTaskLog(const std::string& name, const std::string& folder, double maxSizeMB, TaskLogOptions options = {});
// The task object's call: "GTQuery查询服务" in HostHomeFolder() + "Logs/GTQuery/", 100.0 MB. Call it
// after the host's application object is adopted, so the host's home and KxServerInfo.ini are used.
void CreateGTQueryTaskLog();
// WriteFmt on the task's log (the text is the format); nothing when there is none. Any thread.
void LogTask(int level, const std::string& text);
// WriteRepeated on the task's log: for a warning that every pass would write again.
void LogTaskRepeated(int level, const std::string& text);

}  // namespace gtquery
