#pragma once
// The framework's log: callers queue messages; a dispatcher thread sorts them by target file and
// one writer thread per file appends them in batches, opening the file only for each batch. The
// threshold is re-read from the settings file every 10 seconds.
#include <cstdint>
#include <memory>
#include <string>

#include "log/log_clock.h"

namespace gtquery {

namespace framework_log {
struct Core;
class TDealLogThread;
}  // namespace framework_log

class TkxWriteLogEx {
public:
    // name: "WriteLog" when blank; folder: blank = the host's home + "Logs/"; settingsFile: a
    // name in the host's home, or blank for the default (KxServerInfo.ini for the trading
    // servers, else the executable's name + ".ini"); the threshold is LogLevel of [common].
    TkxWriteLogEx(const std::string& name, const std::string& folder, double maxSizeMB, const std::string& settingsFile,
                  std::shared_ptr<const LogClock> clock = nullptr);
    // Waits 500 ms once when messages are still queued, then stops the threads, each given at most
    // 500 ms; what is still queued then is lost.
    ~TkxWriteLogEx();
    TkxWriteLogEx(const TkxWriteLogEx&) = delete;
    TkxWriteLogEx& operator=(const TkxWriteLogEx&) = delete;

    // Any thread: queues the text for the file of the tag (trimmed; blank: the main file) unless its level is
    // above the threshold or the log is closing; never waits for the disk nor raises. A negative level
    // counts as 0.
    void Write(const std::string& text, const std::string& fileTag, int level);
    // Its threads hold the module of their code until their very end (see os::ModuleReference).
    bool ThreadsHoldTheirCode() const;

    const std::string& Folder() const;
    const std::string& LogName() const;
    const std::string& SettingsFile() const;
    int32_t LevelThreshold() const;

private:
    // Shared with the threads, which may outlive this object when the system holds them up.
    std::shared_ptr<framework_log::Core> core_;
    std::unique_ptr<framework_log::TDealLogThread> dispatcher_;
};

// Decimal id of the current process, written at the start of every framework log line
// (empty before the first framework log is created).
std::string FrameworkLogProcessId();

// The service layer's framework log: "CallService", default folder, 200.0 MB, default settings
// file; created on first use (any thread), freed when the library unloads.
TkxWriteLogEx& CallServiceLog();

}  // namespace gtquery
