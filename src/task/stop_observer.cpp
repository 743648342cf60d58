#include "task/stop_observer.h"

#include <algorithm>
#include <utility>

#include "platform/app/application.h"

namespace gtquery {

TStopObserver::TStopObserver(const std::atomic<bool>& stopped, LogLine log, std::function<void()> deliverMessages,
                             const std::atomic<int>* requests)
    : stopped_(stopped), requests_(requests), log_(std::move(log)), deliverMessages_(std::move(deliverMessages)) {
    if (!deliverMessages_) deliverMessages_ = [] { Application().ProcessMessages(); };
}

void TStopObserver::Deliver() {
    if (std::this_thread::get_id() == owner_) deliverMessages_();
}

int TStopObserver::Seen() {
    const int requested = requests_ ? requests_->load() : 0;
    seen_ = std::max({seen_, requested, stopped_ ? 1 : 0});
    return seen_;
}

void TStopObserver::Say(const std::string& text) {
    if (log_) log_(0, text);
}

bool TStopObserver::StopSeen() const {
    MutexLock lock(lock_);
    return seen_ > 0;
}

bool TStopObserver::EndedAPass() const {
    MutexLock lock(lock_);
    return importEnded_ || closingEnded_;
}

bool TStopObserver::ContinuePass() {
    Deliver();
    MutexLock lock(lock_);
    if (Seen() == 0) return true;
    if (!importEnded_) Say(kStopEndsImportLine);
    importEnded_ = true;
    return false;
}

bool TStopObserver::ContinueClosing() {
    Deliver();
    MutexLock lock(lock_);
    const int stops = Seen();
    if (stops == 0) return true;
    if (closingEnded_) return false;
    if (failedWhileStopping_) {
        closingEnded_ = true;
        Say(kStopAfterFailureLine);
        return false;
    }
    // A second stop, or the first one during the settlement: nothing more is handed over.
    if (stops >= 2 || (settling_ && stops > stopsAtSettlement_)) {
        closingEnded_ = true;
        Say(kStopEndsSettlementLine);
        return false;
    }
    if (!importEnded_ && !told_) Say(kStopClosesPassLine);
    told_ = true;
    return true;
}

void TStopObserver::SettlementBegins() {
    Deliver();
    MutexLock lock(lock_);
    settling_ = true;
    stopsAtSettlement_ = Seen();
}

void TStopObserver::ClosingCallFailed() {
    Deliver();
    MutexLock lock(lock_);
    if (Seen() > 0) failedWhileStopping_ = true;
}

void TStopObserver::AccountDone(const std::string&, bool failed) {
    if (!failed) return;
    Deliver();
    MutexLock lock(lock_);
    // The call that was running when the stop came failed: the pass's remaining calls would wait as long.
    if (Seen() > 0) failedWhileStopping_ = true;
}

}  // namespace gtquery
