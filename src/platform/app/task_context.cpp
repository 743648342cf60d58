/*
 * Keeps one task number and one connection string for the whole library, both guarded by a single
 * mutex.
 */
#include "platform/app/task_context.h"

#include <mutex>

namespace gtquery {

namespace {
struct Remembered {
    std::mutex lock;
    int32_t taskNo = 0;
    std::string connectionString;
};
Remembered& State() {
    static Remembered r;
    return r;
}
}  // namespace

void RememberTaskNumber(int32_t taskNo) {
    std::lock_guard<std::mutex> g(State().lock);
    State().taskNo = taskNo;
}

int32_t RememberedTaskNumber() {
    std::lock_guard<std::mutex> g(State().lock);
    return State().taskNo;
}

void RememberConnectionString(const std::string& connectionString) {
    std::lock_guard<std::mutex> g(State().lock);
    State().connectionString = connectionString;
}

std::string RememberedConnectionString() {
    std::lock_guard<std::mutex> g(State().lock);
    // The returned copy is made before the guard unlocks, so a concurrent write cannot change the
    // string while it is copied.
    return State().connectionString;
}

}  // namespace gtquery
