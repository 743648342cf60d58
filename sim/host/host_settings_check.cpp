#include "host_settings_check.h"

#include <exception>
#include <optional>

#include "common/failure.h"
#include "platform/os/ini_file.h"
#include "platform/os/os.h"
#include "platform/os/settings_limits.h"

namespace gtquery::host {

std::string SettingsFilePath(const std::string& home, const std::string& name) {
    if (name == "trade.ini") return os::IncludeTrailingPathDelimiter(os::CurrentDirectory()) + name;
    return home + name;
}

std::vector<CheckResult> SettingsFileRefusals(const std::string& home) {
    std::vector<CheckResult> out;
    for (const char* name : {"gtquery.ini", "KxServerInfo.ini", "gtquery-host.ini", "trade.ini"}) {
        const std::string path = SettingsFilePath(home, name);
        if (os::ExistsButUnreadable(path)) {
            out.push_back({name, false, false,
                           path + " exists but cannot be read (permissions, or not a plain file): make it a "
                                  "file the host's user can read"});
            continue;
        }
        std::optional<os::IniFile> ini;
        try {
            ini.emplace(path);
        } catch (...) {
            out.push_back({name, false, false, FailureMessage(std::current_exception())});
            continue;
        }
        for (const auto& setting : os::IntegerSettingsOf(name)) {
            const std::string problem = os::IntegerSettingProblem(*ini, setting);
            if (!problem.empty())
                out.push_back({std::string(name) + " [" + setting.section + "] " + setting.key, false, false,
                               problem + " (docs/configuration.md)"});
        }
    }
    return out;
}

}  // namespace gtquery::host
