#pragma once
// The gateway trace file (Logs/QueryGate_yyyy-mm-dd.log under the host's home), its two switches in
// ./trade.ini [QueryGate] WriteSQL / ShowStatus, and the process-wide call statistics.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>

#include "gateway/tuxedo_client.h"

namespace gtquery {

struct GatewayEnv;

struct TQueryGateSettings {
    bool WriteSQL = false;
    bool ShowStatus = false;
    bool Statistics() const { return WriteSQL || ShowStatus; }
};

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
// count|total s|MB sent|MB received|last s|last bytes sent|last bytes received|
std::string GatewayStatisticsText(const TGatewayStatistics& s);

// Size above which the trace file is rotated.
inline constexpr int64_t kQueryGateLogLimit = 209715200;

// Appends to the trace file under the trace lock; failures are ignored. The file is a daily file
// (log/daily_file) looked at every write, moved aside above the limit to the first free
// QueryGate_<date>_<N>.log, N from 0 and running on for the process. The numbered form (a number
// given) starts with that number, the one the next request will get, and a separator line; SQL texts
// come with their CR LF.
void WriteQueryGateLog(const std::string& text, std::optional<int64_t> number);
// A Boolean would turn silently into the number 0 or 1.
template <class B>
requires std::same_as<B, bool>
void WriteQueryGateLog(const std::string& text, B) = delete;
// The same in an explicit folder with an explicit rotation limit (tests).
void WriteQueryGateLogIn(const std::string& folder, const std::string& text, std::optional<int64_t> number,
                         int64_t limit);
template <class B>
requires std::same_as<B, bool>
void WriteQueryGateLogIn(const std::string& folder, const std::string& text, B, int64_t limit) = delete;

// The trace lines and statistics of one gateway request, as its round trip goes: the query name and
// SQL entry before the context is made, the request counted, the bytes sent, then the time and bytes
// received and the Q72_TRADE_QUERYGATE variable (ShowStatus). Switched by the environment's trace
// switches at construction; what was counted before a failure stays counted. The two texts and the
// environment must outlive it.
class TQueryGateRequestTrace final : public ITuxedoCallObserver {
public:
    TQueryGateRequestTrace(const GatewayEnv& env, const std::string& queryName, const std::string& sqlText);
    void Starting() override;
    void Sending(long length) override;
    void Answered(long received) override;
    // The format of the reply's rows, after they are read (WriteSQL).
    void ReplyFormat(bool xml);

private:
    const GatewayEnv& env_;
    const TQueryGateSettings& settings_;
    const std::string& queryName_;
    const std::string& sqlText_;
    uint32_t startTick_ = 0;
};

}  // namespace gtquery
