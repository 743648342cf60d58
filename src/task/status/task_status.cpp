#include "task/status/task_status.h"

#include <algorithm>
#include <utility>

#include "common/convert.h"
#include "common/gbk_text.h"
#include "gtquery/version.h"
#include "platform/os/os.h"

namespace gtquery {

namespace {

constexpr int64_t kProgressWriteMs = 1000;  // progress reaches the file at most once a second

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

}  // namespace

TTaskStatus::TTaskStatus(std::string folder, int32_t taskNo, LogLine log, Clock clock)
    : folder_(std::move(folder)), log_(std::move(log)), clock_(std::move(clock)) {
    record_.version = GTQUERY_VERSION;
    record_.taskNo = taskNo;
    record_.updatedMs = clock_();
}

std::string TTaskStatus::StatusPath() const { return folder_ + status::StatusFileName(record_.taskNo); }
std::string TTaskStatus::MetricsPath() const { return folder_ + status::MetricsFileName(record_.taskNo); }

status::StatusRecord TTaskStatus::Record() const {
    std::lock_guard lock(mutex_);
    return record_;
}

void TTaskStatus::SetState(const std::string& state, const std::string& message) {
    std::lock_guard lock(mutex_);
    const std::string clean = status::WithoutSecrets(message);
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
    std::lock_guard lock(mutex_);
    const auto seconds = TryStrToInt(queryTime);
    if (!seconds) return;  // the loop reports the bad text itself
    intervalMs_ = std::max<int64_t>(0, *seconds) * 1000;
    if (lastCheckMs_) record_.nextPassDueMs = lastCheckMs_ + intervalMs_;
}

void TTaskStatus::PassBegun(int32_t passNo) {
    std::lock_guard lock(mutex_);
    current_ = status::PassFigures{};
    current_.passNo = passNo;
    current_.startMs = clock_();
    record_.passNo = passNo;
    record_.passRunning = true;
    record_.accountsDone = 0;
    record_.accountsTotal = 0;
    WriteFiles();
    lastProgressWriteMs_ = current_.startMs;
}

void TTaskStatus::PassStopped() {
    std::lock_guard lock(mutex_);
    current_.stopped = true;
}

void TTaskStatus::SynchronisationEnded(int32_t result, const std::string& message) {
    std::lock_guard lock(mutex_);
    current_.synchronisation = {true, result, status::WithoutSecrets(message)};
}

void TTaskStatus::LiquidationEnded(int32_t result, const std::string& message) {
    std::lock_guard lock(mutex_);
    current_.liquidation = {true, result, status::WithoutSecrets(message)};
}

void TTaskStatus::SettlementEnded(const std::string& summary, int32_t handedOver, int32_t settled, int32_t failed,
                                  const std::string& error) {
    std::lock_guard lock(mutex_);
    auto& s = current_.settlement;
    s.ran = true;
    s.summary = status::WithoutSecrets(summary);
    s.handedOver = handedOver;
    s.settled = settled;
    s.failed = failed;
    s.error = status::WithoutSecrets(error);
}

void TTaskStatus::AccountsListed(int32_t total) {
    std::lock_guard lock(mutex_);
    current_.accountsListed = total;
    record_.accountsTotal = total;
}

void TTaskStatus::AccountDone(const std::string& capitalAccount, bool failed) {
    std::lock_guard lock(mutex_);
    ++current_.accountsQueried;
    ++record_.accountsDone;
    auto& list = current_.failedAccounts;
    if (failed && std::find(list.begin(), list.end(), capitalAccount) == list.end()) list.push_back(capitalAccount);
    const int64_t now = clock_();
    if (now - lastProgressWriteMs_ >= kProgressWriteMs) {
        lastProgressWriteMs_ = now;
        WriteFiles();
    }
}

void TTaskStatus::CounterPage(int32_t rows) {
    std::lock_guard lock(mutex_);
    ++current_.counterPages;
    current_.counterRows += rows;
}

void TTaskStatus::RowStored(MirrorTable table) {
    std::lock_guard lock(mutex_);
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
        std::lock_guard lock(mutex_);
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
        if (!p.settlement.error.empty()) lines.push_back("自动交收失败：" + p.settlement.error);
        if (p.settlement.failed > 0) lines.push_back("自动交收失败：" + p.settlement.summary);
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
    ++record_.passTotal;
    if (current_.Failed()) ++record_.passFailedTotal;  // a stopped pass is no failure
    for (size_t i = 0; i < current_.rowsStored.size(); ++i) record_.rowsStoredTotal[i] += current_.rowsStored[i];
    record_.settlementsFailedTotal += current_.settlement.failed;
    record_.lastPass = current_;
}

void TTaskStatus::WriteFiles() {
    record_.updatedMs = clock_();
    os::ForceDirectories(folder_);
    const bool ok = os::ReplaceFileAtomically(StatusPath(), status::RenderStatusJson(record_)) &&
                    os::ReplaceFileAtomically(MetricsPath(), status::RenderMetrics(record_));
    // A record that did not reach the file goes again at the next report, even of the same state (on
    // Windows a reader holding the file makes the replacement fail for that moment).
    written_ = ok;
    if (!ok && !writeFailureLogged_ && log_) {
        // Once: a folder that cannot be written stays so, and the log would fill with the same line.
        writeFailureLogged_ = true;
        log_(0, "写任务状态文件失败：" + StatusPath());
    } else if (ok) {
        writeFailureLogged_ = false;
    }
}

}  // namespace gtquery
