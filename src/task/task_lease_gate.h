#pragma once
// The run loop's side of the lease: the check before every wait and pass, the standby state and the
// takeover, reported once per change (a level-0 log line, one host notification, the state record).
#include <memory>
#include <string>

#include "task/run_loop_env.h"
#include "task/task_lease.h"
#include "task/task_lease_observer.h"

namespace gtquery {

struct RTaskHostInfo;

class TLeaseGate {
public:
    // `lease` null: no lease, every check passes.
    TLeaseGate(const RunLoopEnv& env, RTaskHostInfo* hostInfo, std::unique_ptr<ITaskLease> lease);
    // Gives the lease up.
    ~TLeaseGate();
    TLeaseGate(const TLeaseGate&) = delete;
    TLeaseGate& operator=(const TLeaseGate&) = delete;

    // Claims the lease or renews it when due (a third of its length after the last statement); false
    // while this instance stands by. A statement the database refuses is a failure: one code-6
    // notice and the state "failed" per change of its message; it is asked again at the next due check.
    bool Check();
    // Whether a pass may start now on the lease.
    bool ReadyForPass();
    // The observer of one pass; a loss it finds makes the task stand by at once.
    TLeaseObserver PassObserver();
    bool Standby() const { return standby_; }
    // The database refused the last lease statement.
    bool Refused() const { return !refusal_.empty(); }

private:
    void EnterStandby();
    void TakeOver();
    void ReportRefusal();

    const RunLoopEnv& s_;
    RTaskHostInfo* hostInfo_;
    std::unique_ptr<ITaskLease> lease_;
    bool standby_ = false;
    std::string refusal_;  // the refusal last reported
};

}  // namespace gtquery
