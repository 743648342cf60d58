#pragma once
// The settings files of a home as the host and the task read them: each one readable and within the
// size limit, each whole-number setting within its range. Shared by --check and the start-up, which
// refuses to load the task while any of these fails.
#include <string>
#include <vector>

#include "host_check.h"

namespace gtquery::host {

// `home` with a trailing separator (GBK). One result per file that is unreadable or too large, and one
// per whole-number setting that is refused; nothing for what holds.
std::vector<CheckResult> SettingsFileRefusals(const std::string& home);

// Where each settings file of a home lives (GBK paths): gtquery.ini, KxServerInfo.ini and
// gtquery-host.ini in the home, trade.ini in the current folder.
std::string SettingsFilePath(const std::string& home, const std::string& name);

}  // namespace gtquery::host
