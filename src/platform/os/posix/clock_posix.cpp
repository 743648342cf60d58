#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/convert.h"
#include "platform/os/os.h"

namespace gtquery::os {

uint32_t TickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint64_t CurrentThreadId() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

double NowLocal() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The local calendar of the last second asked for, per thread: localtime_r takes a process-wide
    // lock and converts through the zone rules, and a log line or a clock read asks many times a second.
    // Plain values, so that the thread_local needs no destructor.
    struct Second {
        time_t at;
        bool valid;
        int year, month, day, hour, minute, second;
    };
    thread_local Second last{0, false, 0, 0, 0, 0, 0, 0};
    if (!last.valid || last.at != ts.tv_sec) {
        time_t t = ts.tv_sec;
        tm lt{};
        localtime_r(&t, &lt);
        last = {ts.tv_sec,  true,       lt.tm_year + 1900, lt.tm_mon + 1,
                lt.tm_mday, lt.tm_hour, lt.tm_min,         lt.tm_sec > 59 ? 59 : lt.tm_sec};
    }
    return EncodeDate(last.year, last.month, last.day) +
           EncodeTime(last.hour, last.minute, last.second, int(ts.tv_nsec / 1000000));
}

}  // namespace gtquery::os
