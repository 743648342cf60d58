#pragma once
// Automatic settlement: every pending counter settlement of today goes to svc_SettleMgt, one record
// per call.
#include <cstdint>
#include <string>

#include "gateway/sql.h"
#include "service/services.h"
#include "settle/settle_env.h"

namespace gtquery {

// `text` receives the summary of the records whose call failed ("代交割序号：11,12,调用交收服务失败"),
// empty when every call succeeded, when nothing was pending or when the run stopped on an error.
// Never raises: an error ends the run and is logged with the number of the step it happened in
// ("[errorCode=n]DoOutSettle调用交收服务做交收失败" + its text): 1 the library's connection name, 2 the
// workstation and the selection's dates, 6 the selection (`sql`), 8 to 11 a record (svc_SettleMgt
// through `services`). Runs on the
// caller's thread.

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
void DoOutSettle(std::string& text, Sql& sql, Services& services, const SettleEnv& env,
                 OutSettleReport* report = nullptr, IPassObserver* observer = nullptr);

}  // namespace gtquery
