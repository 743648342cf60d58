#include "settle/counter_data_liq.h"

#include "common/failure.h"
#include "counter/pass_observer.h"
#include "service/kx_package.h"

namespace gtquery {

namespace {

const char* const kLiqService = "svc_Elec_dx";

// The liquidation request and its reply. False when the run must skip the
// closing line and the join (the failure is logged already).
bool Liquidate(Services& services, PassLog& log, int32_t& result, std::string& failure) {
    TkxPackage package;
    package.SetValue("cLiqType", "1");
    package.SetIntValue("iRollbackFlag", 1);
    const std::string request = package.GetText();
    std::string reply;
    if (services.Invoke(kLiqService, request, reply) < 0) {
        failure = reply;
        log.Write(0, reply);
        result = -1;
        return false;
    }
    package.Clear();
    package.SetText(reply);
    int32_t errCode = 0;
    if (!package.GetIntValue("ErrCode", errCode)) {
        failure = "无法确认本次操作的状态,请与系统管理员联系";
        log.Write(0, "无法确认本次操作的状态,请与系统管理员联系");
        result = -1;
        return false;
    }
    if (errCode != 0) {
        std::string message;
        if (!package.GetValue("ErrMsg", message)) message = reply;
        failure = message;
        log.Write(0, message);
        result = -1;
        return false;
    }
    return true;
}

}  // namespace

void LogCounterDataLiqEnd(PassLog& log, const std::string& out, int32_t result) {
    log.Write(5, "CounterDataLiq OutputString22=" + out + "--->>" + std::to_string(result));
}

int32_t CounterDataLiq(const std::string& in, std::string& out, int32_t syncResult, Services& services, PassLog& log,
                       IPassObserver* observer, CounterDataLiqReport* report) {
    CounterDataLiqReport unused;
    CounterDataLiqReport& r = report ? *report : unused;
    r = CounterDataLiqReport{};
    int32_t result = -1;
    // The closing line is written on every way out.
    auto close = [&] { LogCounterDataLiqEnd(log, out, result); };
    try {
        result = syncResult;
        r.synchronised = true;
        r.syncResult = result;
        r.syncMessage = out;
        log.Write(5, "CounterDataLiq OutputString=" + out);
        std::string errorText;
        bool join = true;
        // An import a stop ended early is still liquidated (what it stored must not wait for a
        // restart); a pass told to send nothing more (its task lost the right to run) liquidates
        // nothing: the next pass of whichever instance runs the task does it.
        const bool closes = result == 0 || (result == kImportEndedEarly && observer);
        if (closes && (!observer || observer->ContinueClosing())) {
            log.Write(5, "CounterDataLiq InputString=" + in);
            log.Write(0, "柜台流水清算(目前只支持场外开基)开始......" + in);
            r.liquidated = true;
            result = 0;  // the liquidation's outcome from here on
            try {
                join = Liquidate(services, log, result, r.liqMessage);
            } catch (...) {
                result = -1;
                errorText = "柜台流水清算(开基)失败：" + FailureMessage(std::current_exception());
                r.liqMessage = errorText;
                log.Write(0, errorText);
            }
            r.liqResult = result;
            if (result != 0 && observer) observer->ClosingCallFailed();
            if (join) log.Write(0, "柜台流水清算(目前只支持场外开基)结束......" + in);
        }
        if (join) {
            log.Write(5, "CounterDataLiq OutputString=" + out);
            log.Write(5, "CounterDataLiq OutputString2=" + errorText);
            if (!out.empty() && !errorText.empty())
                out += ";" + errorText;
            else if (out.empty())
                out = errorText;
        }
    } catch (...) {
        close();
        throw;
    }
    close();
    return result;
}

}  // namespace gtquery
