#pragma once
// A pass's view of the lease: asked between two accounts and two pages, it renews the lease at most
// every third of its length and ends the pass once the lease is lost; from then on the pass stores
// nothing more, even should the lease come back before the pass has ended.
#include <functional>
#include <string>

#include "counter/pass_observer.h"

namespace gtquery {

class ITaskLease;

class TLeaseObserver final : public IPassObserver {
public:
    // `lease` may be null (no lease: the pass always goes on). `log` hears the one line of a loss.
    TLeaseObserver(ITaskLease* lease, std::function<void(int, const std::string&)> log);

    bool ContinuePass() override;
    bool Lost() const { return lost_; }

private:
    ITaskLease* lease_;
    std::function<void(int, const std::string&)> log_;
    bool lost_ = false;
};

}  // namespace gtquery
