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
#include <thread>

#include "common/thread_annotations.h"
#include "counter/pass_observer.h"

namespace gtquery {

// Any thread may ask it (accounts synchronised at once each ask); the pending messages are delivered
// only when the thread that made it asks, the thread whose messages they are.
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
    bool StopSeen() const;
    // True once a stop left some of the pass's work undone (the import ended early, the closing ended).
    bool EndedAPass() const;

private:
    // Delivers the pending messages when called on the owner's thread, outside the lock: a handler may
    // run a modal loop, and the other threads' questions must not wait for it.
    void Deliver();
    // The stop requests seen so far.
    int Seen() REQUIRES(lock_);
    void Say(const std::string& text);

    // Constant after construction.
    const std::atomic<bool>& stopped_;
    const std::atomic<int>* requests_;
    LogLine log_;
    std::function<void()> deliverMessages_;
    const std::thread::id owner_ = std::this_thread::get_id();

    mutable Mutex lock_;
    int seen_ GUARDED_BY(lock_) = 0;
    int stopsAtSettlement_ GUARDED_BY(lock_) = 0;
    bool settling_ GUARDED_BY(lock_) = false;
    bool importEnded_ GUARDED_BY(lock_) = false;
    bool closingEnded_ GUARDED_BY(lock_) = false;
    bool failedWhileStopping_ GUARDED_BY(lock_) = false;
    bool told_ GUARDED_BY(lock_) = false;  // the stop that came after the import was logged
};

// The task log's lines of a stop.
inline constexpr const char* kStopEndsImportLine =
    "收到停止请求：柜台数据导入在当前调用后结束，已导入的流水照常清算和交收后停止";
inline constexpr const char* kStopClosesPassLine = "收到停止请求：本次扫描清算和交收后停止";
inline constexpr const char* kStopEndsSettlementLine = "收到停止请求：交收在当前记录后结束，其余记录下次交收";
inline constexpr const char* kStopAfterFailureLine = "停止过程中调用失败，本次扫描的其余步骤不再进行";

}  // namespace gtquery
