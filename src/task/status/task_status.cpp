#include "task/status/task_status.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "common/convert.h"
#include "common/gbk_text.h"
#include "gtquery/version.h"
#include "platform/os/os.h"

namespace gtquery {

namespace {

constexpr int64_t kProgressWriteMs = 1000;  // progress reaches the file at most once a second
constexpr int64_t kCallShownMs = 1000;      // a call that waits this long is written while it waits
constexpr int64_t kHeartbeatMs = 30000;     // the record is rewritten at least this often while the loop runs
constexpr int kWriterCheckMs = 250;

// The slot of a table in rowsStored. EndPass adds slot by slot into rowsStoredTotal, so both
// arrays share this order.
size_t TableIndex(MirrorTable t) {
    switch (t) {
        case MirrorTable::Entrusts: return 0;
        case MirrorTable::Deals: return 1;
        case MirrorTable::Shares: return 2;
    }
    return 0;
}

// States at which the interval restarts: a real pass or an idle one has just been decided.
bool RestartsInterval(const std::string& state) {
    return state == "running" || state == "waiting-day-begin" || state == "day-ended";
}

// A temporary file of ReplaceFileAtomically: `target` + ".tmp" + the writer's process id.
std::optional<uint32_t> TemporaryOf(const std::string& name, const std::string& target) {
    const std::string prefix = target + ".tmp";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const std::string digits = name.substr(prefix.size());
    if (digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const uint64_t pid = std::stoull(digits);
    if (pid > UINT32_MAX) return std::nullopt;
    return uint32_t(pid);
}

}  // namespace

TTaskStatus::TTaskStatus(std::string folder, int32_t taskNo, const os::EnvironmentVariables& variables, LogLine log,
                         Clock clock, TickClock ticks)
    : folder_(std::move(folder)),
      taskNo_(taskNo),
      variables_(variables),
      log_(std::move(log)),
      clock_(std::move(clock)),
      ticks_(ticks ? std::move(ticks) : TickClock([] { return os::TickCount(); })) {
    record_.version = GTQUERY_VERSION;
    record_.taskNo = taskNo;
    record_.writerPid = os::CurrentProcessId();
    record_.writerHost = os::HostName();
    record_.updatedMs = clock_();
    RemoveLeftoverTemporaries();
}

TTaskStatus::~TTaskStatus() {
    if (!writer_.joinable()) return;
    {
        std::lock_guard lock(writerMutex_);
        writerStop_ = true;
    }
    writerWake_.notify_all();
    writer_.join();
}

void TTaskStatus::RemoveLeftoverTemporaries() const {
    const std::string targets[] = {status::StatusFileName(taskNo_), status::MetricsFileName(taskNo_)};
    for (const std::string& name : os::FileNamesInFolder(folder_)) {
        for (const std::string& target : targets) {
            const auto pid = TemporaryOf(name, target);
            // A writer that still runs (this process, or one that shares the folder by mistake) keeps its own.
            if (pid && *pid != os::CurrentProcessId() && !os::ProcessRunning(*pid)) os::DeleteFile(folder_ + name);
        }
    }
}

void TTaskStatus::StartWriterThread() {
    if (writer_.joinable()) return;
    writer_ = std::thread([this] {
        std::unique_lock lock(writerMutex_);
        while (!writerWake_.wait_for(lock, std::chrono::milliseconds(kWriterCheckMs), [this] { return writerStop_; })) {
            lock.unlock();
            FlushIfDue();
            lock.lock();
        }
    });
}

void TTaskStatus::FlushIfDue() {
    MutexLock lock(mutex_);
    if (written_ && status::IsFinalState(record_.state)) return;  // the loop has ended and said so
    const int64_t now = clock_();
    const bool changed = !written_ && now - lastWriteMs_ >= kProgressWriteMs;
    const bool callWaits = !calls_.empty() && !waitingWritten_ && now - calls_.back().second >= kCallShownMs;
    if (changed || callWaits || now - lastWriteMs_ >= kHeartbeatMs) WriteFiles();
}

void TTaskStatus::ProgressChanged() {
    written_ = false;
    if (clock_() - lastWriteMs_ >= kProgressWriteMs) WriteFiles();
}

void TTaskStatus::CallStarted(const std::string& service) {
    MutexLock lock(mutex_);
    calls_.emplace_back(service, clock_());
    record_.waitingFor = service;
    record_.waitingSinceMs = calls_.back().second;
    waitingWritten_ = false;
}

void TTaskStatus::CallEnded() {
    MutexLock lock(mutex_);
    if (calls_.empty()) return;
    calls_.pop_back();
    record_.waitingFor = calls_.empty() ? "" : calls_.back().first;
    record_.waitingSinceMs = calls_.empty() ? 0 : calls_.back().second;
    // A wait the files show must leave them too; one they never showed changes nothing there.
    if (waitingWritten_) written_ = false;
    waitingWritten_ = false;
}

void TTaskStatus::PhaseBegun(const char* phase) {
    MutexLock lock(mutex_);
    if (!record_.passRunning) return;
    record_.phase = phase;
    ProgressChanged();
}

void TTaskStatus::SettlementProgress(int32_t done, int32_t total) {
    MutexLock lock(mutex_);
    if (!record_.passRunning) return;
    record_.phase = status::kPhaseSettlement;
    record_.settlementDone = done;
    record_.settlementTotal = total;
    ProgressChanged();
}

std::string TTaskStatus::StatusPath() const { return folder_ + status::StatusFileName(taskNo_); }
std::string TTaskStatus::MetricsPath() const { return folder_ + status::MetricsFileName(taskNo_); }

status::StatusRecord TTaskStatus::Record() const {
    MutexLock lock(mutex_);
    return record_;
}

void TTaskStatus::SetState(const std::string& state, const std::string& message) {
    MutexLock lock(mutex_);
    const std::string clean = status::WithoutSecrets(message, variables_);
    const int64_t now = clock_();
    if (state == "failed" && record_.passRunning) EndPass(clean);
    if (RestartsInterval(state)) {
        lastCheckMs_ = now;
        record_.nextPassDueMs = now + intervalMs_;
    }
    if (state == "failed" || state == "stopped" || state == "refused") record_.nextPassDueMs = 0;
    const bool changed =
        !written_ || state != record_.state || clean != record_.stateMessage || RestartsInterval(state);
    record_.state = state;
    record_.stateMessage = clean;
    if (changed) WriteFiles();
}

void TTaskStatus::SetInterval(const std::string& queryTime) {
    MutexLock lock(mutex_);
    const auto seconds = TryStrToInt(queryTime);
    if (!seconds) return;  // the loop reports the bad text itself
    // The loop's arithmetic: a signed 32-bit product, so that above 2147483 s it turns negative and
    // the loop never waits.
    const int32_t product = static_cast<int32_t>(static_cast<uint32_t>(*seconds) * 1000u);
    intervalMs_ = std::max<int64_t>(0, product);
    if (lastCheckMs_) {
        record_.nextPassDueMs = lastCheckMs_ + intervalMs_;
    } else if (!status::IsFinalState(record_.state)) {
        // No pass yet: the last-pass tick is 0, so the first pass waits until the tick count (the
        // machine's uptime) has passed the interval.
        const int64_t remaining = int64_t(product) - int64_t(ticks_());
        record_.nextPassDueMs = clock_() + std::max<int64_t>(0, remaining);
    }
}

void TTaskStatus::PassBegun(int32_t passNo) {
    MutexLock lock(mutex_);
    current_ = status::PassFigures{};
    current_.passNo = passNo;
    current_.startMs = clock_();
    record_.passNo = passNo;
    record_.passRunning = true;
    record_.phase = status::kPhaseAccounts;
    record_.accountsDone = 0;
    record_.accountsTotal = 0;
    record_.settlementDone = 0;
    record_.settlementTotal = 0;
    WriteFiles();
}

void TTaskStatus::PassStopped() {
    MutexLock lock(mutex_);
    current_.stopped = true;
}

void TTaskStatus::SynchronisationEnded(int32_t result, const std::string& message) {
    MutexLock lock(mutex_);
    current_.synchronisation = {true, result, status::WithoutSecrets(message, variables_)};
}

void TTaskStatus::LiquidationEnded(int32_t result, const std::string& message) {
    MutexLock lock(mutex_);
    current_.liquidation = {true, result, status::WithoutSecrets(message, variables_)};
}

void TTaskStatus::SettlementEnded(const std::string& summary, int32_t handedOver, int32_t settled, int32_t failed,
                                  const std::string& error) {
    MutexLock lock(mutex_);
    auto& s = current_.settlement;
    s.ran = true;
    s.summary = status::WithoutSecrets(summary, variables_);
    s.handedOver = handedOver;
    s.settled = settled;
    // A run that ended on an error (the middleware gone, the selection refused) is a failed settlement
    // too: the records it did not reach are still pending.
    s.failed = failed + (error.empty() ? 0 : 1);
    s.error = status::WithoutSecrets(error, variables_);
}

void TTaskStatus::AccountsListed(int32_t total) {
    MutexLock lock(mutex_);
    current_.accountsListed = total;
    record_.accountsTotal = total;
}

void TTaskStatus::AccountDone(const std::string& capitalAccount, bool failed) {
    MutexLock lock(mutex_);
    ++current_.accountsQueried;
    ++record_.accountsDone;
    auto& list = current_.failedAccounts;
    if (failed && std::find(list.begin(), list.end(), capitalAccount) == list.end()) list.push_back(capitalAccount);
    ProgressChanged();
}

void TTaskStatus::AccountStoreFailed(const std::string& capitalAccount) {
    MutexLock lock(mutex_);
    auto& list = current_.storeFailedAccounts;
    if (std::find(list.begin(), list.end(), capitalAccount) == list.end()) list.push_back(capitalAccount);
}

void TTaskStatus::CounterPage(int32_t rows) {
    MutexLock lock(mutex_);
    ++current_.counterPages;
    current_.counterRows += rows;
}

void TTaskStatus::RowStored(MirrorTable table) {
    MutexLock lock(mutex_);
    ++current_.rowsStored[TableIndex(table)];
}

namespace {

// A notice is one line: a failure's message may quote a statement with its line breaks.
std::string OneLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            // A CR LF pair is one break: "a\r\nb" becomes "a b" with a single space.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += ' ';
        } else {
            out += c;
        }
    }
    return TrimRight(out);
}

}  // namespace

std::vector<std::string> TTaskStatus::PassEnded() {
    std::vector<std::string> lines;  // level 0, written after the lock is let go
    std::vector<std::string> notify;
    {
        MutexLock lock(mutex_);
        if (!record_.passRunning) return {};
        const auto& p = current_;
        if (p.synchronisation.Failed()) {
            lines.push_back("同步柜台数据失败：" + OneLine(p.synchronisation.message));
            notify.push_back(lines.back());
        }
        if (p.liquidation.Failed()) {
            lines.push_back("柜台流水清算失败：" + OneLine(p.liquidation.message));
            notify.push_back(lines.back());
        }
        if (!p.settlement.error.empty()) {
            lines.push_back("自动交收失败：" + OneLine(p.settlement.error));
            notify.push_back(lines.back());
        }
        if (!p.settlement.summary.empty()) lines.push_back("自动交收失败：" + p.settlement.summary);
        EndPass("");
        lines.push_back(status::PassSummaryLine(*record_.lastPass));
        WriteFiles();
    }
    if (log_)
        for (const auto& l : lines) log_(0, l);
    return notify;
}

void TTaskStatus::EndPass(const std::string& abortMessage) {
    current_.endMs = clock_();
    current_.abortMessage = abortMessage;
    record_.passRunning = false;
    record_.phase.clear();
    ++record_.passTotal;
    if (current_.Failed()) ++record_.passFailedTotal;  // a stopped pass is no failure
    for (size_t i = 0; i < current_.rowsStored.size(); ++i) record_.rowsStoredTotal[i] += current_.rowsStored[i];
    record_.settlementsFailedTotal += current_.settlement.failed;
    record_.lastPass = current_;
}

void TTaskStatus::WriteFiles() {
    record_.updatedMs = clock_();
    lastWriteMs_ = record_.updatedMs;
    os::ForceDirectories(folder_);
    const bool ok = os::ReplaceFileAtomically(StatusPath(), status::RenderStatusJson(record_)) &&
                    os::ReplaceFileAtomically(MetricsPath(), status::RenderMetrics(record_));
    // A record that did not reach the file goes again at the next report, even of the same state (on
    // Windows a reader holding the file makes the replacement fail for that moment).
    written_ = ok;
    waitingWritten_ = ok && !record_.waitingFor.empty();
    if (!ok && !writeFailureLogged_ && log_) {
        // Once: a folder that cannot be written stays so, and the log would fill with the same line.
        writeFailureLogged_ = true;
        log_(0, "写任务状态文件失败：" + StatusPath());
    } else if (ok) {
        writeFailureLogged_ = false;
    }
}

}  // namespace gtquery
