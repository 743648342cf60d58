#pragma once
// The task's status record, kept as the run loop and the pass go and written to the task's log folder:
// status-<N>.json and gtquery-<N>.prom, each replaced whole. No secret enters either.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "task/status/pass_report.h"
#include "task/status/status_record.h"

namespace gtquery {

class TTaskStatus final : public IPassReport {
public:
    using LogLine = std::function<void(int level, const std::string& text)>;
    using Clock = std::function<int64_t()>;  // Unix time in milliseconds

    // `folder` ends with a separator; it is created when missing.
    TTaskStatus(std::string folder, int32_t taskNo, LogLine log, Clock clock = status::NowUnixMs);

    // The loop's state ("starting", "idle", "running", "failed", ...), with its message. A failure
    // while a pass runs ends that pass as failed.
    void SetState(const std::string& state, const std::string& message);
    // The scan interval in force (the text of QueryTime); decides when the next pass is due.
    void SetInterval(const std::string& queryTime);
    // What the two halves of the counter work and the settlement did.
    void SynchronisationEnded(int32_t result, const std::string& message);
    void LiquidationEnded(int32_t result, const std::string& message);
    void SettlementEnded(const std::string& summary, int32_t handedOver, int32_t settled, int32_t failed,
                         const std::string& error);

    void PassBegun(int32_t passNo) override;
    void PassStopped() override;
    std::vector<std::string> PassEnded() override;

    void AccountsListed(int32_t total) override;
    void AccountDone(const std::string& capitalAccount, bool failed) override;
    void CounterPage(int32_t rows) override;
    void RowStored(MirrorTable table) override;

    status::StatusRecord Record() const;
    std::string StatusPath() const;
    std::string MetricsPath() const;

private:
    void EndPass(const std::string& abortMessage);
    void WriteFiles();  // caller holds mutex_

    std::string folder_;
    LogLine log_;
    Clock clock_;
    mutable std::mutex mutex_;
    status::StatusRecord record_;
    status::PassFigures current_;
    int64_t intervalMs_ = 600000;
    int64_t lastCheckMs_ = 0;
    int64_t lastProgressWriteMs_ = 0;
    bool writeFailureLogged_ = false;
    bool written_ = false;  // the files hold the record as last changed
};

}  // namespace gtquery
