#pragma once
// The task's status record, kept as the run loop and the pass go and written to the task's log folder:
// status-<N>.json and gtquery-<N>.prom, each replaced whole. No secret enters either.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/thread_annotations.h"
#include "task/status/pass_report.h"
#include "task/status/status_record.h"

namespace gtquery {

class TTaskStatus final : public IPassReport {
public:
    using LogLine = std::function<void(int level, const std::string& text)>;
    using Clock = std::function<int64_t()>;       // Unix time in milliseconds
    using TickClock = std::function<uint32_t()>;  // the loop's tick count (milliseconds since system start)

    // `folder` ends with a separator; it is created when missing. The temporary files of a writer that
    // has ended are removed from it. `variables` (outlives it) name the application password to mask.
    TTaskStatus(std::string folder, int32_t taskNo, const os::EnvironmentVariables& variables, LogLine log,
                Clock clock = status::NowUnixMs, TickClock ticks = nullptr);
    ~TTaskStatus() override;
    TTaskStatus(const TTaskStatus&) = delete;
    TTaskStatus& operator=(const TTaskStatus&) = delete;

    // The loop's state ("starting", "idle", "running", "failed", ...), with its message. A failure
    // while a pass runs ends that pass as failed.
    void SetState(const std::string& state, const std::string& message);
    // The scan interval in force (the text of QueryTime); decides when the next pass is due. Before
    // the first pass that is when the tick count reaches the interval: the loop's last-pass tick starts
    // at 0.
    void SetInterval(const std::string& queryTime);
    // The pass goes on to its liquidation or its settlement (kPhase...).
    void PhaseBegun(const char* phase);
    // Settlement records handed over of those selected.
    void SettlementProgress(int32_t done, int32_t total);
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
    void AccountStoreFailed(const std::string& capitalAccount) override;
    void CounterPage(int32_t rows) override;
    void RowStored(MirrorTable table) override;

    void CallStarted(const std::string& service) override;
    void CallEnded() override;

    // Writes what has changed since the last write once that is a second old, a call that has waited
    // a second, and the record again every 30 s while the loop runs (a file that ages names a writer
    // that is gone). Called by the writer thread; tests call it with their clock.
    void FlushIfDue();
    // Starts the thread that calls FlushIfDue; it ends with this object.
    void StartWriterThread();

    status::StatusRecord Record() const;
    std::string StatusPath() const;
    std::string MetricsPath() const;

private:
    void EndPass(const std::string& abortMessage) REQUIRES(mutex_);
    void WriteFiles() REQUIRES(mutex_);
    void ProgressChanged() REQUIRES(mutex_);  // written now if the last write is a second old
    void RemoveLeftoverTemporaries() const;

    std::string folder_;
    int32_t taskNo_;  // the record's, read without the lock
    const os::EnvironmentVariables& variables_;
    LogLine log_;
    Clock clock_;
    TickClock ticks_;
    mutable Mutex mutex_;
    status::StatusRecord record_ GUARDED_BY(mutex_);
    status::PassFigures current_ GUARDED_BY(mutex_);
    int64_t intervalMs_ GUARDED_BY(mutex_) = 600000;
    int64_t lastCheckMs_ GUARDED_BY(mutex_) = 0;
    int64_t lastWriteMs_ GUARDED_BY(mutex_) = 0;
    bool writeFailureLogged_ GUARDED_BY(mutex_) = false;
    bool written_ GUARDED_BY(mutex_) = false;         // the files hold the record as last changed
    bool waitingWritten_ GUARDED_BY(mutex_) = false;  // the files show the call that is outstanding
    std::vector<std::pair<std::string, int64_t>> calls_ GUARDED_BY(mutex_);  // outstanding calls, the innermost last
    std::mutex writerMutex_;
    std::condition_variable writerWake_;
    bool writerStop_ = false;
    std::thread writer_;
};

}  // namespace gtquery
