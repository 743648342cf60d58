#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "common/convert.h"
#include "platform/os/os.h"

namespace gtquery {
namespace {

// The system clock's whole seconds (std::time may lag it by a tick: some C libraries read a coarser clock).
std::time_t SystemSeconds() { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); }

// The local clock read between two readings of the C library's clock, as seconds of that clock.
struct Reading {
    std::time_t before, local, after;
};

Reading ReadLocalClock() {
    Reading r{};
    r.before = SystemSeconds();
    const double now = os::NowLocal();
    r.after = SystemSeconds();
    int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
    DecodeDate(now, y, m, d);
    DecodeTime(now, h, n, s, ms);
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = n;
    t.tm_sec = s;
    t.tm_isdst = -1;
    r.local = std::mktime(&t);
    return r;
}

// Each reading falls between the two around it, through several changes of second (a value kept
// from an earlier second would fall behind), on the first thread and on another.
void ExpectTheClockFollowsSeconds() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const std::time_t first = SystemSeconds();
    int readings = 0;
    while (SystemSeconds() < first + 2 && std::chrono::steady_clock::now() < deadline) {
        const Reading r = ReadLocalClock();
        ++readings;
        ASSERT_GE(r.local, r.before) << readings;
        ASSERT_LE(r.local, r.after) << readings;
    }
    EXPECT_GE(SystemSeconds(), first + 2);
}

TEST(LocalClock, FollowsTheSystemClockAcrossSecondsOnEveryThread) {
    ExpectTheClockFollowsSeconds();
    std::thread other(ExpectTheClockFollowsSeconds);
    other.join();
}

}  // namespace
}  // namespace gtquery
