#pragma once
// The task's environment: what a pass takes from its process, built once in the wiring
// (ProductionTaskEnv() of task/wiring.h) and handed down from the run loop. Below the wiring nothing
// reads an environment variable or a process-wide setting; a test builds an environment of its own.
#include "common/clock.h"
#include "common/pass_log.h"
#include "counter/counter_sync_env.h"
#include "gateway/gateway_env.h"
#include "platform/os/environment_variables.h"
#include "service/in_house.h"
#include "settle/settle_env.h"

namespace gtquery {

// Not owned: the wiring's (or a test's) objects outlive every pass that uses them.
struct TaskEnv {
    os::EnvironmentVariables& variables;
    // The gateway's share: the same variables, its settings and its call statistics.
    GatewayEnv gateway;
    InHouse& house;
    Clock& clock;
    PassLog& log;
    CounterSettings& counterSettings;
    SettleSettings& settleSettings;
    // Null: a pass's accounts are never run by workers.
    WorkerConnections* workerConnections = nullptr;

    CounterSyncEnv CounterSync() const { return {house, clock, counterSettings, workerConnections}; }
    SettleEnv Settle(SettleProgress* progress = nullptr, SettleCallThreads* callThreads = nullptr) const {
        return {log, house, clock, progress, &settleSettings, callThreads};
    }
};

}  // namespace gtquery
