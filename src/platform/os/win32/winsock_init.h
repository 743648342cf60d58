#pragma once
namespace gtquery::os::win32 {
// Starts Winsock once per process (the first caller does it); true when it is usable.
bool EnsureWinsock();
}  // namespace gtquery::os::win32
