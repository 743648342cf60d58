#pragma once
// The production hooks, wired here and only here. An area that calls out to its neighbours declares
// what it calls as a `...Hooks` struct of functions and takes one as an argument; tests fill it with
// fakes, and the task library builds the real ones with the Production...Hooks() factories below.
#include "counter/counter_sync_hooks.h"
#include "settle/settle_hooks.h"
#include "task/run_loop_hooks.h"
#include "task/task_env.h"
#include "gateway/sql.h"
#include "service/services.h"
#include <memory>

namespace gtquery {

// Each factory returns a fresh set by value, meant for the loop's thread; the hooks reach the
// process's bound libraries, settings and task log at each call. Only the scan loop's set holds
// something of its own: the task's status record, shared by its hooks (and logs the build's version).

// The task's environment, one per process, made on first use.
const TaskEnv& ProductionTaskEnv();
// A connection of its own to the trading database: the gateway's rows and statements (TGatewaySql), the
// public function library's one-value read.
std::unique_ptr<Sql> ProductionSql(const TaskEnv& env);
// The middleware's services through the process's service module (InvokeService).
Services& ProductionServices();

// The counter synchronisation: libq7pubfunc, libmktvault, DecryptPassword, the task's settings file
// and InvokeService.
CounterSyncHooks ProductionCounterSyncHooks();
// A synchronisation run of its own: a TCounterDataSync on a connection of its own, the process's
// services and the production hooks; `observer` (may be null) hears it.
std::unique_ptr<CounterImportRun> ProductionCounterImport(IPassObserver* observer);
// Liquidation: the task log and InvokeService.
CounterDataLiqHooks ProductionCounterDataLiqHooks();
// Settlement: the task log, InvokeService, the gateway's TKXQuery and the exports of
// libq7pubfunc/libmktvault.
OutSettleHooks ProductionOutSettleHooks();
// The scan loop: settings, system parameter, waits and messages, the task log, the day-state reads,
// the pass's counter work and settlement, the host, the status record and the task lease.
RunLoopHooks ProductionRunLoopHooks();

}  // namespace gtquery
