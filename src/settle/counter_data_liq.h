#pragma once
// The liquidation of the counter flow a synchronisation imported, by svc_Elec_dx (off-exchange
// open-end funds only).
#include <cstdint>
#include <string>

#include "service/services.h"
#include "settle/settle_env.h"

namespace gtquery {

// What the two halves did, for the operators' pass record; `report` (may be null) is filled as far as
// the run got.
struct CounterDataLiqReport {
    bool synchronised = false;  // the liquidation heard the synchronisation's result
    int32_t syncResult = 0;
    std::string syncMessage;
    bool liquidated = false;  // svc_Elec_dx was asked
    int32_t liqResult = 0;
    std::string liqMessage;  // the failure's text as logged
};

// The liquidation of what a synchronisation imported: `syncResult` is its result, `out` its message.
// 0 on success, -1 on failure, or the synchronisation's own non-zero result. `out` receives the
// synchronisation's message (svc_Elec_dx goes through `services`), joined with ";" to an error raised
// while liquidating; a refusal by the service is logged and reported, not joined. No liquidation
// follows a synchronisation that answered non-zero, except one the observer ended early
// (kImportEndedEarly: a stop closes the pass), nor one whose observer says ContinueClosing() false
// before the call (accounts that failed alone do not stop it); a failed liquidation is told to the
// observer (ClosingCallFailed), which may be null and is not owned. Ends with the closing line
// (LogCounterDataLiqEnd) on every way out. Runs on the caller's thread.
int32_t CounterDataLiq(const std::string& in, std::string& out, int32_t syncResult, Services& services, PassLog& log,
                       IPassObserver* observer = nullptr, CounterDataLiqReport* report = nullptr);

// The closing line of the counter work, also when the synchronisation before it failed by raising.
void LogCounterDataLiqEnd(PassLog& log, const std::string& out, int32_t result);

}  // namespace gtquery
