#pragma once
// A host's home for end-to-end tests: a SQLite database with the settings, system-parameter and
// day-state tables, the log threshold file, and gtquery-host started against it.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "localdb/odbc_connection.h"
#include "platform/os/child_process.h"
#include "platform/os/os.h"

namespace gtquery::test {

class HostWorld {
public:
    HostWorld() {
        static std::atomic<int> serial{0};
        home_ = std::filesystem::temp_directory_path() /
                ("gtq_host_" + std::to_string(os::CurrentProcessId()) + "_" + std::to_string(++serial));
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
        db_.Connect(ConnectionString());
        db_.Execute("CREATE TABLE TSYSCONFIGURE(L_OPERATOR_NO INTEGER, C_TYPE CHAR(1), VC_TAB_CAPTION VARCHAR(32), "
                    "VC_CLASS_NAME VARCHAR(64), VC_GROUP_CAPTION VARCHAR(64), VC_VALUE_NAME VARCHAR(64), "
                    "VC_VALUE VARCHAR(255))");
        db_.Execute("CREATE TABLE tsysparameter(l_serial_no INTEGER, VC_VALUE VARCHAR(100))");
        db_.Execute("CREATE TABLE TFLOW(L_FLOW_ID INTEGER, C_DEAL_FLAG CHAR(1))");
        SetParameter61787("1");
        SetDay("1", "0");
        os::WriteFile(Home() + "KxServerInfo.ini", "[WriteLog]\nLogLevel=6\n");
        // The public function library reads its login connection string from here.
        os::WriteFile(Home() + "q7pubfunc.ini", "[Login]\nConnectionString=" + ConnectionString() + "\n");
        os::SetEnv("LC_ALL", "C");   // notifications come out as UTF-8
    }
    ~HostWorld() {
        host_.reset();
        input_.close();
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

    std::string Home() const { return home_.string() + "/"; }
    std::string ConnectionString() const { return "DRIVER=SQLite3;Database=" + home_.string() + "/local.db;Timeout=5000"; }
    void Execute(const std::string& sql) { db_.Execute(sql); }

    void SetParameter61787(const std::string& value) {
        db_.Execute("DELETE FROM tsysparameter WHERE l_serial_no = 61787");
        db_.Execute("INSERT INTO tsysparameter VALUES(61787, '" + value + "')");
    }
    void SetDay(const std::string& begin, const std::string& end) {
        db_.Execute("DELETE FROM TFLOW");
        db_.Execute("INSERT INTO TFLOW VALUES(5, '" + begin + "')");
        db_.Execute("INSERT INTO TFLOW VALUES(35, '" + end + "')");
    }
    void SetSetting(const std::string& section, const std::string& key, const std::string& value, int taskNo = 1) {
        db_.Execute("INSERT INTO TSYSCONFIGURE VALUES(-99, '4', '" + std::to_string(taskNo) + "', 'NewTran_INI', '" +
                    section + "', '" + key + "', '" + value + "')");
    }
    void SetInterval(const std::string& seconds) { SetSetting("QueryTime", "openfundgtQueryTime", seconds); }

    // Starts gtquery-host with the home, the connection string and the extra options.
    void Start(std::vector<std::string> extra = {}, bool withConnectionString = true) {
        std::vector<std::string> argv{std::string(GTQ_BIN_DIR) + "/gtquery-host", "--library",
                                      std::string(GTQ_LIB_DIR) + "/libgtquery.so", "--home", home_.string()};
        if (withConnectionString) {
            argv.push_back("--connection-string");
            argv.push_back(ConnectionString());
        }
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::string error;
        host_ = os::ChildProcess::Start(argv, OutputFile(), &error);
        ASSERT_NE(host_, nullptr) << error;
    }
    // Starts gtquery-host with its standard input read from a pipe the test writes with SendLine.
    void StartWithInput(std::vector<std::string> extra = {}) {
        const std::string fifo = home_.string() + "/stdin.fifo";
        std::string out;
        ASSERT_EQ(os::RunProcess({"/usr/bin/mkfifo", fifo}, &out, 30000), 0) << out;
        std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" < '" + fifo + "'",
                                      std::string(GTQ_BIN_DIR) + "/gtquery-host", "--library",
                                      std::string(GTQ_LIB_DIR) + "/libgtquery.so", "--home", home_.string(),
                                      "--connection-string", ConnectionString()};
        argv.insert(argv.end(), extra.begin(), extra.end());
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
    os::ChildProcess& Host() { return *host_; }
    std::string OutputFile() const { return home_.string() + "/host.out"; }
    std::string Output() const { return os::ReadFile(OutputFile()).value_or(""); }

    // Waits until the host's output holds `text` (UTF-8), at most timeoutMs.
    bool WaitForOutput(const std::string& text, int timeoutMs = 30000) const {
        return WaitFor([&] { return Output().find(text) != std::string::npos; }, timeoutMs);
    }
    // The day's task log (GBK), empty while none exists.
    std::string TaskLog() const {
        std::error_code ec;
        const auto folder = home_ / "Logs" / "GTQuery";
        std::string all;
        // The file system holds UTF-8 names; the OS layer takes GBK ones.
        for (const auto& e : std::filesystem::directory_iterator(folder, ec))
            all += os::ReadFile(os::Utf8ToGbk(e.path().string())).value_or("");
        return all;
    }
    template <class Pred>
    static bool WaitFor(Pred pred, int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

private:
    std::filesystem::path home_;
    OdbcConnection db_;
    std::unique_ptr<os::ChildProcess> host_;
    std::ofstream input_;
};

// The UTF-8 form of a system text (the sources' literals are GBK).
inline std::string U(const std::string& gbk) { return os::GbkToUtf8(gbk); }

}  // namespace gtquery::test
