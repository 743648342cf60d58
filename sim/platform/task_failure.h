#pragma once
// A host's side of a failure the task library raises from one of its exports: on Windows the
// structured exception kTaskFailureException (gtquery/task_host.h), elsewhere a C++ exception.
#include <functional>
#include <optional>
#include <string>

namespace gtquery::os {

// Calls `exportCall` (which only calls the export: on Windows what it holds is not unwound when the
// failure arrives) and answers the failure's text, or nothing when the call returned.
std::optional<std::string> CallTaskExport(const std::function<void()>& exportCall);

}  // namespace gtquery::os
