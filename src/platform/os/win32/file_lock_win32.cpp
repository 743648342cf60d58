#include "platform/os/win32/windows_api.h"

#include "platform/os/file_lock.h"
#include "platform/os/os.h"
#include "platform/os/win32/win32_text.h"

namespace gtquery::os {

namespace {

// The locked byte lies far beyond the file's text, so that a refused instance can still read the
// holder's id: LockFileEx keeps other handles out of the locked range only.
constexpr DWORD kLockOffsetHigh = 1;

}  // namespace

// LockFileEx on a handle the process keeps open: Windows releases the lock when the handle closes,
// which it does for a process however it ends.
std::unique_ptr<FileLock> FileLock::TryAcquire(const std::string& path, uint32_t* holderPid, std::string* error) {
    if (holderPid) *holderPid = 0;
    HANDLE h = ::CreateFileW(win32::Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (error) *error = win32::ErrorText(::GetLastError());
        return nullptr;
    }
    OVERLAPPED at{};
    at.Offset = 0;
    at.OffsetHigh = kLockOffsetHigh;
    if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD code = ::GetLastError();
        ::CloseHandle(h);
        if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
            if (holderPid) *holderPid = ParseLockHolder(ReadFile(path).value_or(""));
            if (error) *error = "held";
        } else if (error) {
            *error = win32::ErrorText(code);
        }
        return nullptr;
    }
    char before[32] = {};
    DWORD got = 0;
    uint32_t previous = 0;
    if (::ReadFile(h, before, sizeof before - 1, &got, nullptr) && got > 0)
        previous = ParseLockHolder(std::string(before, got));
    const std::string pid = std::to_string(CurrentProcessId()) + "\r\n";
    DWORD written = 0;
    if (::SetFilePointer(h, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER && ::SetEndOfFile(h)) {
        ::WriteFile(h, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
    }
    return std::unique_ptr<FileLock>(new FileLock(path, reinterpret_cast<std::intptr_t>(h), previous));
}

FileLock::~FileLock() {
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    ::UnlockFileEx(h, 0, 1, 0, &at);
    ::CloseHandle(h);
}

bool FileLockHeldByAnother(const std::string& path, uint32_t* holderPid) {
    if (holderPid) *holderPid = 0;
    HANDLE h =
        ::CreateFileW(win32::Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    bool held = false;
    if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        ::UnlockFileEx(h, 0, 1, 0, &at);
    } else {
        const DWORD code = ::GetLastError();
        held = code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING;
    }
    ::CloseHandle(h);
    if (held && holderPid) *holderPid = ParseLockHolder(ReadFile(path).value_or(""));
    return held;
}

}  // namespace gtquery::os
