#pragma once
// What the scan loop needs from the rest of the library, reached through one seam so that tests give
// it fakes (clock and wait included) and production wires the real collaborators
// (ProductionRunLoopHooks() of task/wiring.h, in run_loop_wiring.cpp).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/variant.h"
#include "task/settings/gtquery_config.h"
#include "task/task_lease.h"

namespace gtquery {

struct RTaskHostInfo;
class IPassObserver;
class IPassReport;

// Every hook is called on the loop's thread. A hook that raises `Failure` ends the loop (see
// RunTaskLoop), except fetchSQL, whose failure the day-state check logs and decides on, and
// reportState, whose failures are dropped: the operators' record never stops the task.
struct RunLoopHooks {
    std::function<void(RGTQueryConfig&)> loadGTQueryConfig;
    // True once after each save of the settings (the dialog's, or another process's): the loop then
    // reads them again at that check, so a new interval counts from there. May be empty.
    std::function<bool()> settingsChanged;
    // System parameter 61787 read as a Boolean (GetSysParameter(61787, false)).
    std::function<bool()> counterAgencyEnabled;
    std::function<void(uint32_t ms)> waitWithMessages;
    // Handles the calling thread's pending messages once, without waiting (may be empty).
    std::function<void()> processMessages;
    std::function<uint32_t()> tickCount;
    // TaskLog.WriteFmt(level, text); nothing when there is no task log.
    std::function<void(int level, const std::string& text)> writeLog;
    // One value of a SELECT through the public function library (null when there is no row).
    std::function<Variant(const std::string& sql)> fetchSQL;
    // The pass's counter work; the observer (may be null) hears the synchronisation and may end it.
    std::function<int(const std::string& in, std::string& out, IPassObserver* observer)> counterDataLiq;
    // The automatic settlement; the observer (may be null) is asked before every record's call.
    std::function<void(std::string& text, IPassObserver* observer)> doOutSettle;
    std::function<void(RTaskHostInfo* hostInfo, int code, const std::string& text)> notifyHost;
    // The task's state as operators see it ("starting", "idle", "running", "standby", ...), with a
    // message when there is one; may be empty (nothing to report to).
    std::function<void(const std::string& state, const std::string& message)> reportState;
    // The operators' record of each pass (status file, metrics, summary line); hears the pass as one of
    // its observers. May be null.
    std::shared_ptr<IPassReport> passReport;
    // The task's lease on its right to run passes, made once the loop has started; may be empty or
    // answer null (no lease: only the local lock keeps the task to one instance).
    std::function<std::unique_ptr<ITaskLease>()> createTaskLease;
};

}  // namespace gtquery
