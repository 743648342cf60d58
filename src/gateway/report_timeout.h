#pragma once
// The report of an over-long gateway call into TREPORTTIMEOUT.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gtquery {

class TKxDataSet;

struct TTimeoutChunk {
    size_t Start = 0;  // 0-based
    size_t Length = 0;
};

// Drops a last byte that is the first byte of a double-byte character.
std::string TrimBrokenGbkTail(const std::string& text);
// Consecutive chunks of at most `maxChunk` bytes covering `text`; a chunk never ends on the first byte
// of a double-byte character nor on a CR (each rule takes one byte off, never below one byte).
std::vector<TTimeoutChunk> SplitTimeoutChunks(const std::string& text, size_t maxChunk = 3500);

// The identity and clock values of a report (from the public function library).
struct TTimeoutReportContext {
    int32_t Date = 0;
    int32_t Time = 0;
    std::string OperatorId;
    std::string ComputerField1, MacAddress, IpAddress;
};
// "begin INSERT INTO TREPORTTIMEOUT VALUES(...); ... commit; exception when others then rollback; raise; end;"
// and the position list ("3501|7001|...").
std::string BuildTimeoutReportSql(const std::string& sqlText, const TTimeoutReportContext& context, int recordCount,
                                  int32_t timeOutSeconds, uint32_t durationMs, std::string* positions = nullptr);

// A call of `durationMs` is over-long when a threshold is set (seconds > 0) and it lasted longer.
inline bool IsOverlongCall(uint32_t durationMs, int32_t timeOutSeconds) {
    return timeOutSeconds > 0 && static_cast<uint64_t>(durationMs) > static_cast<uint64_t>(timeOutSeconds) * 1000u;
}

// Writes the report of `dataSet`'s call of `durationMs`; failures go to the trace file only.
void ReportTimeout(TKxDataSet& dataSet, uint32_t durationMs);

}  // namespace gtquery
