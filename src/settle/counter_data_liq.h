#pragma once
// One pass's counter work: a counter synchronisation, then the liquidation of the imported flow by
// svc_Elec_dx (off-exchange open-end funds only).
#include <cstdint>
#include <memory>
#include <string>

#include "service/services.h"
#include "settle/settle_env.h"

namespace gtquery {

// What the two halves did, for the operators' pass record; `report` (may be null) is filled as far as
// the run got.
struct CounterDataLiqReport {
    bool synchronised = false;  // ImportCounterData returned
    int32_t syncResult = 0;
    std::string syncMessage;
    bool liquidated = false;  // svc_Elec_dx was asked
    int32_t liqResult = 0;
    std::string liqMessage;  // the failure's text as logged
};

// 0 on success, -1 on failure, or the synchronisation's own non-zero result. `out` (cleared first)
// receives what the synchronisation reported (svc_Elec_dx goes through `services`), joined with ";" to an error raised while liquidating; a
// refusal by the service is logged and reported, not joined. No liquidation follows a synchronisation
// that answered non-zero, except one the observer ended early (kImportEndedEarly: a stop closes the
// pass), nor one whose observer says ContinueClosing() false before the call (accounts that failed
// alone do not stop it); a failed liquidation is told to the observer (ClosingCallFailed). An error
// raised by the synchronisation run itself passes on after the closing log line. `sync` is the
// caller's synchronisation (made with the same `observer`, which may be null and is not owned); it
// is run once and freed before the call returns. Runs on the caller's thread.
int32_t CounterDataLiq(const std::string& in, std::string& out, std::unique_ptr<CounterImportRun> sync,
                       Services& services, PassLog& log, IPassObserver* observer = nullptr,
                       CounterDataLiqReport* report = nullptr);

}  // namespace gtquery
