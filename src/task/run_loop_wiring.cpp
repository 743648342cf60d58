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
#include "counter/counter_data_sync.h"
#include "task/run_loop_env.h"
#include "task/settings_change_watch.h"
#include "task/settings/gtquery_config.h"
#include "task/status/task_status.h"
#include "platform/app/application.h"
#include "platform/app/task_context.h"
#include "task/task_lease.h"
#include "task/wiring.h"

namespace gtquery {

namespace {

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

// The settlement's progress in the status record.
class StatusProgress final : public SettleProgress {
public:
    explicit StatusProgress(TTaskStatus& status) : status_(status) {}
    void Progress(int32_t done, int32_t total) override {
        Quietly([&] { status_.SettlementProgress(done, total); });
    }

private:
    TTaskStatus& status_;
};

// A synchronisation on a connection of its own, with the process's services and the task's environment.
class CounterSyncRun final : public CounterImportRun {
public:
    explicit CounterSyncRun(IPassObserver* observer)
        : sql_(ProductionSql(ProductionTaskEnv())),
          sync_(*sql_, ProductionServices(), ProductionTaskEnv().CounterSync(), observer) {}
    int32_t ImportCounterData(std::string& message) override { return sync_.ImportCounterData(message); }

private:
    std::unique_ptr<Sql> sql_;
    TCounterDataSync sync_;
};

class ProductionRunLoopImpl final : public RunLoopWiring,
                                    TaskSettings,
                                    MessageLoop,
                                    TaskHost,
                                    TaskStateReport,
                                    TaskLeases,
                                    PassWork {
public:
    ProductionRunLoopImpl()
        // The status record of this task in its log folder (HOME/Logs/GTQuery/status-<N>.json).
        : status_(std::make_shared<TTaskStatus>(HostHomeFolder() + "Logs" + os::kPathDelim + "GTQuery" + os::kPathDelim,
                                                RememberedTaskNumber(), ProductionTaskEnv().variables,
                                                [](int level, const std::string& text) { LogTask(level, text); })),
          settingsChanged_(SettingsChangeWatch(HostHomeFolder(), RememberedTaskNumber())),
          dayState_(ProductionSql(ProductionTaskEnv())),
          env_{*this,         ProductionTaskEnv().clock,
               *this,         ProductionTaskEnv().log,
               *dayState_,    *this,
               *this,         this,
               status_.get(), this} {
        // A call that hangs still reaches the file, and the file keeps its age while the loop lives.
        status_->StartWriterThread();
    }
    const RunLoopEnv& Env() const override { return env_; }

private:
    void LoadGTQueryConfig(RGTQueryConfig& config) override {
        gtquery::LoadGTQueryConfig(config);
        status_->SetInterval(config.QueryTime);
    }
    bool SettingsChanged() override { return settingsChanged_(); }
    bool CounterAgencyEnabled() override { return GetSysParameter(61787, Variant(false)).AsBoolean(); }
    void WaitWithMessages(uint32_t ms) override { gtquery::WaitWithMessages(ms); }
    void ProcessMessages() override { Application().ProcessMessages(); }
    void NotifyHost(RTaskHostInfo* hostInfo, int code, const std::string& text) override {
        gtquery::NotifyHost(hostInfo, code, text);
    }
    void ReportState(const std::string& state, const std::string& message) override {
        status_->SetState(state, message);
    }
    std::unique_ptr<ITaskLease> CreateTaskLease() override { return CreateProductionTaskLease(); }

    std::unique_ptr<CounterImportRun> Synchronisation(IPassObserver* observer) override {
        return std::make_unique<CounterSyncRun>(observer);
    }
    void Liquidate(const std::string& in, std::string& out, int32_t syncResult, IPassObserver* observer) override {
        CounterDataLiqReport report;
        // The liquidation's service call is the second half of the pass.
        PhaseServices services(ProductionServices(), *status_, status::kPhaseLiquidation);
        CounterDataLiq(in, out, syncResult, services, ProductionTaskEnv().log, observer, &report);
        // An import ended early (a stop, a lost lease) failed nothing by itself: its failed accounts are
        // in the record already, and the record says whether a stop cut the pass.
        if (report.synchronised) {
            const bool early = report.syncResult == kImportEndedEarly;
            status_->SynchronisationEnded(early ? 0 : report.syncResult, early ? "" : report.syncMessage);
        }
        if (report.liquidated) status_->LiquidationEnded(report.liqResult, report.liqMessage);
    }
    void Settle(std::string& text, IPassObserver* observer) override {
        OutSettleReport report;
        Quietly([&] { status_->PhaseBegun(status::kPhaseSettlement); });
        StatusProgress progress(*status_);
        const std::unique_ptr<Sql> sql = ProductionSql(ProductionTaskEnv());
        DoOutSettle(text, *sql, ProductionServices(), ProductionTaskEnv().Settle(&progress, &callThreads_), &report,
                    observer);
        status_->SettlementEnded(text, report.handedOver, report.settled, report.failed, report.error);
    }

    std::shared_ptr<TTaskStatus> status_;
    std::function<bool()> settingsChanged_;
    std::unique_ptr<Sql> dayState_;
    // Settlement calls made at once keep their threads, and so their middleware contexts, from pass to pass.
    SettleCallThreads callThreads_;
    RunLoopEnv env_;
};

}  // namespace

std::unique_ptr<RunLoopWiring> ProductionRunLoop() {
    // Which build wrote the run's lines: the first thing an operator asks of a log.
    LogTask(0, std::string("GTQuery查询服务 版本 ") + GTQUERY_VERSION);
    return std::make_unique<ProductionRunLoopImpl>();
}

}  // namespace gtquery
