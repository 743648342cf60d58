#pragma once
// Removal of old daily log files: the task log's, the framework log's and the gateway trace's, each a
// family of files named prefix [+ tag "_"] + date [+ "_" + N] + ".log" in one folder.
#include <cstdint>
#include <string>
#include <vector>

namespace gtquery {

// The date in a name is YYYY-MM-DD, as every one of the three writes it, or YYYYMMDD.
struct DailyLogFamily {
    std::string folder;  // GBK, with its trailing separator
    std::string prefix;  // GBK: "GTQuery查询服务_", "CallService_", "QueryGate_"
};

// Removes the files of the families whose date lies more than `keepDays` days before `today`
// (yyyymmdd); with keepDays 0 nothing. Today's files are never removed, nor any file whose name does
// not parse as one of a family (another program's, a date that is no date). Answers how many went.
int RemoveOldDailyLogs(const std::vector<DailyLogFamily>& families, int32_t today, int32_t keepDays);

// The task's three families under the host's home (with its trailing separator).
std::vector<DailyLogFamily> TaskDailyLogFamilies(const std::string& home);

}  // namespace gtquery
