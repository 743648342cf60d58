#pragma once
// Helpers of the log tests: a temporary host home adopted as the application's, a clock the test
// moves by hand, and waiting on file contents with a deadline.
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
#include "gtquery/host_application.h"
#include "log/log_clock.h"
#include "platform/app/application.h"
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

class TempHome {
public:
    TempHome() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("gtq_log_" + std::to_string(os::CurrentProcessId()) + "_" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempHome() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // With a trailing native separator; ASCII only, so GBK and UTF-8 spell it alike.
    std::string Folder() const { return path_.string() + kSep; }

private:
    std::filesystem::path path_;
};

class FakeApp final : public IHostApplication {
public:
    explicit FakeApp(std::string exe) : exe_(std::move(exe)) {}
    WindowHandle ApplicationWindow() const override { return 0; }
    WindowHandle MainWindow() const override { return 0; }
    std::string ExeName() const override { return exe_; }
    void ProcessMessages() override {}
    void OwnComponent(std::shared_ptr<void>) override {}

private:
    std::string exe_;
};

// Adopts a host whose executable sits in the given folder; puts the default back at the end.
class AdoptedHost {
public:
    AdoptedHost(const std::string& folder, const std::string& exeName) : app_(folder + exeName) {
        AdoptApplication(&app_);
    }
    ~AdoptedHost() { AdoptApplication(nullptr); }

private:
    FakeApp app_;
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

// Waits until the condition holds; false when the deadline passes first.
inline bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline std::string Content(const std::string& path) { return os::ReadFile(path).value_or(""); }

inline bool WaitForText(const std::string& path, const std::string& text) {
    return WaitFor([&] { return Content(path).find(text) != std::string::npos; });
}

inline std::string ThisThreadId() { return std::to_string(os::CurrentThreadId()); }

}  // namespace gtquery::logtest
