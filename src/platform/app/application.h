#pragma once
// The host's application object as the library sees it, and the library-wide current application.
#include <cstdint>
#include <memory>
#include <string>

#include "gtquery/host_application.h"

namespace gtquery {

// The application object the library uses now: its own default until InitGTQueryTask adopts the host's.
IHostApplication& Application();
// Adopts the host's object (not owned); nullptr puts the library's own default back.
void AdoptApplication(IHostApplication* host);

// Folder of the host executable, with a trailing separator: the host's home, where Logs/,
// KxServerInfo.ini, trade.ini and the task's settings file gtquery.ini live.
std::string HostHomeFolder();

// The task's settings file in the host's home (cipher keys, gateway signature settings).
std::string TaskSettingsFile();

}  // namespace gtquery
