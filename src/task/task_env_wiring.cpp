// The production environment: the process's variables, the gateway settings of the task's settings
// file and of ./trade.ini, the process's gateway statistics. One per process, made at its first use
// (the first pass), so each setting is read when it was always read and kept as long.
#include "platform/app/application.h"
#include "platform/os/os.h"
#include "task/wiring.h"

namespace gtquery {

namespace {

struct ProcessEnv {
    ProcessEnv()
        : settings(TaskSettingsFile(), os::IncludeTrailingPathDelimiter(os::CurrentDirectory()) + "trade.ini"),
          env{variables, GatewayEnv{variables, settings, statistics}} {}
    os::ProcessEnvironmentVariables variables;
    TGatewaySettings settings;
    TGatewayStatistics statistics;
    TaskEnv env;
};

}  // namespace

const TaskEnv& ProductionTaskEnv() {
    static ProcessEnv process;
    return process.env;
}

}  // namespace gtquery
