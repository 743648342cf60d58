#include "task/run_loop.h"

#include <memory>

#include "common/convert.h"
#include "common/failure.h"
#include "counter/pass_observer.h"
#include "gtquery/task_host.h"
#include "task/gtquery_task.h"
#include "task/stop_observer.h"

namespace gtquery {

namespace {

constexpr uint32_t kCheckWaitMs = 5000;

// Reads one TFLOW flag; "0" and "1" decide and log at level 5, any other text leaves `initial`.
bool CheckDayFlag(const RunLoopServices& s, const char* sql, bool initial, const char* notDone, const char* done,
                  const char* failureText) {
    bool result = initial;
    try {
        const std::string flag = s.FetchSQL(sql).AsString();
        if (flag == "0") {
            result = false;
            s.WriteLog(5, notDone);
        } else if (flag == "1") {
            result = true;
            s.WriteLog(5, done);
        }
    } catch (...) {
        s.WriteLog(1, failureText + FailureMessage(std::current_exception()));
        result = initial;
    }
    return result;
}

}  // namespace

bool CheckDailyBegin(const RunLoopServices& s) {
    return CheckDayFlag(s, "SELECT T.C_DEAL_FLAG FROM TFLOW T WHERE T.L_FLOW_ID = 5", false, "系统未做过日初",
                        "系统已做过日初", "判断是否做过日初是否函数CheckDailyBegin出错");
}

bool CheckDailyEnd(const RunLoopServices& s) {
    return CheckDayFlag(s, "SELECT T.C_DEAL_FLAG FROM TFLOW T WHERE T.L_FLOW_ID = 35", true, "系统未做过日结",
                        "系统已做过日结", "判断是否做过日结是否函数CheckDailyEnd出错");
}

bool IntervalNotYetPassed(uint32_t now, uint32_t lastPassTick, int32_t intervalSeconds) {
    // The product wraps like the 32-bit original: above 2147483 seconds it turns negative.
    const int32_t product = static_cast<int32_t>(static_cast<uint32_t>(intervalSeconds) * 1000u);
    const uint32_t elapsed = now - lastPassTick;   // unsigned: the tick counter's wrap does no harm
    return static_cast<int64_t>(elapsed) < static_cast<int64_t>(product);
}

void RunTaskLoop(TGTQueryTask& task, const RunLoopServices& s) {
    task.Config = std::make_unique<RGTQueryConfig>();
    s.LoadGTQueryConfig(*task.Config);   // a failure here travels to the caller as it is

    int step = 0;
    try {
        if (!s.CounterAgencyEnabled()) {
            s.NotifyHost(task.HostInfo, kNotifyInfo,
                         "未启用系统参数61787-对接柜台代销，请启用系统参数后再启用转换机任务");
        } else {
            s.WriteLog(1, "开始查询柜台数据");
            s.NotifyHost(task.HostInfo, kNotifyInfo, "开始查询柜台数据");
            step = 1;
            uint32_t lastPassTick = 0;
            while (!task.Stopped) {
                step = 2;
                const int32_t interval = StrToInt(task.Config->QueryTime);
                if (IntervalNotYetPassed(s.TickCount(), lastPassTick, interval)) {
                    step = 6;
                    s.WaitWithMessages(kCheckWaitMs);
                    continue;
                }
                step = 3;
                lastPassTick = s.TickCount();
                if (!CheckDailyBegin(s) || CheckDailyEnd(s)) {
                    s.WriteLog(6, "当前系统状态不满足，做了日初，未做日结，转换机空跑");
                    continue;
                }
                std::string settleText;
                s.LoadGTQueryConfig(*task.Config);
                s.NotifyHost(task.HostInfo, kNotifyInfo, "第" + std::to_string(task.PassNo) + "次开始查询柜台数据");
                step = 4;
                std::string liqOut;
                PassObserverChain observers;
                TStopObserver stop(task.Stopped, s.WriteLog);
                observers.Add(&stop);
                s.CounterDataLiq("", liqOut, &observers);
                // A pass cut short by a stop neither liquidates nor settles: the next start takes every
                // unliquidated deal and pending record.
                if (!stop.EndedAPass() && StrToBool(task.Config->OutSettle)) s.DoOutSettle(settleText);
                step = 5;
                s.NotifyHost(task.HostInfo, kNotifyInfo,
                             "第" + std::to_string(task.PassNo) + "次查询柜台数据结束" + settleText);
                ++task.PassNo;
            }
        }
    } catch (...) {
        task.Stopped = true;
        s.NotifyHost(task.HostInfo, kNotifyError,
                     "[ErrCode=" + std::to_string(step) + "]主线程由于发生异常而停止：" +
                         FailureMessage(std::current_exception()));
    }
    task.Stopped = true;
    s.NotifyHost(task.HostInfo, kNotifyInfo, "主线程已经停止取查询！");
    task.Config.reset();
}

}  // namespace gtquery
