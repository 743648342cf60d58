#pragma once
// A world with gtquery-host running the task against it, and what the tests read back: the host's
// lines (in its locale's character set), its exit status, and the counter rows stored in the trading
// database.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/build_paths.h"
#include "fixtures/linux_side.h"
#include "fixtures/sqlite_file.h"
#include "fixtures/trade_database.h"
#include "fixtures/world_fixture.h"
#include "platform/child_process.h"
#include "fixtures/host_text.h"
#include "platform/os/os.h"
#include "fixtures/wait.h"

namespace gtquery::faults {

inline std::string U(const std::string& gbk) { return testing::HostText(gbk); }

// The counter rows of the three mirror tables that identify what was stored, sorted; the import
// time is left out (it differs between runs).
struct StoredRows {
    std::vector<std::vector<std::string>> entrusts, deals, shares;
    bool operator==(const StoredRows&) const = default;
};

inline StoredRows ReadStoredRows(const std::string& tradeDb, const std::string& where = "1=1") {
    testing::TradeDatabase db(tradeDb);
    StoredRows r;
    r.entrusts = db.Rows(
        "SELECT FUND_ACCOUNT, ENTRUST_NO, POSITION_STR, L_DATE, FUND_CODE, FUND_NAME, BALANCE, SHARES, "
        "BUSINESS_FLAG, ALLOTNO FROM TCOUNTEROPENFUNDENT WHERE " +
        where + " ORDER BY 1, 2, 3, 4");
    r.deals = db.Rows(
        "SELECT FUND_ACCOUNT, DELIVER_NO, ALLOTNO, L_DATE, FUND_CODE, FUND_NAME, BALANCE, SHARES, "
        "BUSINESS_FLAG FROM TCOUNTEROPENFUNDDEAL WHERE " +
        where + " ORDER BY 1, 2, 3, 4, 7");
    std::string shareWhere = where;
    for (size_t p; (p = shareWhere.find("FUND_ACCOUNT")) != std::string::npos && (p == 0 || shareWhere[p - 1] != '_');)
        shareWhere.replace(p, 12, "VC_FUND_ACCOUNT");
    r.shares = db.Rows(
        "SELECT VC_FUND_ACCOUNT, VC_FUND_CODE, VC_POSITION_STR, EN_CURRENT_SHARE FROM TCOUNTERFUNDSHARE "
        "WHERE " +
        shareWhere + " ORDER BY 1, 2, 3");
    return r;
}

class HostRun {
public:
    // Starts gtquery-host in the world (its home); `passes` > 0 stops it after that many passes.
    HostRun(const testing::WorldFixture& world, int passes, const std::string& outName = "host.out")
        : out_(world.Path(outName)) {
        // The build's paths are Linux ones; a Windows program is given their drive-Z: form.
        std::vector<std::string> argv{testing::LocalPathOf(testing::ProgramPath("gtquery-host")),
                                      "--library",
                                      testing::LocalPathOf(testing::LibraryPath("gtquery")),
                                      "--home",
                                      world.Folder(),
                                      "--task-no",
                                      "1",
                                      "--connection-string",
                                      world.ConnectionString()};
        if (passes > 0) {
            argv.push_back("--stop-after-passes");
            argv.push_back(std::to_string(passes));
        }
        std::string error;
        child_ = os::ChildProcess::Start(argv, out_, &error);
        if (!child_) throw std::runtime_error("cannot start gtquery-host: " + error);
    }
    ~HostRun() {
        if (child_ && child_->Running()) {
            child_->Kill();
            child_->Wait(-1);
        }
    }
    std::string Output() const { return os::ReadFile(out_).value_or(""); }
    bool WaitForOutput(const std::string& text, int timeoutMs = 120000) const {
        return testing::WaitUntil([&] { return Output().find(text) != std::string::npos; },
                                  std::chrono::milliseconds(timeoutMs));
    }
    // The exit status, or nullopt when it did not end within the time.
    std::optional<int> Wait(int timeoutMs = 180000) { return child_->Wait(timeoutMs); }
    void Stop() { child_->Terminate(); }

private:
    std::string out_;
    std::unique_ptr<os::ChildProcess> child_;
};

// How often the middleware served `service` (one line of its log per call).
inline int ServiceCalls(const testing::WorldFixture& w, const std::string& service) {
    const std::string log = w.ServerLog(), line = "] " + service + " request ";
    int n = 0;
    for (size_t p = log.find(line); p != std::string::npos; p = log.find(line, p + 1)) ++n;
    return n;
}

// The error line that follows the end-of-pass line of a pass whose synchronisation or liquidation
// failed; these tests look at whether the task kept running, the status tests at these lines.
inline bool IsPassFailureNotice(const std::string& line) {
    return line.rfind(U("[error] 同步柜台数据失败："), 0) == 0 || line.rfind(U("[error] 柜台流水清算失败："), 0) == 0 ||
           line.rfind(U("[error] 自动交收失败："), 0) == 0;
}

// The host's notification lines without the call trace and the pass-failure notices (a sanitizer's
// report after them is left to the exit status).
inline std::vector<std::string> TaskLines(const std::string& output) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();  // Windows text mode
        if (!line.empty() && line[0] == '[' && line.rfind("[trace]", 0) != 0 && !IsPassFailureNotice(line))
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The lines of a run of N passes that kept going: start, N begin/end pairs, stop.
inline std::vector<std::string> PassLines(int firstPass, int lastPass, bool withStartAndStop = true) {
    std::vector<std::string> lines;
    if (withStartAndStop) lines.push_back(U("[info] 开始查询柜台数据"));
    for (int n = firstPass; n <= lastPass; ++n) {
        lines.push_back(U("[info] 第" + std::to_string(n) + "次开始查询柜台数据"));
        lines.push_back(U("[info] 第" + std::to_string(n) + "次查询柜台数据结束"));
    }
    if (withStartAndStop) lines.push_back(U("[info] 主线程已经停止取查询！"));
    return lines;
}

}  // namespace gtquery::faults
