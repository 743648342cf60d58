#include "host_trace.h"

#include <atomic>

namespace gtquery::host {

namespace {
// Set once from the command line before the task starts; read on the task's threads.
std::atomic<bool>& CallTrace() {
    static std::atomic<bool> on{false};
    return on;
}
}  // namespace

void SetCallTrace(bool on) { CallTrace() = on; }
bool CallTraceOn() { return CallTrace(); }

}  // namespace gtquery::host
