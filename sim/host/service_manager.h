#pragma once
// The host's side of a service manager that runs it (systemd's Type=notify): READY=1 once the task
// has started, STOPPING=1 when it is told to stop, WATCHDOG=1 while the host's window thread answers.
// Without NOTIFY_SOCKET in the environment nothing is sent and nothing changes.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/window/kxwin.h"

namespace gtquery::host {

class ServiceManagerLink {
public:
    // Reads NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID of the process's environment.
    ServiceManagerLink();
    bool Active() const { return !socket_.empty(); }
    void Ready(const std::string& status);
    // Once, however many stop requests come.
    void Stopping(const std::string& status);
    void Status(const std::string& status);
    void WatchdogAlive();
    // How often to report WATCHDOG=1 (half the manager's watchdog time), when the manager watches
    // this process.
    std::optional<uint32_t> WatchdogIntervalMs() const { return watchdogIntervalMs_; }

private:
    void Send(const std::string& message);
    std::string socket_;
    std::optional<uint32_t> watchdogIntervalMs_;
    std::atomic<bool> stopping_{false};
};

// Reports WATCHDOG=1 at the link's interval for as long as the thread that made it answers a probe
// sent to a window of its own: a host whose window thread hangs (and would never hear a stop request)
// stops reporting and the manager restarts it. Made and destroyed on the window thread; nothing when
// the link has no watchdog.
class WatchdogReporter {
public:
    explicit WatchdogReporter(ServiceManagerLink& link);
    ~WatchdogReporter();
    WatchdogReporter(const WatchdogReporter&) = delete;
    WatchdogReporter& operator=(const WatchdogReporter&) = delete;

private:
    void Run(uint32_t intervalMs);
    ServiceManagerLink& link_;
    std::unique_ptr<win::Window> probe_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

}  // namespace gtquery::host
