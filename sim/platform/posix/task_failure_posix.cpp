#include "platform/task_failure.h"

#include "common/failure.h"

namespace gtquery::os {

std::optional<std::string> CallTaskExport(const std::function<void()>& exportCall) {
    try {
        exportCall();
    } catch (...) {
        return FailureMessage(std::current_exception());
    }
    return std::nullopt;
}

}  // namespace gtquery::os
