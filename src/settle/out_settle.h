#pragma once
// Automatic settlement: every pending counter settlement of today goes to svc_SettleMgt, one record
// per call.
#include <cstdint>
#include <string>

#include "settle/settle_hooks.h"

namespace gtquery {

// `text` receives the summary of the records whose call failed ("代交割序号：11,12,调用交收服务失败"),
// empty when every call succeeded, when nothing was pending or when the run stopped on an error.
// Never raises: an error ends the run and is logged with the number of the step it happened in
// ("[errorCode=n]DoOutSettle调用交收服务做交收失败" + its text). Runs on the caller's thread; the
// query it makes through the hooks is freed before it returns.
void DoOutSettle(std::string& text, const OutSettleHooks& hooks);

// What one run did, for the operators' pass record: records handed to the service, settled, failed,
// the message of an error that ended the run (empty when it ran through), and whether the observer
// ended it before a record (the records left are settled by the next pass). `report` may be null.
struct OutSettleReport {
    int32_t handedOver = 0;
    int32_t settled = 0;
    int32_t failed = 0;
    std::string error;
    bool endedEarly = false;
};
// `observer` (may be null, not owned) is told the settlement begins, asked ContinueClosing() before
// every record (false ends the run there, the summary naming the failures so far) and told of every
// failed call (ClosingCallFailed).
void DoOutSettle(std::string& text, const OutSettleHooks& hooks, OutSettleReport* report,
                 IPassObserver* observer = nullptr);

}  // namespace gtquery
