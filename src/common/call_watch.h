#pragma once
// Who hears of the middleware calls a thread makes, so that the operators' record can say which
// service a pass waits for and since when. One listener per thread, set for a scope by whoever runs
// the work (the scan loop); a call made on a thread without one reports to nobody.
#include <string>

namespace gtquery {

class ICallListener {
public:
    virtual ~ICallListener() = default;
    // A call to `service` is about to be sent; CallEnded follows when its answer (or failure) is in.
    virtual void CallStarted(const std::string& service) = 0;
    virtual void CallEnded() = 0;
};

// Makes `listener` (may be null: none) the calling thread's for its lifetime; the one before it is
// put back at the end.
class CallListenerScope {
public:
    explicit CallListenerScope(ICallListener* listener);
    ~CallListenerScope();
    CallListenerScope(const CallListenerScope&) = delete;
    CallListenerScope& operator=(const CallListenerScope&) = delete;

private:
    ICallListener* previous_;
};

// The calling thread's listener (null: none), for work that makes its calls on other threads: a
// listener handed on so hears calls of several threads at once.
ICallListener* CurrentCallListener();

// Placed around one middleware call: tells the thread's listener, if any, that it waits for `service`
// until this object goes. A listener that fails is not the call's failure.
class OutstandingCall {
public:
    explicit OutstandingCall(const std::string& service);
    ~OutstandingCall();
    OutstandingCall(const OutstandingCall&) = delete;
    OutstandingCall& operator=(const OutstandingCall&) = delete;

private:
    ICallListener* listener_;
};

}  // namespace gtquery
