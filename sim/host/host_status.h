#pragma once
// gtquery-host --status HOME: the task's status record for a person.
#include <cstdint>
#include <string>

namespace gtquery::host {

// Exit statuses of --status.
inline constexpr int kStatusGood = 0;    // the last pass was good
inline constexpr int kStatusFailed = 1;  // it failed, or the task ended on a failure
inline constexpr int kStatusNone = 2;    // no record, or no pass yet
inline constexpr int kStatusDead = 3;    // the record's writer ended without saying so (killed, crashed)

// Prints the record of task `taskNo` under `home` (UTF-8 path as given) in the locale's character set.
int PrintStatus(const std::string& home, int32_t taskNo);

}  // namespace gtquery::host
