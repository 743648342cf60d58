#pragma once
// The host's application object as the library sees it, and the library-wide current application.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "gtquery/host_application.h"

namespace gtquery {

// The application object the library uses now: its own default until InitGTQueryTask adopts the host's.
IHostApplication& Application();
// Adopts the host's object (not owned); nullptr puts the library's own default back.
void AdoptApplication(IHostApplication* host);

#if defined(_WIN32)
// What the task needs of a Windows host, taken from what every Win32 host has, never from its
// application object (an object of the host's own framework): the main window is the top-level
// window of the notification window, the hidden application window the main window's owner (where
// it has none, one the library makes on the calling thread), the executable's path the process's own
// (in the folder `home` names, the value of GTQUERY_HOME when a host keeps its files elsewhere), message processing the
// calling thread's queue. The library owns what it is given to own, for the life of the process.
// The object lives until the process ends.
IHostApplication& WindowSystemApplication(WindowHandle notifyWindow, const std::optional<std::string>& home);
#endif

// Folder of the host executable, with a trailing separator: the host's home, where Logs/,
// KxServerInfo.ini, trade.ini and the task's settings file gtquery.ini live.
std::string HostHomeFolder();

// The task's settings file in the host's home (cipher keys, gateway signature settings).
std::string TaskSettingsFile();

}  // namespace gtquery
