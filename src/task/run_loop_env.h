#pragma once
// What the scan loop takes from the rest of the library: narrow interfaces, each with one production
// implementation built in the wiring (ProductionRunLoop() of task/wiring.h), gathered in RunLoopEnv.
// Tests give fakes of them (clock and wait included). Every call is made on the loop's thread.
#include <cstdint>
#include <memory>
#include <string>

#include "common/clock.h"
#include "common/pass_log.h"
#include "counter/counter_sync_env.h"
#include "gateway/sql.h"
#include "task/settings/gtquery_config.h"
#include "task/task_lease.h"

namespace gtquery {

struct RTaskHostInfo;
class IPassObserver;
class IPassReport;

// The task's settings, read at the moments the loop names.
class TaskSettings {
public:
    virtual ~TaskSettings() = default;
    virtual void LoadGTQueryConfig(RGTQueryConfig& config) = 0;
    // True once after each save of the settings (the dialog's, or another process's): the loop then
    // reads them again at that check, so a new interval counts from there.
    virtual bool SettingsChanged() = 0;
    // System parameter 61787 read as a Boolean (GetSysParameter(61787, false)).
    virtual bool CounterAgencyEnabled() = 0;
};

// The loop's thread's messages.
class MessageLoop {
public:
    virtual ~MessageLoop() = default;
    virtual void WaitWithMessages(uint32_t ms) = 0;
    // Handles the pending messages once, without waiting.
    virtual void ProcessMessages() = 0;
};

// The host's side: its notification of a code and a text.
class TaskHost {
public:
    virtual ~TaskHost() = default;
    virtual void NotifyHost(RTaskHostInfo* hostInfo, int code, const std::string& text) = 0;
};

// The task's state as operators see it ("starting", "idle", "running", "standby", ...), with a message
// when there is one. Its failures are dropped: the operators' record never stops the task.
class TaskStateReport {
public:
    virtual ~TaskStateReport() = default;
    virtual void ReportState(const std::string& state, const std::string& message) = 0;
};

// The task's lease on its right to run passes, made once the loop has started.
class TaskLeases {
public:
    virtual ~TaskLeases() = default;
    // Null: no lease (only the local lock keeps the task to one instance).
    virtual std::unique_ptr<ITaskLease> CreateTaskLease() = 0;
};

// A pass's work, which the loop calls in order: the synchronisation, its liquidation, the settlement.
// The observer (may be null) hears each and may end it.
class PassWork {
public:
    virtual ~PassWork() = default;
    // A synchronisation of its own for this pass, run once by the loop and freed after its liquidation.
    virtual std::unique_ptr<CounterImportRun> Synchronisation(IPassObserver* observer) = 0;
    // The liquidation of what the synchronisation (result `syncResult`, its message in `out`) imported;
    // `out` ends with what CounterDataLiq reports.
    virtual void Liquidate(const std::string& in, std::string& out, int32_t syncResult, IPassObserver* observer) = 0;
    // The automatic settlement; `text` receives its summary.
    virtual void Settle(std::string& text, IPassObserver* observer) = 0;
};

// Not owned: the wiring's (or a test's) objects outlive the loop. A call that raises `Failure` ends the
// loop (see RunTaskLoop), except the day-state read, whose failure the check logs and decides on.
struct RunLoopEnv {
    TaskSettings& settings;
    Clock& clock;
    MessageLoop& messages;
    PassLog& log;
    // The day-state reads: one value each.
    Sql& sql;
    TaskHost& host;
    PassWork& pass;
    TaskStateReport* state = nullptr;  // may be null: nothing to report to
    // The operators' record of each pass (status file, metrics, summary line); hears the pass as one of
    // its observers. May be null.
    IPassReport* passReport = nullptr;
    TaskLeases* leases = nullptr;  // may be null: no lease
};

}  // namespace gtquery
