#pragma once
// What the shared and the per-system parts of the OS layer (os/, os/posix/, os/win32/) have in common;
// not for use outside src/platform/os.
#include <mutex>

namespace gtquery::os::detail {

// Held around every read and change of the process environment: the C run time's getenv, setenv and
// putenv are not safe against each other.
std::mutex& EnvironmentLock();

}  // namespace gtquery::os::detail
