#pragma once
// gtquery-host --check: what a task needs of its home folder, its database and its middleware, each
// item checked on its own and a failure named with what to do about it.
#include <cstdint>
#include <string>
#include <vector>

namespace gtquery::host {

struct CheckResult {
    std::string item;  // what was checked
    bool ok = true;
    bool warning = false;  // holds, but worth knowing
    std::string detail;    // GBK; on failure: what is wrong and what to do
};

// `home` with a trailing separator (GBK); the connection string the host will publish; the task number
// whose instance lock is looked at.
std::vector<CheckResult> CheckInstallation(const std::string& home, const std::string& connectionString,
                                           int32_t taskNo);

// true when gtquery.ini's mode lets no one but its owner read it (always true where modes do not apply).
bool SettingsFileModeIsPrivate(const std::string& path, std::string& modeText);

}  // namespace gtquery::host
