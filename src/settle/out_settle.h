#pragma once
// Automatic settlement: every pending counter settlement of today goes to svc_SettleMgt, one record
// per call.
#include <string>

#include "settle/settle_links.h"

namespace gtquery {

// `text` receives the summary of the records whose call failed ("代交割序号：11,12,调用交收服务失败"),
// empty when every call succeeded, when nothing was pending or when the run stopped on an error.
// Never raises: an error ends the run and is logged with the number of the step it happened in.
void DoOutSettle(std::string& text);
void DoOutSettle(std::string& text, const OutSettleLinks& links);

}  // namespace gtquery
