#pragma once
// What the scan loop tells the operators' record of each pass, beside the observer calls the
// synchronisation makes, and the middleware calls its thread makes (the loop makes the record its
// thread's call listener for as long as it runs).
#include <cstdint>
#include <string>
#include <vector>

#include "common/call_watch.h"
#include "counter/pass_observer.h"

namespace gtquery {

class IPassReport : public IPassObserver, public ICallListener {
public:
    // A pass with this number starts (its start line is sent).
    virtual void PassBegun(int32_t passNo) = 0;
    // A stop left some of the running pass's work undone (told before PassEnded): the pass is
    // "stopped", not failed, unless something in it failed.
    virtual void PassStopped() {}
    // The pass's own lines are sent: writes its summary and answers the failures the host must be
    // told of with code 6 (a failed synchronisation, liquidation or settlement run), empty for a good pass.
    virtual std::vector<std::string> PassEnded() = 0;
    void CallStarted(const std::string& /*service*/) override {}
    void CallEnded() override {}
};

}  // namespace gtquery
