// The scan loop's production collaborators, all in one place.
#include "common/variant.h"
#include "counter/pass_observer.h"
#include "gtquery/version.h"
#include "localdb/resource_manager.h"
#include "log/task_log.h"
#include "platform/app/application.h"
#include "platform/bindings/q7pubfunc.h"
#include "platform/os/os.h"
#include "settle/counter_data_liq.h"
#include "settle/out_settle.h"
#include "settle/settle_calls_in_flight.h"
#include "task/gtquery_task.h"
#include "task/run_loop_hooks.h"
#include "task/settings_change_watch.h"
#include "task/settings/gtquery_config.h"
#include "task/status/task_status.h"
#include "platform/app/application.h"
#include "platform/app/task_context.h"
#include "task/task_lease.h"
#include "task/wiring.h"

namespace gtquery {

namespace {

// The public function library's one-value read; callers always pass 20, 0, 0 after the statement.
Variant FetchSQL(const std::string& sql) {
    Variant value;
    _FetchSQL(&value, sql.c_str(), 20, 0, 0);
    return value;
}

// The operators' record never stops the work it reports on: a report that fails is lost.
template <class F>
void Quietly(F&& report) {
    try {
        report();
    } catch (...) {
    }
}

// The services, saying first which phase of the pass the call belongs to.
class PhaseServices final : public Services {
public:
    PhaseServices(Services& services, TTaskStatus& status, const char* phase)
        : services_(services), status_(status), phase_(phase) {}
    int32_t Invoke(const std::string& service, const std::string& request, std::string& reply) override {
        Quietly([&] { status_.PhaseBegun(phase_); });
        return services_.Invoke(service, request, reply);
    }

private:
    Services& services_;
    TTaskStatus& status_;
    const char* phase_;
};

}  // namespace

RunLoopHooks ProductionRunLoopHooks() {
    // Which build wrote the run's lines: the first thing an operator asks of a log.
    LogTask(0, std::string("GTQuery查询服务 版本 ") + GTQUERY_VERSION);
    RunLoopHooks s;
    // The status record of this task in its log folder (HOME/Logs/GTQuery/status-<N>.json).
    auto status = std::make_shared<TTaskStatus>(HostHomeFolder() + "Logs" + os::kPathDelim + "GTQuery" + os::kPathDelim,
                                                RememberedTaskNumber(),
                                                [](int level, const std::string& text) { LogTask(level, text); });
    // A call that hangs still reaches the file, and the file keeps its age while the loop lives.
    status->StartWriterThread();
    s.passReport = status;
    s.reportState = [status](const std::string& state, const std::string& message) {
        status->SetState(state, message);
    };
    s.loadGTQueryConfig = [status](RGTQueryConfig& config) {
        LoadGTQueryConfig(config);
        status->SetInterval(config.QueryTime);
    };
    s.settingsChanged = SettingsChangeWatch(HostHomeFolder(), RememberedTaskNumber());
    s.counterAgencyEnabled = [] { return GetSysParameter(61787, Variant(false)).AsBoolean(); };
    s.waitWithMessages = [](uint32_t ms) { WaitWithMessages(ms); };
    s.processMessages = [] { Application().ProcessMessages(); };
    s.tickCount = [] { return os::TickCount(); };
    s.writeLog = [](int level, const std::string& text) { LogTask(level, text); };
    s.fetchSQL = FetchSQL;
    s.counterDataLiq = [status](const std::string& in, std::string& out, IPassObserver* observer) {
        CounterDataLiqReport report;
        CounterDataLiqHooks hooks = ProductionCounterDataLiqHooks();
        // The liquidation's service call is the second half of the pass.
        PhaseServices services(ProductionServices(), *status, status::kPhaseLiquidation);
        // The synchronisation, then its liquidation.
        const int result =
            int(CounterDataLiq(in, out, ProductionCounterImport(observer), services, hooks, observer, &report));
        // An import ended early (a stop, a lost lease) failed nothing by itself: its failed accounts are
        // in the record already, and the record says whether a stop cut the pass.
        if (report.synchronised) {
            const bool early = report.syncResult == kImportEndedEarly;
            status->SynchronisationEnded(early ? 0 : report.syncResult, early ? "" : report.syncMessage);
        }
        if (report.liquidated) status->LiquidationEnded(report.liqResult, report.liqMessage);
        return result;
    };
    // Settlement calls made at once keep their threads, and so their middleware contexts, from pass to pass.
    auto callThreads = std::make_shared<SettleCallThreads>();
    s.doOutSettle = [status, callThreads](std::string& text, IPassObserver* observer) {
        OutSettleReport report;
        OutSettleHooks hooks = ProductionOutSettleHooks();
        hooks.callThreads = callThreads;
        Quietly([&] { status->PhaseBegun(status::kPhaseSettlement); });
        hooks.progress = [status](int32_t done, int32_t total) {
            Quietly([&] { status->SettlementProgress(done, total); });
        };
        const std::unique_ptr<Sql> sql = ProductionSql(ProductionTaskEnv());
        DoOutSettle(text, *sql, ProductionServices(), hooks, &report, observer);
        status->SettlementEnded(text, report.handedOver, report.settled, report.failed, report.error);
    };
    s.notifyHost = [](RTaskHostInfo* hostInfo, int code, const std::string& text) { NotifyHost(hostInfo, code, text); };
    s.createTaskLease = CreateProductionTaskLease;
    return s;
}

}  // namespace gtquery
