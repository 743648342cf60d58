#pragma once
// A pass's view of the lease: asked before every call of the pass (the import's requests and rows,
// the liquidation, each settlement record), it renews the lease at most every third of its length and
// ends the pass once the lease is lost; from then on the pass sends nothing more, even should the lease
// come back before the pass has ended.
#include <functional>
#include <string>

#include "counter/pass_observer.h"

namespace gtquery {

class ITaskLease;

class TLeaseObserver final : public IPassObserver {
public:
    // `lease` may be null (no lease: the pass always goes on). `log` hears the one line of a loss,
    // `lost` (may be empty) is called once with it.
    TLeaseObserver(ITaskLease* lease, std::function<void(int, const std::string&)> log,
                   std::function<void()> lost = {});

    bool ContinuePass() override { return Ask(); }
    bool ContinueClosing() override { return Ask(); }
    bool Lost() const { return lost_; }

private:
    bool Ask();

    ITaskLease* lease_;
    std::function<void(int, const std::string&)> log_;
    std::function<void()> onLost_;
    bool lost_ = false;
};

}  // namespace gtquery
