#pragma once
// One pass's counter work: a counter synchronisation, then the liquidation of the imported flow by
// svc_Elec_dx (off-exchange open-end funds only).
#include <cstdint>
#include <string>

#include "settle/settle_links.h"

namespace gtquery {

// 0 on success, -1 on failure, or the synchronisation's own non-zero result. `out` receives what the
// synchronisation reported, joined with ";" to an error raised while liquidating. An error raised by
// the synchronisation run itself passes on after the closing log line. `observer` (may be null) is
// handed to the synchronisation.
int32_t CounterDataLiq(const std::string& in, std::string& out, IPassObserver* observer = nullptr);
int32_t CounterDataLiq(const std::string& in, std::string& out, const CounterDataLiqLinks& links,
                       IPassObserver* observer = nullptr);

}  // namespace gtquery
