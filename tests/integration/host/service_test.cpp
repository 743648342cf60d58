// gtquery-host run as a service: the service manager's notification socket (a fake written from
// systemd's sd_notify protocol: one datagram of "KEY=value" lines per notification), and what
// --status makes of a record whose writer is gone.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host_world.h"

namespace gtquery::test {
namespace {

// A Unix datagram socket bound to a file or an abstract name, as the service manager holds it; a
// thread of its own reads every datagram as it comes, as the manager does.
class FakeNotifySocket {
public:
    explicit FakeNotifySocket(bool abstract) {
        static int serial = 0;
        const std::string name = "gtq_notify_" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
        path_ = abstract ? "@" + name : (std::filesystem::temp_directory_path() / name).string();
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, path_.data(), path_.size());
        if (abstract) a.sun_path[0] = '\0';
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + path_.size() + (abstract ? 0 : 1));
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), length) == 0;
        if (bound_) reader_ = std::thread([this] { Read(); });
    }
    ~FakeNotifySocket() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) ::close(fd_);
        if (path_[0] == '/') ::unlink(path_.c_str());
    }
    bool Bound() const { return bound_; }
    const std::string& Address() const { return path_; }
    std::vector<std::string> Received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    // How many datagrams so far hold `assignment` as a line of their own.
    int Count(const std::string& assignment) const {
        int n = 0;
        for (const auto& d : Received()) n += ("\n" + d + "\n").find("\n" + assignment + "\n") != std::string::npos;
        return n;
    }
    bool WaitFor(const std::string& assignment, int times = 1) const {
        return testing::WaitUntil([&] { return Count(assignment) >= times; });
    }

private:
    void Read() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1) continue;
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n < 0) continue;
            std::lock_guard lock(mutex_);
            received_.emplace_back(buf, size_t(n));
        }
    }
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    std::thread reader_;
};

std::string Joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& d : v) s += "[" + d + "] ";
    return s;
}

// The environment of one test, put back at its end.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const std::string& value) : name_(name), old_(os::GetEnv(name)) {
        os::SetEnv(name, value);
    }
    ~ScopedEnv() {
        if (old_)
            os::SetEnv(name_, *old_);
        else
            os::UnsetEnv(name_);
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

class HostServiceManager : public ::testing::TestWithParam<bool> {};

TEST_P(HostServiceManager, HearsReadyWhileAliveAndStopping) {
    FakeNotifySocket manager(GetParam());
    ASSERT_TRUE(manager.Bound()) << manager.Address();
    ScopedEnv socket("NOTIFY_SOCKET", manager.Address());
    ScopedEnv watchdog("WATCHDOG_USEC", "200000");  // WATCHDOG=1 every 100 ms
    HostWorld w;
    w.SetInterval("120");
    w.StartWithInput();
    ASSERT_TRUE(manager.WaitFor("READY=1")) << Joined(manager.Received()) << w.HostOutput();
    ASSERT_TRUE(manager.WaitFor("WATCHDOG=1", 2)) << Joined(manager.Received());
    ASSERT_TRUE(w.WaitForOutput(U("[info] 第1次查询柜台数据结束"))) << w.Output();
    ASSERT_TRUE(w.SendLine("stop"));
    auto rc = w.Host().Wait(30000);
    ASSERT_TRUE(rc.has_value()) << w.Output();
    EXPECT_EQ(*rc, 0);
    ASSERT_TRUE(manager.WaitFor("STOPPING=1")) << Joined(manager.Received());
    const auto seen = manager.Received();
    EXPECT_EQ(seen.front().rfind("READY=1\n", 0), 0u) << "READY=1 comes first: " << Joined(seen);
    // Said once, however the stop came about (the request, then the end of the run).
    EXPECT_EQ(manager.Count("STOPPING=1"), 1) << Joined(seen);
}

INSTANTIATE_TEST_SUITE_P(Addresses, HostServiceManager, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Abstract" : "Path"); });

TEST(HostServiceManagerWatchdog, AWatchdogMeantForAnotherProcessIsNotAnswered) {
    FakeNotifySocket manager(false);
    ASSERT_TRUE(manager.Bound());
    ScopedEnv socket("NOTIFY_SOCKET", manager.Address());
    ScopedEnv watchdog("WATCHDOG_USEC", "2000");                // every millisecond, were it ours
    ScopedEnv pid("WATCHDOG_PID", std::to_string(::getpid()));  // this test, not the host
    HostWorld w;
    w.SetInterval("120");
    w.StartWithInput();
    ASSERT_TRUE(w.WaitForOutput(U("[info] 第1次查询柜台数据结束"))) << w.Output();
    ASSERT_TRUE(w.SendLine("stop"));
    ASSERT_TRUE(w.Host().Wait(30000).has_value());
    ASSERT_TRUE(manager.WaitFor("STOPPING=1")) << Joined(manager.Received());
    const auto seen = manager.Received();
    ASSERT_EQ(seen.size(), 2u) << Joined(seen);
    EXPECT_EQ(seen[0].rfind("READY=1\n", 0), 0u) << Joined(seen);
    EXPECT_EQ(seen[1].rfind("STOPPING=1\n", 0), 0u) << Joined(seen);
}

// ---- --status and a record whose writer is gone

std::string StatusFolder(const HostWorld& w) { return w.Home() + "Logs/GTQuery/"; }

// A record as the task writes it (the README's fields), with the writer and state given.
std::string Record(const std::string& state, uint32_t pid, const std::string& host) {
    return "{\"version\": \"1.0.0\", \"task\": 1, \"state\": \"" + state +
           "\", \"message\": \"\", \"writer\": {\"pid\": " + std::to_string(pid) + ", \"host\": \"" + host +
           "\"}, \"updated\": \"2024-01-08T01:30:00Z\", \"updatedMs\": 1704677400000, \"passNo\": 2, "
           "\"progress\": {\"running\": true, \"phase\": \"settlement\", \"accountsDone\": 21, \"accountsTotal\": 21, "
           "\"settlementDone\": 3, \"settlementTotal\": 7, \"waitingFor\": \"svc_SettleMgt\", "
           "\"waitingSince\": \"2024-01-08T01:29:00Z\", \"waitingSinceMs\": 1704677340000}, \"lastPass\": null, "
           "\"totals\": {\"passes\": 1, \"failedPasses\": 0, \"settlementsFailed\": 0}}\n";
}

int Status(const HostWorld& w, std::string& out) {
    return os::RunProcess({testing::ProgramPath("gtquery-host"), "--status", w.Home()}, &out, 30000);
}

TEST(HostStatus, ARecordWhoseWriterEndedWithoutSayingSoIsDead) {
    HostWorld w;
    ASSERT_TRUE(os::ForceDirectories(StatusFolder(w)));
    const std::string path = StatusFolder(w) + "status-1.json";
    const uint32_t gone = 4294967;  // above every pid the system gives
    struct Case {
        std::string state;
        uint32_t pid;
        std::string host;
        int exit;
        const char* shows;
    };
    const Case cases[] = {
        {"running", gone, os::HostName(), 3, "state: dead - process 4294967 ended while the record said running"},
        {"standby", gone, os::HostName(), 3, "state: dead"},
        {"stopping", gone, os::HostName(), 3, "state: dead"},
        // The writer runs (this test stands in for it): the record is as it says.
        {"running", uint32_t(::getpid()), os::HostName(), 2, "state: running"},
        // Another machine's writer cannot be looked at from here.
        {"running", gone, "another-machine", 2, "state: running"},
        // A loop that ended said so itself.
        {"stopped", gone, os::HostName(), 2, "state: stopped"},
        {"failed", gone, os::HostName(), 1, "state: failed"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(os::WriteFile(path, Record(c.state, c.pid, c.host)));
        std::string out;
        EXPECT_EQ(Status(w, out), c.exit) << c.state << " " << c.host << "\n" << out;
        EXPECT_NE(out.find(c.shows), std::string::npos) << out;
        EXPECT_NE(out.find("settlement records 3 of 7"), std::string::npos) << out;
        EXPECT_NE(out.find("waiting for: svc_SettleMgt since 2024-01-08T01:29:00Z"), std::string::npos) << out;
    }
}

TEST(HostStatus, AKilledHostIsDeadAndItsTemporaryFilesGoAtTheNextStart) {
    HostWorld w;
    w.SetInterval("120");
    w.Start();
    ASSERT_TRUE(w.WaitForOutput(U("[info] 第1次查询柜台数据结束"))) << w.Output();
    std::string out;
    ASSERT_TRUE(testing::WaitUntil([&] { return Status(w, out) == 1 && out.find("state: idle") != std::string::npos; }))
        << out;
    EXPECT_NE(out.find("written by: process " + std::to_string(w.Host().Pid())), std::string::npos) << out;
    w.Host().Kill();
    ASSERT_TRUE(w.Host().Wait(30000).has_value());
    EXPECT_EQ(Status(w, out), 3) << out;
    EXPECT_NE(out.find("state: dead - process " + std::to_string(w.Host().Pid()) + " ended while the record said idle"),
              std::string::npos)
        << out;

    // What a writer killed in the middle of a replacement leaves.
    const std::string leftovers[] = {StatusFolder(w) + "status-1.json.tmp" + std::to_string(w.Host().Pid()),
                                     StatusFolder(w) + "gtquery-1.prom.tmp" + std::to_string(w.Host().Pid())};
    for (const auto& f : leftovers) ASSERT_TRUE(os::WriteFile(f, "half a record"));
    w.Start();  // its lines follow the first run's in the same output file
    const std::string passEnd = U("[info] 第1次查询柜台数据结束");
    ASSERT_TRUE(testing::WaitUntil([&] {
        const std::string out = w.Output();
        const size_t first = out.find(passEnd);
        return first != std::string::npos && out.find(passEnd, first + 1) != std::string::npos;
    })) << w.Output();
    for (const auto& f : leftovers) EXPECT_FALSE(os::FileExists(f)) << f;
    // Alive again: its last pass failed (no middleware here), once the record holds that pass.
    EXPECT_TRUE(testing::WaitUntil([&] { return Status(w, out) == 1; })) << out;
    EXPECT_EQ(out.find("dead"), std::string::npos) << out;
    w.Host().Terminate();
    ASSERT_TRUE(w.Host().Wait(30000).has_value());
    const std::string metrics = os::ReadFile(StatusFolder(w) + "gtquery-1.prom").value_or("");
    EXPECT_NE(metrics.find("gtquery_up{task=\"1\"} 0\n"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("gtquery_state{task=\"1\",state=\"stopped\"} 1\n"), std::string::npos) << metrics;
}

}  // namespace
}  // namespace gtquery::test
