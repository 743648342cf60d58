#include "service_manager.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "common/convert.h"
#include "platform/os/os.h"
#include "platform/service_notify.h"

namespace gtquery::host {

namespace {

constexpr win::MessageId kWatchdogProbe = 0x0401;  // answered 1 by the probe window

}  // namespace

ServiceManagerLink::ServiceManagerLink() {
    socket_ = os::GetEnv("NOTIFY_SOCKET").value_or("");
    if (socket_.empty()) return;
    // The watchdog is meant for this process unless WATCHDOG_PID names another (a program it started).
    if (auto pid = os::GetEnv("WATCHDOG_PID"); pid && !pid->empty()) {
        const auto n = TryStrToInt64(*pid);
        if (!n || *n != int64_t(os::CurrentProcessId())) return;
    }
    if (auto usec = os::GetEnv("WATCHDOG_USEC")) {
        const auto n = TryStrToInt64(*usec);
        if (n && *n > 0) watchdogIntervalMs_ = uint32_t(std::max<int64_t>(1, std::min<int64_t>(*n / 2000, 3600000)));
    }
}

void ServiceManagerLink::Send(const std::string& message) {
    if (Active()) os::SendServiceNotification(socket_, message);
}

void ServiceManagerLink::Ready(const std::string& status) { Send("READY=1\nSTATUS=" + status); }

void ServiceManagerLink::Stopping(const std::string& status) {
    if (!stopping_.exchange(true)) Send("STOPPING=1\nSTATUS=" + status);
}

void ServiceManagerLink::Status(const std::string& status) { Send("STATUS=" + status); }

void ServiceManagerLink::WatchdogAlive() { Send("WATCHDOG=1"); }

WatchdogReporter::WatchdogReporter(ServiceManagerLink& link) : link_(link) {
    const auto interval = link.WatchdogIntervalMs();
    if (!link.Active() || !interval) return;
    probe_ = std::make_unique<win::Window>(
        [](win::MessageId msg, win::WParam, win::LParam) { return win::LResult(msg == kWatchdogProbe ? 1 : 0); });
    thread_ = std::thread([this, ms = *interval] { Run(ms); });
}

void WatchdogReporter::Run(uint32_t intervalMs) {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        lock.unlock();
        // Blocks until the window thread handles it: a hung window thread holds the report back.
        const bool answered = win::SendMessage(probe_->Handle(), kWatchdogProbe) == 1;
        if (answered) link_.WatchdogAlive();
        lock.lock();
        if (stop_) break;
        wake_.wait_for(lock, std::chrono::milliseconds(intervalMs), [this] { return stop_; });
    }
    ended_ = true;
}

WatchdogReporter::~WatchdogReporter() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    // The reporter may be waiting for this thread to answer its probe: answer until it has ended.
    while (!ended_) {
        win::ProcessMessages();
        os::SleepMs(1);
    }
    thread_.join();
}

}  // namespace gtquery::host
