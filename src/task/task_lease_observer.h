#pragma once
// A pass's view of the lease: asked before every call of the pass (the import's requests and rows,
// the liquidation, each settlement record), it renews the lease at most every third of its length and
// ends the pass once the lease is lost; from then on the pass sends nothing more, even should the lease
// come back before the pass has ended.
#include <functional>
#include <string>

#include "common/thread_annotations.h"
#include "counter/pass_observer.h"

namespace gtquery {

class ITaskLease;

// Any thread may ask it; the lease hears one question at a time.
class TLeaseObserver final : public IPassObserver {
public:
    // `lease` may be null (no lease: the pass always goes on). `log` hears the one line of a loss,
    // `lost` (may be empty) is called once with it.
    TLeaseObserver(ITaskLease* lease, std::function<void(int, const std::string&)> log,
                   std::function<void()> lost = {});

    bool ContinuePass() override { return Ask(); }
    bool ContinueClosing() override { return Ask(); }
    bool Lost() const;

private:
    bool Ask();

    // Constant after construction.
    ITaskLease* lease_;
    std::function<void(int, const std::string&)> log_;
    std::function<void()> onLost_;

    mutable Mutex lock_;
    bool lost_ GUARDED_BY(lock_) = false;
};

}  // namespace gtquery
