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

int TStopObserver::Poll() {
    deliverMessages_();
    const int requested = requests_ ? requests_->load() : 0;
    seen_ = std::max({seen_, requested, stopped_ ? 1 : 0});
    return seen_;
}

void TStopObserver::Say(const std::string& text) {
    if (log_) log_(0, text);
}

bool TStopObserver::ContinuePass() {
    if (Poll() == 0) return true;
    if (!importEnded_) Say(kStopEndsImportLine);
    importEnded_ = true;
    return false;
}

bool TStopObserver::ContinueClosing() {
    const int stops = Poll();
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
    settling_ = true;
    stopsAtSettlement_ = Poll();
}

void TStopObserver::ClosingCallFailed() {
    if (Poll() > 0) failedWhileStopping_ = true;
}

void TStopObserver::AccountDone(const std::string&, bool failed) {
    // The call that was running when the stop came failed: the pass's remaining calls would wait as long.
    if (failed && Poll() > 0) failedWhileStopping_ = true;
}

}  // namespace gtquery
