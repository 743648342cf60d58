#pragma once
// What the window system's shared part (kxwin.cpp) gives its per-system parts (posix/, win32/); not
// for use outside src/platform/window. Outside the exported gtquery::win namespace on purpose.
#include <exception>

namespace gtquery::win_internal {

// Hands the failure of a posted message's handler to the failure handler set with SetFailureHandler,
// or writes it to standard error when none is set.
void ReportFailure(std::exception_ptr failure);

}  // namespace gtquery::win_internal
