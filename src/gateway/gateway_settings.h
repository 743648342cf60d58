#pragma once
// Where the gateway signature settings live. They must equal the gateway's, so they are secrets shared
// with it and are kept in the task's settings file (TaskSettingsFile(), "gtquery.ini", mode 0600):
//
//   [Gateway]
//   SignSeedMultiplier=<unsigned 32-bit decimal>   ; seed = process id * multiplier + increment (mod 2^32)
//   SignSeedIncrement=<unsigned 32-bit decimal>
//   SignDigitTable=<exactly ten bytes>             ; substitute of digit 0 .. 9 in the key text
//
// A missing or malformed value fails the first request with a text naming the file, section and key.
#include <string>

#include "gateway/gateway_package.h"

namespace gtquery {

inline constexpr const char* kGatewaySettingsSection = "Gateway";
inline constexpr const char* kGatewaySeedMultiplierKey = "SignSeedMultiplier";
inline constexpr const char* kGatewaySeedIncrementKey = "SignSeedIncrement";
inline constexpr const char* kGatewayDigitTableKey = "SignDigitTable";

// Validates the three texts as read from a settings file; fails naming `source` and the bad key.
GatewaySignatureSettings MakeGatewaySignatureSettings(const std::string& multiplierText,
                                                      const std::string& incrementText, const std::string& digitTable,
                                                      const std::string& source);

// Reads the [Gateway] keys from `path` (an IniFile); fails when the file or any key is missing.
GatewaySignatureSettings LoadGatewaySignatureSettings(const std::string& path);

}  // namespace gtquery
