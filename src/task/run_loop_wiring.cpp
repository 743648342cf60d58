// The scan loop's production collaborators, all in one place.
#include "common/variant.h"
#include "localdb/resource_manager.h"
#include "log/task_log.h"
#include "platform/app/application.h"
#include "platform/bindings/q7pubfunc.h"
#include "platform/os/os.h"
#include "settle/counter_data_liq.h"
#include "settle/out_settle.h"
#include "task/gtquery_task.h"
#include "task/run_loop_services.h"
#include "task/settings/gtquery_config.h"

namespace gtquery {

namespace {

// The public function library's one-value read; callers always pass 20, 0, 0 after the statement.
Variant FetchSQL(const std::string& sql) {
    Variant value;
    _FetchSQL(&value, sql.c_str(), 20, 0, 0);
    return value;
}

}  // namespace

RunLoopServices ProductionRunLoopServices() {
    RunLoopServices s;
    s.LoadGTQueryConfig = [](RGTQueryConfig& config) { LoadGTQueryConfig(config); };
    s.CounterAgencyEnabled = [] { return GetSysParameter(61787, Variant(false)).AsBoolean(); };
    s.WaitWithMessages = [](uint32_t ms) { WaitWithMessages(ms); };
    s.ProcessMessages = [] { Application().ProcessMessages(); };
    s.TickCount = [] { return os::TickCount(); };
    s.WriteLog = [](int level, const std::string& text) { LogTask(level, text); };
    s.FetchSQL = FetchSQL;
    s.CounterDataLiq = [](const std::string& in, std::string& out, IPassObserver* observer) {
        return int(CounterDataLiq(in, out, observer));
    };
    s.DoOutSettle = [](std::string& text) { DoOutSettle(text); };
    s.NotifyHost = [](RTaskHostInfo* hostInfo, int code, const std::string& text) { NotifyHost(hostInfo, code, text); };
    return s;
}

}  // namespace gtquery
