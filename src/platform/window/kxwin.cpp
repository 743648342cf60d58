// The window system's parts that are the same on every system: the failure handler.
#include "platform/window/kxwin.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/window/kxwin_internal.h"

namespace gtquery::win {

namespace {

struct FailureHandlerSlot {
    std::mutex lock;
    std::shared_ptr<FailureHandler> handler;
};

// Lives until the process ends: a message loop may still report a failure while static objects are
// being destroyed.
FailureHandlerSlot& TheSlot() {
    static FailureHandlerSlot* slot = new FailureHandlerSlot;
    return *slot;
}

}  // namespace

void SetFailureHandler(FailureHandler handler) {
    auto shared = handler ? std::make_shared<FailureHandler>(std::move(handler)) : nullptr;
    FailureHandlerSlot& s = TheSlot();
    std::lock_guard<std::mutex> g(s.lock);
    s.handler = std::move(shared);
}

}  // namespace gtquery::win

namespace gtquery::win_internal {

void ReportFailure(std::exception_ptr failure) {
    std::shared_ptr<win::FailureHandler> handler;
    {
        auto& s = win::TheSlot();
        std::lock_guard<std::mutex> g(s.lock);
        handler = s.handler;
    }
    if (handler && *handler) {
        (*handler)(failure);
        return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "unknown failure in a message handler\n");
    }
}

}  // namespace gtquery::win_internal
