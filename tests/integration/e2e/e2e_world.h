#pragma once
// A whole installation on one machine: a simulated world (counter, middleware, trading database) and
// gtquery-host running the task library against it, with read access to both databases.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/world_fixture.h"
#include "platform/os/child_process.h"
#include "platform/os/os.h"

namespace gtquery::e2e {

using Row = std::vector<std::string>;

// A SQLite database opened beside the running world (the world keeps trade.db in WAL mode).
class Db {
public:
    explicit Db(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            std::string error = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw std::runtime_error("cannot open " + path + ": " + error);
        }
        sqlite3_busy_timeout(db_, 10000);
    }
    ~Db() { sqlite3_close(db_); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // Every row of a query, each value as text (NULL as the empty text).
    std::vector<Row> Rows(const std::string& sql) const {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in " + sql);
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(st, sqlite3_finalize);
        std::vector<Row> rows;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            Row row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                row.emplace_back(text ? std::string(text, size_t(sqlite3_column_bytes(st, i))) : std::string());
            }
            rows.push_back(std::move(row));
        }
        if (rc != SQLITE_DONE) throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in " + sql);
        return rows;
    }
    std::set<Row> Set(const std::string& sql) const {
        auto rows = Rows(sql);
        return {rows.begin(), rows.end()};
    }
    std::string Value(const std::string& sql) const {
        auto rows = Rows(sql);
        if (rows.empty() || rows[0].empty()) throw std::runtime_error("no value from " + sql);
        return rows[0][0];
    }
    long Count(const std::string& sql) const { return std::stol(Value(sql)); }
    void Execute(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::string text = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(text + " in " + sql);
        }
    }

private:
    sqlite3* db_ = nullptr;
};

template <class Pred>
bool WaitFor(Pred pred, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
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
        // Host lines come out in the locale's character set: UTF-8 here.
        os::SetEnv("LANG", "C.UTF-8");
        os::SetEnv("LC_ALL", "C.UTF-8");
    }
    ~E2eWorld() {
        if (host_ && host_->Running()) {
            host_->Kill();
            host_->Wait(-1);
        }
        host_.reset();
        input_.close();
    }

    testing::WorldFixture& World() { return world_; }
    Db TradeDb() const { return Db(world_.TradeDbPath()); }
    Db CounterDb() const { return Db(world_.CounterDbPath()); }

    // A task setting in TSYSCONFIGURE (task 1), replacing any stored value.
    void SetTaskSetting(const std::string& section, const std::string& key, const std::string& value) {
        Db db = TradeDb();
        db.Execute("DELETE FROM TSYSCONFIGURE WHERE VC_CLASS_NAME = 'NewTran_INI' AND VC_TAB_CAPTION = '1' AND "
                   "UPPER(VC_GROUP_CAPTION) = UPPER('" + section + "') AND UPPER(VC_VALUE_NAME) = UPPER('" + key + "')");
        db.Execute("INSERT INTO TSYSCONFIGURE(L_OPERATOR_NO, C_TYPE, VC_TAB_CAPTION, VC_CLASS_NAME, VC_GROUP_CAPTION, "
                   "VC_VALUE_NAME, VC_VALUE) VALUES(-99, '4', '1', 'NewTran_INI', '" + section + "', '" + key + "', '" +
                   value + "')");
    }

    std::vector<std::string> HostArgv(const std::vector<std::string>& extra) const {
        std::vector<std::string> argv{testing::WorldFixture::BinDir() + "/gtquery-host",
                                      "--library",
                                      testing::WorldFixture::LibDir() + "/libgtquery.so",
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
        os::WriteFile(OutputFile(), "");
        std::string error;
        host_ = os::ChildProcess::Start(HostArgv(extra), OutputFile(), &error);
        ASSERT_NE(host_, nullptr) << error;
    }
    // The same with its standard input read from a pipe that SendLine writes.
    void StartHostWithInput(const std::vector<std::string>& extra = {}) {
        os::WriteFile(OutputFile(), "");
        const std::string fifo = world_.Path("stdin.fifo");
        std::error_code ec;
        std::filesystem::remove(fifo, ec);
        std::string out;
        ASSERT_EQ(os::RunProcess({"/usr/bin/mkfifo", fifo}, &out, 30000), 0) << out;
        std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" < '" + fifo + "'"};
        auto host = HostArgv(extra);
        argv.insert(argv.end(), host.begin(), host.end());
        std::string error;
        host_ = os::ChildProcess::Start(argv, OutputFile(), &error);
        ASSERT_NE(host_, nullptr) << error;
        input_.open(fifo);   // meets the host's end of the pipe
        ASSERT_TRUE(input_.is_open());
    }
    void SendLine(const std::string& line) {
        input_ << line << "\n";
        input_.flush();
    }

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
    // Everything the host printed (stdout and stderr, UTF-8).
    std::string Output() const { return os::ReadFile(OutputFile()).value_or(""); }
    // The host's notification lines ("[info] ...", "[error] ..."), in order, as GBK texts so that they
    // compare with the sources' literals; the call-trace lines on stderr are left out.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(Output());
        for (std::string l; std::getline(in, l);)
            if (l.rfind("[info] ", 0) == 0 || l.rfind("[error] ", 0) == 0 || l.rfind("[notify", 0) == 0)
                lines.push_back(os::Utf8ToGbk(l));
        return lines;
    }
    bool WaitForLine(const std::string& gbk, int timeoutMs = 120000) const {
        return WaitFor(
            [&] {
                for (const auto& l : Lines())
                    if (l == gbk) return true;
                return false;
            },
            timeoutMs);
    }

    // The task log of the run (GBK), all files of Logs/GTQuery.
    std::string TaskLog() const {
        std::error_code ec;
        std::string all;
        // The file system holds UTF-8 names; the OS layer takes GBK ones.
        for (const auto& e : std::filesystem::directory_iterator(world_.Path("Logs/GTQuery"), ec))
            all += os::ReadFile(os::Utf8ToGbk(e.path().string())).value_or("");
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
    std::ofstream input_;
};

// "[info] " + text, the form of an information line.
inline std::string Info(const std::string& gbk) { return "[info] " + gbk; }

}  // namespace gtquery::e2e
