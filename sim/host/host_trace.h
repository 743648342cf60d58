#pragma once
// Whether the host's running_log export prints a "[trace]" line on standard error for every service
// call: only when asked (--trace), as the lines would otherwise bury the host's own.
namespace gtquery::host {

void SetCallTrace(bool on);
bool CallTraceOn();

}  // namespace gtquery::host
