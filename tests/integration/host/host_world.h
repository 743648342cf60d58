#pragma once
// A host's home for end-to-end tests: a SQLite database with the settings, system-parameter and
// day-state tables, the log threshold file, and gtquery-host started against it.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/gbk_text.h"
#include "fixtures/build_paths.h"
#include "fixtures/host_text.h"
#include "fixtures/linux_paths.h"
#include "fixtures/wait.h"
#include "localdb/odbc_connection.h"
#include "platform/child_process.h"
#include "platform/os/os.h"

namespace gtquery::test {

// Where the homes go: the temporary folder; under wine the working folder, inside the build (a home
// left behind by a crashed test goes with the build, not into the prefix).
inline std::filesystem::path HomesFolder() {
#ifdef _WIN32
    return std::filesystem::current_path();
#else
    return std::filesystem::temp_directory_path();
#endif
}

class HostWorld {
public:
    HostWorld() {
        static std::atomic<int> serial{0};
        home_ = HomesFolder() / ("gtq_host_" + std::to_string(os::CurrentProcessId()) + "_" + std::to_string(++serial));
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
        db_.Connect(ConnectionString());
        db_.Execute(
            "CREATE TABLE TSYSCONFIGURE(L_OPERATOR_NO INTEGER, C_TYPE CHAR(1), VC_TAB_CAPTION VARCHAR(32), "
            "VC_CLASS_NAME VARCHAR(64), VC_GROUP_CAPTION VARCHAR(64), VC_VALUE_NAME VARCHAR(64), "
            "VC_VALUE VARCHAR(255))");
        db_.Execute("CREATE TABLE tsysparameter(l_serial_no INTEGER, VC_VALUE VARCHAR(100))");
        db_.Execute("CREATE TABLE TFLOW(L_FLOW_ID INTEGER, C_DEAL_FLAG CHAR(1))");
        SetParameter61787("1");
        SetDay("1", "0");
        os::WriteFile(Home() + "KxServerInfo.ini", "[WriteLog]\nLogLevel=6\n");
        // The public function library reads its login connection string from here.
        os::WriteFile(Home() + "q7pubfunc.ini", "[Login]\nConnectionString=" + ConnectionString() + "\n");
#ifndef _WIN32
        os::SetEnv("LC_ALL", "C");  // notifications come out as UTF-8
#endif
    }
    ~HostWorld() {
        host_.reset();
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

    std::string Home() const { return os::IncludeTrailingPathDelimiter(home_.string()); }
    std::string ConnectionString() const {
        return "DRIVER=SQLite3;Database=" + testing::LinuxPathOf((home_ / "local.db").string()) + ";Timeout=5000";
    }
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

    // Starts gtquery-host with the home, the connection string and the extra options; its standard
    // input is at its end from the start.
    void Start(std::vector<std::string> extra = {}, bool withConnectionString = true) {
        StartHost(HostArgv(extra, withConnectionString));
        if (host_) host_->CloseInput();
    }
    // Starts gtquery-host with its standard input read from a pipe the test writes with SendLine.
    void StartWithInput(std::vector<std::string> extra = {}) { StartHost(HostArgv(extra, true)); }
    bool SendLine(const std::string& line) { return host_->WriteInput(line + "\n"); }
    os::ChildProcess& Host() { return *host_; }
    std::string OutputFile() const { return (home_ / "host.out").string(); }
    // Everything the host printed, its lines ending in '\n' (a Windows program's text-mode output ends
    // them in CR LF).
    std::string HostOutput() const {
        std::string text = os::ReadFile(OutputFile()).value_or("");
#ifdef _WIN32
        text = ReplaceAll(text, "\r\n", "\n");
#endif
        return text;
    }
    // What the task had the host print: the host's own lines ("yyyy-mm-dd hh:mm:ss gtquery-host: ...")
    // left out.
    std::string Output() const {
        const std::string all = HostOutput();
        std::string text;
        for (size_t start = 0; start < all.size();) {
            size_t end = all.find('\n', start);
            end = end == std::string::npos ? all.size() : end + 1;
            const std::string line = all.substr(start, end - start);
            if (!IsHostOwnLine(line)) text += line;
            start = end;
        }
        return text;
    }
    static bool IsHostOwnLine(const std::string& line) {
        const std::string tag = " gtquery-host: ";
        if (line.size() < 19 + tag.size() || line.compare(19, tag.size(), tag) != 0) return false;
        for (size_t i = 0; i < 19; ++i) {
            const char c = line[i];
            const bool digit = c >= '0' && c <= '9';
            if ((i == 4 || i == 7) ? c != '-' : i == 10 ? c != ' ' : (i == 13 || i == 16) ? c != ':' : !digit)
                return false;
        }
        return true;
    }

    // Waits until the host's output holds `text` (UTF-8), at most timeoutMs.
    bool WaitForOutput(const std::string& text, int timeoutMs = 30000) const {
        return testing::WaitUntil([&] { return Output().find(text) != std::string::npos; },
                                  std::chrono::milliseconds(timeoutMs));
    }
    // The day's task log (GBK), empty while none exists.
    std::string TaskLog() const {
        std::error_code ec;
        const auto folder = home_ / "Logs" / "GTQuery";
        std::string all;
        // The file names are Chinese; the OS layer takes GBK ones.
        for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
            const auto utf8 = e.path().u8string();
            all += os::ReadFile(os::Utf8ToGbk(std::string(utf8.begin(), utf8.end()))).value_or("");
        }
        return all;
    }

private:
    std::vector<std::string> HostArgv(const std::vector<std::string>& extra, bool withConnectionString) const {
        std::vector<std::string> argv{testing::ProgramPath("gtquery-host"), "--library",
                                      testing::LibraryPath("gtquery"), "--home", home_.string()};
        if (withConnectionString) {
            argv.push_back("--connection-string");
            argv.push_back(ConnectionString());
        }
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }
    void StartHost(const std::vector<std::string>& argv) {
        std::string error;
        host_ = os::ChildProcess::Start(argv, os::ChildProcess::Options{OutputFile(), /*pipeInput=*/true}, &error);
        ASSERT_NE(host_, nullptr) << error;
    }

    std::filesystem::path home_;
    OdbcConnection db_;
    std::unique_ptr<os::ChildProcess> host_;
};

inline std::string U(const std::string& gbk) { return testing::HostText(gbk); }

}  // namespace gtquery::test
