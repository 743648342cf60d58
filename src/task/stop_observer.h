#pragma once
// Ends a running pass when the host asks the task to stop: between two accounts and between two
// pages of a counter query the loop thread's pending window messages are delivered (the host's stop
// message arrives there when the loop runs on the task window's thread), and once Stopped is set the
// pass is told to end after the account it is on.
#include <atomic>
#include <functional>
#include <string>

#include "counter/pass_observer.h"

namespace gtquery {

class TStopObserver final : public IPassObserver {
public:
    using LogLine = std::function<void(int level, const std::string& text)>;
    // `deliverMessages` handles the calling thread's pending messages; empty: the application's
    // ProcessMessages. `log` may be empty.
    TStopObserver(const std::atomic<bool>& stopped, LogLine log, std::function<void()> deliverMessages = {});

    bool ContinuePass() override;
    // True once a pass was told to end.
    bool EndedAPass() const { return ended_; }

private:
    const std::atomic<bool>& stopped_;
    LogLine log_;
    std::function<void()> deliverMessages_;
    bool ended_ = false;
};

}  // namespace gtquery
