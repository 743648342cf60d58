#pragma once
// Where the stand-in of the public function library finds its settings: q7pubfunc.ini in the host's
// home folder. The library cannot ask the host for that folder, so it takes the folder named by env
// GTQUERY_HOME when set, else the folder of the running executable (the production layout).
#include <memory>
#include <optional>
#include <string>

#include "platform/bindings/q7pubfunc.h"
#include "platform/os/ini_file.h"

namespace gtquery::pubfunc {

std::string HomeFolder();    // with trailing separator
std::string SettingsPath();  // HomeFolder() + "q7pubfunc.ini"

// The file as it is now: read again whenever it has changed (size or time of the last write), so
// that a test or the world can change it between calls, without opening it on every call. Callers
// from any thread share one read-only snapshot; a change makes a new one, the old stays valid for
// whoever holds it.
std::shared_ptr<const os::IniFile> LoadSettings();

// [Login] values ("" when missing).
std::string LoginValue(const os::IniFile& ini, const std::string& key);

// The clock: [Clock] Today=yyyymmdd and Now=hhmmss override the local clock when present.
int32_t CurrentDate(const os::IniFile& ini);
int32_t CurrentTime(const os::IniFile& ini);

// The workstation's identity (_kxGetComputerInfo), computed once per process.
const TkxComputerInfo& WorkstationIdentity();

}  // namespace gtquery::pubfunc
