#pragma once
// The task's two settings, kept per task number in the settings store (TTranConfig) with the task number
// and connection string InitGTQueryTask remembered.
#include <cstdint>
#include <mutex>
#include <string>

#include "task/settings/settings_store.h"

namespace gtquery {

// Fills both fields from the store; the store's failures travel on, after the store is freed and the lock left.
void LoadGTQueryConfig(RGTQueryConfig& config);

class TFrmOpenFundGTQueryConfig;
// Writes the dialog's interval (its value, see IntervalValue) and its check box ("-1" ticked, "0" clear).
void SaveGTQueryConfig(const TFrmOpenFundGTQueryConfig& dialog);
void SaveGTQueryConfig(const std::string& intervalText, bool settleChecked);

}  // namespace gtquery
