#pragma once
// A whole installation on one machine: a simulated world (counter, middleware, trading database) and
// gtquery-host running the task library against it, with read access to both databases.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/build_paths.h"
#include "fixtures/linux_side.h"
#include "fixtures/sqlite_file.h"
#include "fixtures/trade_database.h"
#include "fixtures/wait.h"
#include "fixtures/world_fixture.h"
#include "platform/child_process.h"
#include "platform/os/os.h"

namespace gtquery::e2e {

using Row = std::vector<std::string>;

// The world's databases, read and arranged beside the running world (trade.db is in WAL mode, or the
// world's PostgreSQL cluster; counter.db is always a file).
using Db = testing::TradeDatabase;

// Every row of a query as a set (the mirror tables are compared regardless of their order).
inline std::set<Row> Set(Db& db, const std::string& sql) {
    auto rows = db.Rows(sql);
    return {rows.begin(), rows.end()};
}

// The host prints its notifications in its locale's character set: UTF-8 on Unix, where it runs
// under C.UTF-8; on Windows the console code page, which it shares with this process — 936 (GBK)
// under the zh_CN locale of the test run, as on the production host.
inline std::string HostTextToGbk(const std::string& text) {
#ifdef _WIN32
    const std::string probe = "开始查询柜台数据";
    const std::string local = os::GbkToLocale(probe);
    if (local == probe) return text;
    if (local == os::GbkToUtf8(probe)) return os::Utf8ToGbk(text);
    throw std::runtime_error("the console code page is neither 936 nor UTF-8: run under LC_ALL=zh_CN.UTF-8");
#else
    return os::Utf8ToGbk(text);
#endif
}

// A fixed world (seed and business date) so that every run sees the same counter; the business date
// is a Monday, so the previous trading day lies across a weekend.
inline std::vector<std::string> DefaultInitArgs() {
    return {"--seed", "20240108", "--date", "20240108", "--interval", "0"};
}

class E2eWorld {
public:
    explicit E2eWorld(std::vector<std::string> initArgs = DefaultInitArgs()) : world_(std::move(initArgs)) {
        world_.ApplyEnvironment();
#ifndef _WIN32
        // Host lines come out in the locale's character set: UTF-8 here. (On Windows the locale
        // decides the code page of every process of the run: it stays the run's own.)
        os::SetEnv("LANG", "C.UTF-8");
        os::SetEnv("LC_ALL", "C.UTF-8");
#endif
    }
    ~E2eWorld() {
        if (host_ && host_->Running()) {
            host_->Kill();
            host_->Wait(-1);
        }
        host_.reset();
    }

    testing::WorldFixture& World() { return world_; }
    Db TradeDb() const { return Db(world_.TradeDbPath()); }
    Db CounterDb() const { return Db(world_.CounterDbPath()); }

    // A task setting in TSYSCONFIGURE (task 1), replacing any stored value.
    void SetTaskSetting(const std::string& section, const std::string& key, const std::string& value) {
        Db db = TradeDb();
        db.Exec(
            "DELETE FROM TSYSCONFIGURE WHERE VC_CLASS_NAME = 'NewTran_INI' AND VC_TAB_CAPTION = '1' AND "
            "UPPER(VC_GROUP_CAPTION) = UPPER('" +
            section + "') AND UPPER(VC_VALUE_NAME) = UPPER('" + key + "')");
        db.Exec(
            "INSERT INTO TSYSCONFIGURE(L_OPERATOR_NO, C_TYPE, VC_TAB_CAPTION, VC_CLASS_NAME, VC_GROUP_CAPTION, "
            "VC_VALUE_NAME, VC_VALUE) VALUES(-99, '4', '1', 'NewTran_INI', '" +
            section + "', '" + key + "', '" + value + "')");
    }

    std::vector<std::string> HostArgv(const std::vector<std::string>& extra) const {
        // The build's paths are Linux ones; a Windows program is given their drive-Z: form.
        std::vector<std::string> argv{testing::LocalPathOf(testing::ProgramPath("gtquery-host")),
                                      "--library",
                                      testing::LocalPathOf(testing::LibraryPath("gtquery")),
                                      "--home",
                                      world_.Folder(),
                                      "--task-no",
                                      "1",
                                      "--connection-string",
                                      world_.ConnectionString()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }

    // Starts gtquery-host against the world; its output file is emptied first.
    void StartHost(const std::vector<std::string>& extra = {}) {
        host_.reset();
        ASSERT_TRUE(os::WriteFile(OutputFile(), "")) << "cannot empty " << OutputFile() << " (held open elsewhere?)";
        std::string error;
        host_ = os::ChildProcess::Start(HostArgv(extra), OutputFile(), &error);
        ASSERT_NE(host_, nullptr) << error;
    }
    // The same with its standard input a pipe that SendLine writes.
    void StartHostWithInput(const std::vector<std::string>& extra = {}) {
        host_.reset();
        ASSERT_TRUE(os::WriteFile(OutputFile(), "")) << "cannot empty " << OutputFile() << " (held open elsewhere?)";
        std::string error;
        host_ = os::ChildProcess::Start(HostArgv(extra), os::ChildProcess::Options{OutputFile(), true}, &error);
        ASSERT_NE(host_, nullptr) << error;
    }
    bool SendLine(const std::string& line) { return host_ && host_->WriteInput(line + "\n"); }

    // Runs the host for `passes` passes to its end; the exit status (-1 when it did not end in time).
    int RunHost(int passes, const std::vector<std::string>& extra = {}) {
        auto args = extra;
        args.insert(args.end(), {"--stop-after-passes", std::to_string(passes)});
        StartHost(args);
        if (!host_) return -1;
        return WaitHost();
    }
    int WaitHost(int timeoutMs = 300000) {
        auto rc = host_->Wait(timeoutMs);
        return rc.value_or(-1);
    }
    os::ChildProcess& Host() { return *host_; }

    std::string OutputFile() const { return world_.Path("host.out"); }
    // Everything the host printed (stdout and stderr), in its locale's character set.
    std::string Output() const { return os::ReadFile(OutputFile()).value_or(""); }
    // The host's notification lines ("[info] ...", "[error] ..."), in order, as GBK texts so that they
    // compare with the sources' literals; the call-trace lines on stderr are left out.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(Output());
        for (std::string l; std::getline(in, l);)
            if (l.rfind("[info] ", 0) == 0 || l.rfind("[error] ", 0) == 0 || l.rfind("[notify", 0) == 0)
                lines.push_back(HostTextToGbk(l.size() && l.back() == '\r' ? l.substr(0, l.size() - 1) : l));
        return lines;
    }
    bool WaitForLine(const std::string& gbk, int timeoutMs = 120000) const {
        return testing::WaitUntil(
            [&] {
                for (const auto& l : Lines())
                    if (l == gbk) return true;
                return false;
            },
            std::chrono::milliseconds(timeoutMs));
    }

    // The task log of the run (GBK), all files of Logs/GTQuery.
    std::string TaskLog() const {
        std::error_code ec;
        std::string all;
        // The file names are Chinese: listed as UTF-8 (whatever the platform's narrow form), opened
        // by their GBK names through the OS layer.
        const std::string folder = world_.Path("Logs") + os::kPathDelim + "GTQuery";
        for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
            const auto utf8 = e.path().u8string();
            all += os::ReadFile(os::Utf8ToGbk(std::string(utf8.begin(), utf8.end()))).value_or("");
        }
        return all;
    }
    // How often the middleware served `service` (one line of tradesim.log per call).
    int ServiceCalls(const std::string& service) const {
        int n = 0;
        std::istringstream in(world_.ServerLog());
        for (std::string l; std::getline(in, l);)
            if (l.find("] " + service + " request ") != std::string::npos) ++n;
        return n;
    }

private:
    testing::WorldFixture world_;
    std::unique_ptr<os::ChildProcess> host_;
};

// "[info] " + text, the form of an information line.
inline std::string Info(const std::string& gbk) { return "[info] " + gbk; }

}  // namespace gtquery::e2e
