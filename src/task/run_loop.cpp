#include "task/run_loop.h"

#include <memory>

#include "common/call_watch.h"
#include "common/convert.h"
#include "common/failure.h"
#include "counter/pass_observer.h"
#include "gtquery/task_host.h"
#include "settle/counter_data_liq.h"
#include "task/gtquery_task.h"
#include "task/status/pass_report.h"
#include "task/stop_observer.h"
#include "task/task_lease_gate.h"

namespace gtquery {

namespace {

constexpr uint32_t kCheckWaitMs = 5000;

// The operators' record never stops the task: a report that fails is lost, the loop goes on.
void Report(const RunLoopEnv& s, const char* state, const std::string& message = "") {
    try {
        if (s.state) s.state->ReportState(state, message);
    } catch (...) {
    }
}

// Reads one TFLOW flag; "0" and "1" decide and log at level 5, any other text leaves `initial`.
bool CheckDayFlag(const RunLoopEnv& s, const char* sql, bool initial, const char* notDone, const char* done,
                  const char* failureText) {
    bool result = initial;
    try {
        const std::string flag = s.sql.Value(sql).AsString();
        if (flag == "0") {
            result = false;
            s.log.Write(5, notDone);
        } else if (flag == "1") {
            result = true;
            s.log.Write(5, done);
        }
    } catch (...) {
        s.log.Write(1, failureText + FailureMessage(std::current_exception()));
        result = initial;
    }
    return result;
}

// The task is in a pass from here until End or the scope's end, however the pass ends: a settings
// request held back during the pass must not stay held when a failure ends it.
class TaskInPass {
public:
    explicit TaskInPass(TGTQueryTask& task) : task_(task) { task_.PassBegins(); }
    ~TaskInPass() { End(); }
    TaskInPass(const TaskInPass&) = delete;
    TaskInPass& operator=(const TaskInPass&) = delete;
    void End() {
        if (ended_) return;
        ended_ = true;
        task_.PassEnded();
    }

private:
    TGTQueryTask& task_;
    bool ended_ = false;
};

// The synchronisation, then its liquidation. The synchronisation is freed once the liquidation has
// written its closing line; one that raises still gets that line, and its failure ends the loop.
void RunCounterWork(const RunLoopEnv& s, std::string& out, IPassObserver* observer) {
    const std::unique_ptr<CounterImportRun> sync = s.pass.Synchronisation(observer);
    int32_t synced = -1;
    try {
        synced = sync->ImportCounterData(out);
    } catch (...) {
        LogCounterDataLiqEnd(s.log, out, -1);
        throw;
    }
    s.pass.Liquidate("", out, synced, observer);
}

}  // namespace

bool CheckDailyBegin(const RunLoopEnv& s) {
    return CheckDayFlag(s, "SELECT T.C_DEAL_FLAG FROM TFLOW T WHERE T.L_FLOW_ID = 5", false, "系统未做过日初",
                        "系统已做过日初", "判断是否做过日初是否函数CheckDailyBegin出错");
}

bool CheckDailyEnd(const RunLoopEnv& s) {
    return CheckDayFlag(s, "SELECT T.C_DEAL_FLAG FROM TFLOW T WHERE T.L_FLOW_ID = 35", true, "系统未做过日结",
                        "系统已做过日结", "判断是否做过日结是否函数CheckDailyEnd出错");
}

bool IntervalNotYetPassed(uint32_t now, uint32_t lastPassTick, int32_t intervalSeconds) {
    // The product wraps like the 32-bit original: above 2147483 seconds it turns negative.
    const int32_t product = static_cast<int32_t>(static_cast<uint32_t>(intervalSeconds) * 1000u);
    const uint32_t elapsed = now - lastPassTick;  // unsigned: the tick counter's wrap does no harm
    return static_cast<int64_t>(elapsed) < static_cast<int64_t>(product);
}

void RunTaskLoop(TGTQueryTask& task, const RunLoopEnv& s) {
    // The operators' record hears which middleware service the loop waits for.
    const CallListenerScope calls(s.passReport);
    task.Config = std::make_unique<RGTQueryConfig>();
    Report(s, "starting");
    try {
        s.settings.LoadGTQueryConfig(*task.Config);  // a failure here travels to the caller as it is
    } catch (...) {
        Report(s, "failed", FailureMessage(std::current_exception()));
        throw;
    }

    int step = 0;
    bool ended = false;  // refused or failed: the state says so already
    try {
        if (!s.settings.CounterAgencyEnabled()) {
            const std::string refusal = "未启用系统参数61787-对接柜台代销，请启用系统参数后再启用转换机任务";
            Report(s, "refused", refusal);
            ended = true;
            s.host.NotifyHost(task.HostInfo, kNotifyInfo, refusal);
        } else {
            s.log.Write(1, "开始查询柜台数据");
            s.host.NotifyHost(task.HostInfo, kNotifyInfo, "开始查询柜台数据");
            step = 1;
            // Without the lease (another host runs this task number) the loop stands by.
            TLeaseGate lease(s, task.HostInfo, s.leases ? s.leases->CreateTaskLease() : nullptr);
            uint32_t lastPassTick = 0;
            while (!task.Stopped) {
                step = 2;
                // A saved change counts from this check, not after the old interval.
                if (s.settings.SettingsChanged()) s.settings.LoadGTQueryConfig(*task.Config);
                const int32_t interval = StrToInt(task.Config->QueryTime);
                const bool leaseHeld = lease.Check();
                if (!leaseHeld || IntervalNotYetPassed(s.clock.TickCount(), lastPassTick, interval) ||
                    !lease.ReadyForPass()) {
                    step = 6;
                    if (leaseHeld && !lease.Refused()) Report(s, "idle");  // a standby keeps its own state
                    s.messages.WaitWithMessages(kCheckWaitMs);
                    continue;
                }
                step = 3;
                lastPassTick = s.clock.TickCount();
                const bool dayBegun = CheckDailyBegin(s);
                if (!dayBegun || CheckDailyEnd(s)) {
                    Report(s, dayBegun ? "day-ended" : "waiting-day-begin");
                    s.log.Write(6, "当前系统状态不满足，做了日初，未做日结，转换机空跑");
                    // Idle checks keep the 5 s step whatever the interval: with 0 or a negative one
                    // they would spin, and only a wait hands the loop's thread its messages.
                    step = 6;
                    s.messages.WaitWithMessages(kCheckWaitMs);
                    continue;
                }
                std::string settleText;
                s.settings.LoadGTQueryConfig(*task.Config);
                Report(s, "running");
                s.host.NotifyHost(task.HostInfo, kNotifyInfo,
                                  "第" + std::to_string(task.PassNo) + "次开始查询柜台数据");
                if (s.passReport) s.passReport->PassBegun(task.PassNo);
                TaskInPass inPass(task);
                PassObserverChain observers;
                observers.Add(s.passReport);
                step = 4;
                std::string liqOut;
                TStopObserver stop(
                    task.Stopped, [&log = s.log](int level, const std::string& text) { log.Write(level, text); }, {},
                    &task.StopRequests);
                observers.Add(&stop);
                TLeaseObserver leaseObserver = lease.PassObserver();
                observers.Add(&leaseObserver);
                RunCounterWork(s, liqOut, &observers);
                // A stop still closes the pass (what was imported is liquidated and settled); a pass that
                // lost the lease, or whose closing a stop ended, sends nothing more: the next pass (here or
                // on the lease's new holder) takes every unliquidated deal and pending record.
                if (StrToBool(task.Config->OutSettle) && observers.ContinueClosing())
                    s.pass.Settle(settleText, &observers);
                inPass.End();
                step = 5;
                s.host.NotifyHost(task.HostInfo, kNotifyInfo,
                                  "第" + std::to_string(task.PassNo) + "次查询柜台数据结束" + settleText);
                // A failed synchronisation or liquidation is not a good pass: the host hears it as an error.
                // A pass a stop cut short is no failure: the record says how far it got.
                if (s.passReport) {
                    if (stop.EndedAPass()) s.passReport->PassStopped();
                    for (const auto& failure : s.passReport->PassEnded())
                        s.host.NotifyHost(task.HostInfo, kNotifyError, failure);
                }
                ++task.PassNo;
                // No pass runs until the next check: say so now, as the check may take its time (a
                // lease statement that cannot reach the database tries for a while). A pass that lost
                // the lease already said "standby".
                if (!lease.Standby()) Report(s, "idle");
                // Back-to-back passes (an interval of 0 or less) still hear the stop message.
                s.messages.ProcessMessages();
            }
        }
    } catch (...) {
        task.Stopped = true;
        const std::string failure = "[ErrCode=" + std::to_string(step) + "]主线程由于发生异常而停止：" +
                                    FailureMessage(std::current_exception());
        Report(s, "failed", failure);
        ended = true;
        s.host.NotifyHost(task.HostInfo, kNotifyError, failure);
    }
    task.Stopped = true;
    if (!ended) Report(s, "stopping");
    s.host.NotifyHost(task.HostInfo, kNotifyInfo, "主线程已经停止取查询！");
    task.Config.reset();
    if (!ended) Report(s, "stopped");
}

}  // namespace gtquery
