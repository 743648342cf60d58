#pragma once
// Helpers of the log tests: a temporary host home adopted as the application's, a clock the test
// moves by hand, and waiting on file contents with a deadline (the suite's fixtures underneath).
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "common/convert.h"
#include "fixtures/temp_home.h"
#include "fixtures/test_application.h"
#include "fixtures/wait.h"
#include "log/log_clock.h"
#include "platform/os/os.h"

namespace gtquery::logtest {

// The native separator, written out: the default folders must take the platform's own form
// ("Logs\GTQuery\" on Windows, "Logs/GTQuery/" elsewhere).
#ifdef _WIN32
inline constexpr char kSep = '\\';
#else
inline constexpr char kSep = '/';
#endif

// A GBK path of the system as the file system names it: through its Unicode spelling, which
// std::filesystem takes as UTF-8 text on every platform (narrow names would be read in the ANSI
// code page on Windows).
inline std::filesystem::path NativePath(const std::string& gbk) {
    const std::string utf8 = os::GbkToUtf8(gbk);
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

using testing::TempHome;
using testing::WaitUntil;

// Adopts a host whose executable sits in the given folder; puts the default back at the end.
class AdoptedHost {
public:
    AdoptedHost(const std::string& folder, const std::string& exeName) : app_(folder + exeName), adopted_(app_) {}

private:
    testing::TestApplication app_;
    testing::AdoptedApplication adopted_;
};

// Now() answers the queued times in order, repeating the last one; TickCount() what the test set.
class FakeClock final : public LogClock {
public:
    explicit FakeClock(double now, uint32_t tick = 0) : times_{now}, tick_(tick) {}
    double Now() const override {
        std::lock_guard<std::mutex> g(lock_);
        ++nowCalls_;
        double t = times_.front();
        if (times_.size() > 1) times_.pop_front();
        return t;
    }
    uint32_t TickCount() const override { return tick_.load(); }

    void Set(double now) {
        std::lock_guard<std::mutex> g(lock_);
        times_.assign(1, now);
    }
    // The next reading answers `first`, every later one `then`.
    void SetThen(double first, double then) {
        std::lock_guard<std::mutex> g(lock_);
        times_.assign({first, then});
    }
    void SetTick(uint32_t t) { tick_.store(t); }
    void AdvanceTick(uint32_t ms) { tick_.fetch_add(ms); }
    int NowCalls() const {
        std::lock_guard<std::mutex> g(lock_);
        return nowCalls_;
    }

private:
    mutable std::mutex lock_;
    mutable std::deque<double> times_;
    mutable int nowCalls_ = 0;
    std::atomic<uint32_t> tick_;
};

inline double At(int y, int m, int d, int hh, int mm, int ss, int ms) {
    return EncodeDate(y, m, d) + EncodeTime(hh, mm, ss, ms);
}

inline std::string Content(const std::string& path) { return os::ReadFile(path).value_or(""); }

inline bool WaitForText(const std::string& path, const std::string& text) {
    return WaitUntil([&] { return Content(path).find(text) != std::string::npos; });
}

inline std::string ThisThreadId() { return std::to_string(os::CurrentThreadId()); }

}  // namespace gtquery::logtest
