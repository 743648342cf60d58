#pragma once
// The framework's log: callers queue messages; a dispatcher thread sorts them by target file and
// one writer thread per file appends them in batches, opening the file only for each batch. The
// threshold is re-read from the settings file every 10 seconds.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "log/log_clock.h"
#include "log/my_queue.h"
#include "log/str_order_list.h"

namespace gtquery {

namespace framework_log {

struct TLogMessage {
    std::string fileTag;
    std::string text;
    int32_t level = 0;              // negative levels raised to 0
    double time = 0;
    int32_t thresholdAtQueue = 0;   // the threshold when it was queued
    int32_t retryCount = 0;
    std::string threadId;
};

// Base of the dispatcher and the per-file writers: a loop woken every 10 ms.
class TLoopThread {
public:
    virtual ~TLoopThread();
    TLoopThread(const TLoopThread&) = delete;
    TLoopThread& operator=(const TLoopThread&) = delete;
    void Start();
    void Terminate();
    bool Terminated() const { return terminated_.load(); }
    bool Finished() const { return finished_.load(); }
    // The thread holds the module of its code until its very end (Windows; see os::ModuleReference).
    bool HoldsItsCode() const { return holdsCode_; }

protected:
    TLoopThread() = default;
    void Join();               // derived destructors call it before their members go
    virtual void Pass() = 0;   // one pass; failures are ignored
    virtual void Finish() {}

private:
    void Execute();
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    bool holdsCode_ = false;
#ifdef _WIN32
    std::atomic<bool> exited_{false};   // the thread has left Execute and Finish
#endif
    std::mutex waitLock_;
    std::condition_variable wake_;
    std::thread thread_;
};

// Per-file writer.
class TWriteLogThread final : public TLoopThread {
public:
    TWriteLogThread(std::string baseName, double sizeLimitMB, std::string processIdText,
                    std::shared_ptr<const LogClock> clock);
    ~TWriteLogThread() override;
    void Push(std::unique_ptr<TLogMessage> msg) { queue_.Push(std::move(msg)); }

private:
    void Pass() override;   // writes one batch
    void Finish() override { batch_.clear(); batch_.shrink_to_fit(); }
    void SizeCheck();
    void DateChange();
    void FlushBatch();   // appends the batch to the current file; throws Failure when it cannot

    std::string baseName_;
    std::string path_;
    double sizeLimitMB_;
    std::string processIdText_;
    std::shared_ptr<const LogClock> clock_;
    int32_t rollNumber_ = 1;
    uint32_t lastSizeCheck_ = 0;
    // Bytes of the file as last measured plus those written since (batch included): a flood reaches
    // the limit long before the next timed check, and the file is moved aside then all the same.
    int64_t knownSize_ = 0;
    std::string date_;
    std::string batch_;
    int32_t pending_ = 0;
    TMyQueue<TLogMessage> queue_;
};

class TDealLogThread;

}  // namespace framework_log

class TkxWriteLogEx {
public:
    // name: "WriteLog" when blank; folder: blank = the host's home + "Logs/"; settingsFile: a
    // name in the host's home, or blank for the default (KxServerInfo.ini for the trading
    // servers, else the executable's name + ".ini"); the threshold is LogLevel of [common].
    TkxWriteLogEx(const std::string& name, const std::string& folder, double maxSizeMB,
                  const std::string& settingsFile, std::shared_ptr<const LogClock> clock = nullptr);
    ~TkxWriteLogEx();
    TkxWriteLogEx(const TkxWriteLogEx&) = delete;
    TkxWriteLogEx& operator=(const TkxWriteLogEx&) = delete;

    void Write(const std::string& text, const std::string& fileTag, int level);
    // Its threads hold the module of their code until their very end (see os::ModuleReference).
    bool ThreadsHoldTheirCode() const;

    const std::string& Folder() const { return folder_; }
    const std::string& LogName() const { return logName_; }
    const std::string& SettingsFile() const { return settingsFile_; }
    int32_t LevelThreshold() const { return threshold_.load(std::memory_order_relaxed); }

private:
    friend class framework_log::TDealLogThread;
    void DispatchOnce();   // dispatcher thread only
    static int32_t ReadThreshold(const std::string& settingsFile);

    std::shared_ptr<const LogClock> clock_;
    std::atomic<bool> closing_{false};
    std::string logName_;
    std::atomic<int32_t> threshold_{0};
    double sizeLimitMB_;
    TStrOrderList<std::unique_ptr<framework_log::TWriteLogThread>> writers_;
    std::string settingsFile_;
    uint32_t lastThresholdRead_ = 0;
    std::string folder_;
    TMyQueue<framework_log::TLogMessage> queue_;
    std::unique_ptr<framework_log::TDealLogThread> dispatcher_;
};

// Decimal id of the current process, written at the start of every framework log line
// (empty before the first framework log is created).
std::string FrameworkLogProcessId();

// The service layer's framework log: "CallService", default folder, 200.0 MB, default settings
// file; created on first use, freed when the library unloads.
TkxWriteLogEx& CallServiceLog();

}  // namespace gtquery
