#pragma once
// The task's two settings in the settings store of one task number, under the lock every load and save
// holds: the task's own run loop and dialog use it with the number and connection string InitGTQueryTask
// remembered (gtquery_config.h), gtquery-host --config with the ones it is given.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace gtquery {

struct RGTQueryConfig {
    std::string QueryTime;  // scan interval in seconds, as stored ("600" by default)
    std::string OutSettle;  // automatic settlement switch, as stored ("1" by default)
};

// Serialises every load and save of the settings (the run loop's and the dialog's).
std::mutex& ConfigLock();

// Both fields from the store of `taskNo`; the store's failures travel on, after the store is freed and
// the lock left.
void LoadGTQueryConfigOf(int32_t taskNo, const std::string& connectionString, RGTQueryConfig& config);
// Writes what is given: the interval as its value (IntervalValue), the switch as "-1" (on) or "0" (off).
void SaveGTQueryConfigOf(int32_t taskNo, const std::string& connectionString,
                         const std::optional<std::string>& intervalText, std::optional<bool> settleChecked);

// The interval box's value: its text without commas read as a 64-bit integer, 0 when empty or not a number.
int64_t IntervalValue(const std::string& text);
// The dialog's refusal of an interval text, "扫描间隔必须在5到32767之间!", for anything but digits (commas
// aside) of a value in 5..32767; nullopt when it is accepted.
std::optional<std::string> IntervalRefusal(const std::string& text);

// How many saves this process has made: the run loop takes a new count as its sign to read the settings
// again at its next check instead of after the old interval.
uint64_t SettingsSaveCount();

// The file whose text changes with each save by another process (gtquery-host --config set), for the
// run loop of task `taskNo` under `home` (with its trailing separator) to see it at its next check.
std::string SettingsSavedMarkerFile(const std::string& home, int32_t taskNo);

}  // namespace gtquery
