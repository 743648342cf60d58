#pragma once
// The run loop's side of the lease: the check before every wait and pass, the standby state and the
// takeover, reported once per change (a level-0 log line, one host notification, the state record).
#include <memory>
#include <string>

#include "task/run_loop_hooks.h"
#include "task/task_lease.h"
#include "task/task_lease_observer.h"

namespace gtquery {

struct RTaskHostInfo;

class TLeaseGate {
public:
    // `lease` null: no lease, every check passes.
    TLeaseGate(const RunLoopHooks& hooks, RTaskHostInfo* hostInfo, std::unique_ptr<ITaskLease> lease);
    // Gives the lease up.
    ~TLeaseGate();
    TLeaseGate(const TLeaseGate&) = delete;
    TLeaseGate& operator=(const TLeaseGate&) = delete;

    // Claims or renews the lease; false while this instance stands by.
    bool Check();
    // Whether a pass may start now on the lease.
    bool ReadyForPass();
    // The observer of one pass.
    TLeaseObserver PassObserver();
    bool Standby() const { return standby_; }

private:
    void EnterStandby();
    void TakeOver();

    const RunLoopHooks& s_;
    RTaskHostInfo* hostInfo_;
    std::unique_ptr<ITaskLease> lease_;
    bool standby_ = false;
};

}  // namespace gtquery
