#pragma once
// The production wiring, here and only here: the task's environment and the objects a pass is made
// of. Tests build their own environments instead.
#include "settle/settle_env.h"
#include "task/run_loop_env.h"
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
// The system's tick count and libq7pubfunc's time and date texts.
Clock& ProductionClock();

// The scan loop's environment and what it holds for the loop's life.
class RunLoopWiring {
public:
    virtual ~RunLoopWiring() = default;
    virtual const RunLoopEnv& Env() const = 0;
};
// The scan loop's: the settings and system parameter, waits and messages, the clock and task log, the
// day-state reads, the pass's work (a synchronisation of its own, its liquidation, the settlement),
// the host, the task's status record and the task lease. Logs the build's version first.
std::unique_ptr<RunLoopWiring> ProductionRunLoop();

}  // namespace gtquery
