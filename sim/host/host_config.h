#pragma once
// gtquery-host --config show|set HOME: the task's two settings (scan interval, automatic settlement) read
// and written in the trading database through the settings store, under the same lock and with the same
// validation as the settings dialog, for hosts that a service manager runs without a terminal.
#include "host_options.h"

namespace gtquery::host {

// 0 done; 1 the store failed (its text is printed); 2 bad options or a value the dialog would refuse.
int RunConfig(const HostOptions& options);

}  // namespace gtquery::host
