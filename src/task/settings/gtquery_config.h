#pragma once
// The task's two settings, kept per task number in the settings store (TTranConfig) with the task number
// and connection string InitGTQueryTask remembered.
#include <cstdint>
#include <mutex>
#include <string>

namespace gtquery {

struct RGTQueryConfig {
    std::string QueryTime;  // scan interval in seconds, as stored ("600" by default)
    std::string OutSettle;  // automatic settlement switch, as stored ("1" by default)
};

// Serialises every load and save of the settings (the run loop's and the dialog's).
std::mutex& ConfigLock();

// Fills both fields from the store; the store's failures travel on, after the store is freed and the lock left.
void LoadGTQueryConfig(RGTQueryConfig& config);

class TFrmOpenFundGTQueryConfig;
// Writes the dialog's interval (its value, see IntervalValue) and its check box ("-1" ticked, "0" clear).
void SaveGTQueryConfig(const TFrmOpenFundGTQueryConfig& dialog);
void SaveGTQueryConfig(const std::string& intervalText, bool settleChecked);

// The interval box's value: its text without commas read as a 64-bit integer, 0 when empty or not a number.
int64_t IntervalValue(const std::string& text);

}  // namespace gtquery
