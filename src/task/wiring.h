#pragma once
// The production wiring, here and only here: the task's environment and the objects a pass is made
// of. Tests build their own environments instead.
#include "settle/settle_env.h"
#include "task/run_loop_hooks.h"
#include "task/task_env.h"
#include "gateway/sql.h"
#include "service/in_house.h"
#include "service/services.h"
#include <memory>

namespace gtquery {

class IPassObserver;

// The task's environment, one per process, made on first use.
const TaskEnv& ProductionTaskEnv();
// A connection of its own to the trading database: the gateway's rows and statements (TGatewaySql), the
// public function library's one-value read.
std::unique_ptr<Sql> ProductionSql(const TaskEnv& env);
// The middleware's services through the process's service module (InvokeService).
Services& ProductionServices();
// libq7pubfunc, libmktvault and DecryptPassword.
InHouse& ProductionInHouse();

// A synchronisation run of its own: a TCounterDataSync on a connection of its own, the process's
// services and the task's environment; `observer` (may be null) hears it.
std::unique_ptr<CounterImportRun> ProductionCounterImport(IPassObserver* observer);
// The scan loop: settings, system parameter, waits and messages, the task log, the day-state reads,
// the pass's counter work and settlement, the host, the status record and the task lease. Its set
// holds something of its own: the task's status record, shared by its hooks (and logs the build's
// version).
RunLoopHooks ProductionRunLoopHooks();

}  // namespace gtquery
