/*
 * Thin reads of the system's tick counter, sleep, ids and local time; NowLocal takes one
 * SYSTEMTIME snapshot, so its date and time parts belong together.
 */
#include "platform/os/win32/windows_api.h"

#include "common/convert.h"
#include "platform/os/os.h"

namespace gtquery::os {

uint32_t TickCount() { return ::GetTickCount(); }

void SleepMs(uint32_t ms) { ::Sleep(ms); }

uint64_t CurrentThreadId() { return ::GetCurrentThreadId(); }

uint32_t CurrentProcessId() { return ::GetCurrentProcessId(); }

double NowLocal() {
    SYSTEMTIME t{};
    ::GetLocalTime(&t);
    return EncodeDate(t.wYear, t.wMonth, t.wDay) + EncodeTime(t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
}

}  // namespace gtquery::os
