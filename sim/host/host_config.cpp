#include "host_config.h"

#include <exception>
#include <iostream>

#include "common/convert.h"
#include "common/failure.h"
#include "platform/os/os.h"
#include "task/settings/settings_store.h"
#include "task/status/status_record.h"

namespace gtquery::host {

namespace {

void Show(int32_t taskNo, const RGTQueryConfig& config) {
    std::string settle;
    try {
        settle = StrToBool(config.OutSettle) ? "on" : "off";
    } catch (...) {
        settle = "not a switch (the task stops at its next pass): set it with --auto-settle on|off";
    }
    std::cout << "task " << taskNo << "\n"
              << "  scan interval:        " << os::GbkToLocale(config.QueryTime) << " s (QueryTime)\n"
              << "  automatic settlement: " << settle << " (OutSettle \"" << os::GbkToLocale(config.OutSettle) << "\")"
              << std::endl;
}

// Tells a task running under this home that its settings changed: its loop reads them again at its
// next check. Not finding the folder only delays that until the task's next pass.
void MarkSaved(const std::string& home, int32_t taskNo) {
    const std::string marker = SettingsSavedMarkerFile(home, taskNo);
    os::ForceDirectories(os::ExtractFilePath(marker));
    const std::string text = std::to_string(os::CurrentProcessId()) + " " + std::to_string(os::TickCount()) + " " +
                             std::to_string(os::NowLocal()) + "\n";
    os::ReplaceFileAtomically(marker, text);
}

}  // namespace

int RunConfig(const HostOptions& options) {
    const std::string home = os::IncludeTrailingPathDelimiter(os::Utf8ToGbk(options.configHome));
    if (!os::DirectoryExists(home)) {
        std::cerr << "gtquery-host: --config " << options.configAction << " " << options.configHome
                  << ": no such folder" << std::endl;
        return 2;
    }
    if (options.connectionString.empty()) {
        std::cerr << "gtquery-host: no connection string: give it with --connection-string S, with "
                     "--connection-string-file F (mode 0600) or in GTQUERY_CONNECTION_STRING"
                  << std::endl;
        return 2;
    }
    if (!options.configInterval.empty()) {
        if (auto refused = IntervalRefusal(options.configInterval)) {
            std::cerr << "gtquery-host: --interval " << options.configInterval << ": " << os::GbkToLocale(*refused)
                      << std::endl;
            return 2;
        }
    }
    try {
        if (options.configAction == "set") {
            SaveGTQueryConfigOf(
                options.taskNo, options.connectionString,
                options.configInterval.empty() ? std::nullopt : std::optional<std::string>(options.configInterval),
                options.configAutoSettle);
            MarkSaved(home, options.taskNo);
        }
        RGTQueryConfig config;
        LoadGTQueryConfigOf(options.taskNo, options.connectionString, config);
        Show(options.taskNo, config);
        return 0;
    } catch (...) {
        std::cerr << "gtquery-host: --config " << options.configAction << ": "
                  << os::GbkToLocale(status::WithoutSecrets(FailureMessage(std::current_exception()),
                                                            os::ProcessEnvironmentVariables()))
                  << std::endl;
        return 1;
    }
}

}  // namespace gtquery::host
