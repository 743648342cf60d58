#pragma once
// The whole numbers of the settings files, each with its default and the range it must lie in. A value
// outside its range (or not a whole number) is refused by name, never taken as the default: a typing
// mistake must not change how the task behaves without a word.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/ini_file.h"

namespace gtquery::os {

struct IntegerSetting {
    const char* file;  // the file's name ("gtquery.ini"); where it lives is said in docs/configuration.md
    const char* section;
    const char* key;
    int64_t defaultValue;
    int64_t min;
    int64_t max;
};

inline constexpr IntegerSetting kCounterMaxPages{"gtquery.ini", "Counter", "MaxPages", 1000, 1, 2147483647};
inline constexpr IntegerSetting kCounterBatchWrites{"gtquery.ini", "Counter", "BatchWrites", 0, 0, 1};
// Accounts synchronised at once, each on a middleware context of its own; 1 is the serial pass.
inline constexpr IntegerSetting kCounterWorkers{"gtquery.ini", "Counter", "Workers", 1, 1, 32};
// Most settlement calls out at once; the bound keeps one pass from opening contexts without end.
inline constexpr IntegerSetting kSettleInFlight{"gtquery.ini", "Settle", "InFlight", 1, 1, 32};
inline constexpr IntegerSetting kTaskLeaseSeconds{"gtquery.ini", "Task", "LeaseSeconds", 60, 0, 86400};
inline constexpr IntegerSetting kLogKeepDays{"gtquery.ini", "Log", "KeepDays", 0, 0, 36500};
inline constexpr IntegerSetting kTaskLogLevel{"KxServerInfo.ini", "WriteLog", "LogLevel", 0, 0, 2147483647};
inline constexpr IntegerSetting kFrameworkLogLevel{"gtquery-host.ini", "common", "LogLevel", 0, 0, 2147483647};
inline constexpr IntegerSetting kQueryGateWriteSQL{"trade.ini", "QueryGate", "WriteSQL", 0, 0, 1};
inline constexpr IntegerSetting kQueryGateShowStatus{"trade.ini", "QueryGate", "ShowStatus", 0, 0, 1};

// Every setting above of the file named `file` (matched without regard to ASCII case).
std::vector<IntegerSetting> IntegerSettingsOf(const std::string& file);

// Empty when the key is missing or holds a whole number in range; otherwise the refusal, naming the
// file, the key, the value and the range (GBK).
std::string IntegerSettingProblem(const IniFile& ini, const IntegerSetting& setting);
// The value, the default when the key is missing or empty; throws Failure with IntegerSettingProblem's
// text when it is refused.
int64_t ReadIntegerSetting(const IniFile& ini, const IntegerSetting& setting);

// Whether `path` names a file that exists but cannot be read (no permission, a folder): such a file must
// be said to be unreadable, not be taken for a missing one.
bool ExistsButUnreadable(const std::string& path);

}  // namespace gtquery::os
