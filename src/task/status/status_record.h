#pragma once
// The operators' record of a task: its state, the last pass's figures and the totals since the task
// started. Written as HOME/Logs/GTQuery/status-<N>.json and gtquery-<N>.prom, read back by
// gtquery-host --status. Texts are GBK inside the system; the files are UTF-8.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/environment_variables.h"

namespace gtquery::status {

// The mirror tables in the order of the figures.
inline constexpr std::array<const char*, 3> kMirrorTables{"TCOUNTEROPENFUNDENT", "TCOUNTEROPENFUNDDEAL",
                                                          "TCounterFUNDSHARE"};

// One half of the pass's work (synchronisation, liquidation): whether it ran, its result, its message.
struct PartOutcome {
    bool ran = false;
    int32_t result = 0;
    std::string message;
    bool Failed() const { return ran && (result != 0 || !message.empty()); }
};

struct SettlementOutcome {
    bool ran = false;  // the automatic-settlement switch was on
    int32_t handedOver = 0;
    int32_t settled = 0;
    int32_t failed = 0;
    std::string summary;  // the text appended to the end-of-pass line
    std::string error;    // the error that ended the run early
    bool Failed() const { return ran && (failed > 0 || !error.empty()); }
};

struct PassFigures {
    int32_t passNo = 0;
    int64_t startMs = 0;  // Unix time in milliseconds; 0 = not yet
    int64_t endMs = 0;
    int32_t accountsListed = 0;
    int32_t accountsQueried = 0;
    std::vector<std::string> failedAccounts;  // capital accounts, each once, in the order they failed
    // Those of them whose rows could not be stored (a value refused, a lock, the database refusing
    // statements), as against a failed counter query.
    std::vector<std::string> storeFailedAccounts;
    int32_t counterPages = 0;             // answered counter requests
    int64_t counterRows = 0;              // rows those pages held
    std::array<int64_t, 3> rowsStored{};  // by kMirrorTables
    PartOutcome synchronisation;
    PartOutcome liquidation;
    SettlementOutcome settlement;
    std::string abortMessage;  // the run loop's failure when it ended the pass
    bool stopped = false;      // a stop left some of its work undone
    bool Good() const { return !stopped && NothingFailed() && liquidation.ran; }
    // Ended by a stop with nothing failed in what it did: neither good nor failed.
    bool Stopped() const { return stopped && NothingFailed(); }
    bool Failed() const { return !Good() && !Stopped(); }
    // "good", "stopped" or "failed".
    const char* Outcome() const { return Good() ? "good" : Stopped() ? "stopped" : "failed"; }
    bool NothingFailed() const {
        return endMs != 0 && abortMessage.empty() && synchronisation.ran && !synchronisation.Failed() &&
               failedAccounts.empty() && !liquidation.Failed() && !settlement.Failed();
    }
};

// The states the task's loop reports, in the order of its life. A reader adds "dead": a record of a
// state that is not final whose writer has ended.
inline constexpr std::array<const char*, 10> kStates{"starting", "refused", "waiting-day-begin", "day-ended", "idle",
                                                     "running",  "standby", "stopping",          "stopped",   "failed"};
// Written last by a loop that ended: no writer is expected to follow.
bool IsFinalState(const std::string& state);

// The parts of a pass, in order: the accounts' counter queries, the liquidation, the settlement.
inline constexpr const char* kPhaseAccounts = "accounts";
inline constexpr const char* kPhaseLiquidation = "liquidation";
inline constexpr const char* kPhaseSettlement = "settlement";

struct StatusRecord {
    std::string version;
    int32_t taskNo = 0;
    std::string state = "starting";
    std::string stateMessage;
    // The process that writes the record, and its machine: a reader on that machine can tell whether
    // it still runs.
    uint32_t writerPid = 0;
    std::string writerHost;
    int64_t updatedMs = 0;
    int64_t nextPassDueMs = 0;  // 0 = not known
    int32_t passNo = 0;         // the pass running now, or the last one
    // While a pass runs: its phase, accounts done of total, settlement records done of total.
    bool passRunning = false;
    std::string phase;
    int32_t accountsDone = 0;
    int32_t accountsTotal = 0;
    int32_t settlementDone = 0;
    int32_t settlementTotal = 0;
    // While a middleware call of the loop is outstanding: the service it waits for, and since when.
    std::string waitingFor;
    int64_t waitingSinceMs = 0;
    std::optional<PassFigures> lastPass;  // the last pass that ended
    // Totals since the task started.
    int64_t passTotal = 0;
    int64_t passFailedTotal = 0;
    std::array<int64_t, 3> rowsStoredTotal{};
    int64_t settlementsFailedTotal = 0;
};

// File names in the task's log folder.
std::string StatusFileName(int32_t taskNo);   // status-<N>.json
std::string MetricsFileName(int32_t taskNo);  // gtquery-<N>.prom

std::string RenderStatusJson(const StatusRecord& record);
// Reads what RenderStatusJson wrote; nullopt with `error` set when the text is not such a record.
[[nodiscard]] std::optional<StatusRecord> ParseStatusJson(const std::string& json, std::string& error);
std::string RenderMetrics(const StatusRecord& record);
// The one level-0 line of a pass's figures (GBK).
std::string PassSummaryLine(const PassFigures& pass);
// The record for a person (GBK), as gtquery-host --status prints it.
std::string DescribeStatus(const StatusRecord& record);

// "2024-01-08T01:30:15Z" of a Unix time in milliseconds; "" for 0.
std::string IsoUtc(int64_t ms);
int64_t NowUnixMs();

// A text with every secret the process knows of masked: passwords of connection strings
// (PWD=/Password=), the counter password item, the middleware's application password (tuxedo_pass of
// `variables`).
std::string WithoutSecrets(const std::string& text, const os::EnvironmentVariables& variables);

}  // namespace gtquery::status
