#pragma once
// The gateway trace file (Logs/QueryGate_yyyy-mm-dd.log under the host's home), its two switches in
// ./trade.ini [QueryGate] WriteSQL / ShowStatus, and the process-wide call statistics.
#include <cstdint>
#include <string>

#include "gateway/tuxedo_client.h"

namespace gtquery {

struct TQueryGateSettings {
    bool WriteSQL = false;
    bool ShowStatus = false;
    bool Statistics() const { return WriteSQL || ShowStatus; }
};

// Read once from ".\trade.ini" (the current directory) on first use; a missing file reads as both off.
// Not locked: read and replaced by the thread that makes the gateway requests.
const TQueryGateSettings& QueryGateSettings();
// Replaces the switches (tests, or a host that re-reads them).
void SetQueryGateSettings(const TQueryGateSettings& settings);
// Reads the switches from an INI file.
TQueryGateSettings ReadQueryGateSettings(const std::string& path);

struct TGatewayStatistics {
    int64_t Count = 0;
    double TotalSeconds = 0;
    double TotalMBSent = 0;
    double TotalMBReceived = 0;
    double LastSeconds = 0;
    int64_t LastBytesSent = 0;
    int64_t LastBytesReceived = 0;
};
// The process's statistics (shared by every dataset, not locked: one worker thread uses them).
TGatewayStatistics& GatewayStatistics();
// count|total s|MB sent|MB received|last s|last bytes sent|last bytes received|
std::string GatewayStatisticsText(const TGatewayStatistics& s);

// Size above which the trace file is rotated.
inline constexpr int64_t kQueryGateLogLimit = 209715200;

// Appends to the trace file under the trace lock; failures are ignored. The file is a daily file
// (log/daily_file) looked at every write, moved aside above the limit to the first free
// QueryGate_<date>_<N>.log, N from 0 and running on for the process. The numbered form starts with
// the number the next request will get and a separator line; SQL texts come with their CR LF.
void WriteQueryGateLog(const std::string& text, bool numbered);
// The same in an explicit folder with an explicit rotation limit (tests).
void WriteQueryGateLogIn(const std::string& folder, const std::string& text, bool numbered, int64_t limit);

// The trace lines and statistics of one gateway request, as its round trip goes: the query name and
// SQL entry before the context is made, the request counted, the bytes sent, then the time and bytes
// received and the Q72_TRADE_QUERYGATE variable (ShowStatus). Switched by QueryGateSettings() at
// construction; what was counted before a failure stays counted. The two texts must outlive it.
class TQueryGateRequestTrace final : public ITuxedoCallObserver {
public:
    TQueryGateRequestTrace(const std::string& queryName, const std::string& sqlText);
    void Starting() override;
    void Sending(long length) override;
    void Answered(long received) override;
    // The format of the reply's rows, after they are read (WriteSQL).
    void ReplyFormat(bool xml);

private:
    const TQueryGateSettings& settings_;
    const std::string& queryName_;
    const std::string& sqlText_;
    uint32_t startTick_ = 0;
};

}  // namespace gtquery
