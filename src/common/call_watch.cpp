#include "common/call_watch.h"

namespace gtquery {

namespace {
// The thread's listener: each thread runs its own work, so no lock is needed.
thread_local ICallListener* threadListener = nullptr;
}  // namespace

ICallListener* CurrentCallListener() { return threadListener; }

CallListenerScope::CallListenerScope(ICallListener* listener) : previous_(threadListener) { threadListener = listener; }

CallListenerScope::~CallListenerScope() { threadListener = previous_; }

OutstandingCall::OutstandingCall(const std::string& service) : listener_(threadListener) {
    if (!listener_) return;
    try {
        listener_->CallStarted(service);
    } catch (...) {
        listener_ = nullptr;  // it heard no start, so it hears no end
    }
}

OutstandingCall::~OutstandingCall() {
    if (!listener_) return;
    try {
        listener_->CallEnded();
    } catch (...) {
    }
}

}  // namespace gtquery
