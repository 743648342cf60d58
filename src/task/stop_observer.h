#pragma once
// How a stop request closes a running pass instead of cutting it: the import ends before its next
// counter request or row (the thread's pending window messages are delivered at every such point, so
// the host's stop message arrives there when the loop runs on the task window's thread), the
// liquidation and the settlement of what was imported still run, and the settlement ends after the
// record it is on when a second stop arrives or the first arrives while it runs. Once a stop was
// requested, the first call that fails (or times out) ends the pass's remaining steps.
#include <atomic>
#include <functional>
#include <string>

#include "counter/pass_observer.h"

namespace gtquery {

class TStopObserver final : public IPassObserver {
public:
    using LogLine = std::function<void(int level, const std::string& text)>;
    // `deliverMessages` handles the calling thread's pending messages; empty: the application's
    // ProcessMessages. `log` may be empty. `requests` (may be null) counts the stop requests; without it
    // a set `stopped` counts as one.
    TStopObserver(const std::atomic<bool>& stopped, LogLine log, std::function<void()> deliverMessages = {},
                  const std::atomic<int>* requests = nullptr);

    bool ContinuePass() override;
    bool ContinueClosing() override;
    void SettlementBegins() override;
    void ClosingCallFailed() override;
    void AccountDone(const std::string& capitalAccount, bool failed) override;

    // True once a stop was seen during the pass.
    bool StopSeen() const { return seen_ > 0; }
    // True once a stop left some of the pass's work undone (the import ended early, the closing ended).
    bool EndedAPass() const { return importEnded_ || closingEnded_; }

private:
    // Delivers pending messages and answers the stop requests seen so far.
    int Poll();
    void Say(const std::string& text);

    const std::atomic<bool>& stopped_;
    const std::atomic<int>* requests_;
    LogLine log_;
    std::function<void()> deliverMessages_;
    int seen_ = 0;
    int stopsAtSettlement_ = 0;
    bool settling_ = false;
    bool importEnded_ = false;
    bool closingEnded_ = false;
    bool failedWhileStopping_ = false;
    bool told_ = false;  // the stop that came after the import was logged
};

// The task log's lines of a stop.
inline constexpr const char* kStopEndsImportLine =
    "收到停止请求：柜台数据导入在当前调用后结束，已导入的流水照常清算和交收后停止";
inline constexpr const char* kStopClosesPassLine = "收到停止请求：本次扫描清算和交收后停止";
inline constexpr const char* kStopEndsSettlementLine = "收到停止请求：交收在当前记录后结束，其余记录下次交收";
inline constexpr const char* kStopAfterFailureLine = "停止过程中调用失败，本次扫描的其余步骤不再进行";

}  // namespace gtquery
