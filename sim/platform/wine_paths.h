#pragma once
// Under wine the Windows side and the Linux side see one file system through two names. Tests hand
// files to Linux programs (the simulated world, the ODBC driver wine forwards to) and need the
// Unix name of a Windows path, and back. Elsewhere (Linux, a real Windows) there is no second name.
#include <optional>
#include <string>

namespace gtquery::os {

// The Unix name wine gives a Windows path (GBK); nullopt when not running under wine.
std::optional<std::string> WineUnixPath(const std::string& windowsPath);
// The Windows name of a Unix path under wine; nullopt when not running under wine.
std::optional<std::string> WineWindowsPath(const std::string& unixPath);

}  // namespace gtquery::os
