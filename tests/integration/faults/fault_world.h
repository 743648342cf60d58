#pragma once
// A world with gtquery-host running the task against it, and what the tests read back: the host's
// lines (UTF-8), its exit status, and the counter rows stored in the trading database.
#include <sqlite3.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/world_fixture.h"
#include "platform/os/child_process.h"
#include "platform/os/os.h"

namespace gtquery::faults {

// The UTF-8 form of a system text (the sources' literals are GBK).
inline std::string U(const std::string& gbk) { return os::GbkToUtf8(gbk); }

class Sqlite {
public:
    explicit Sqlite(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close(db_);
            throw std::runtime_error("cannot open " + path);
        }
        sqlite3_busy_timeout(db_, 10000);
    }
    ~Sqlite() { sqlite3_close(db_); }
    Sqlite(const Sqlite&) = delete;
    Sqlite& operator=(const Sqlite&) = delete;

    void Exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::string text = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(text + " in " + sql);
        }
    }
    // Binds texts as blobs-of-text byte for byte (GBK stays GBK).
    void Exec(const std::string& sql, const std::vector<std::string>& values) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in " + sql);
        for (size_t i = 0; i < values.size(); ++i)
            sqlite3_bind_text(st, static_cast<int>(i + 1), values[i].data(), static_cast<int>(values[i].size()),
                              SQLITE_TRANSIENT);
        int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in " + sql);
    }
    std::vector<std::vector<std::string>> Rows(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in " + sql);
        std::vector<std::vector<std::string>> rows;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const char* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                row.emplace_back(t ? std::string(t, static_cast<size_t>(sqlite3_column_bytes(st, i))) : "");
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in " + sql);
        return rows;
    }
    long Count(const std::string& sql) { return std::stol(Rows(sql).at(0).at(0)); }

private:
    sqlite3* db_ = nullptr;
};

// The counter rows of the three mirror tables that identify what was stored, sorted; the import
// time is left out (it differs between runs).
struct StoredRows {
    std::vector<std::vector<std::string>> entrusts, deals, shares;
    bool operator==(const StoredRows&) const = default;
};

inline StoredRows ReadStoredRows(const std::string& tradeDb, const std::string& where = "1=1") {
    Sqlite db(tradeDb);
    StoredRows r;
    r.entrusts = db.Rows("SELECT FUND_ACCOUNT, ENTRUST_NO, POSITION_STR, L_DATE, FUND_CODE, FUND_NAME, BALANCE, SHARES, "
                         "BUSINESS_FLAG, ALLOTNO FROM TCOUNTEROPENFUNDENT WHERE " + where + " ORDER BY 1, 2, 3, 4");
    r.deals = db.Rows("SELECT FUND_ACCOUNT, DELIVER_NO, ALLOTNO, L_DATE, FUND_CODE, FUND_NAME, BALANCE, SHARES, "
                      "BUSINESS_FLAG FROM TCOUNTEROPENFUNDDEAL WHERE " + where + " ORDER BY 1, 2, 3, 4, 7");
    std::string shareWhere = where;
    for (size_t p; (p = shareWhere.find("FUND_ACCOUNT")) != std::string::npos && (p == 0 || shareWhere[p - 1] != '_');)
        shareWhere.replace(p, 12, "VC_FUND_ACCOUNT");
    r.shares = db.Rows("SELECT VC_FUND_ACCOUNT, VC_FUND_CODE, VC_POSITION_STR, EN_CURRENT_SHARE FROM TCOUNTERFUNDSHARE "
                       "WHERE " + shareWhere + " ORDER BY 1, 2, 3");
    return r;
}

template <class Pred>
bool WaitFor(Pred pred, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class HostRun {
public:
    // Starts gtquery-host in the world (its home); `passes` > 0 stops it after that many passes.
    HostRun(const testing::WorldFixture& world, int passes, const std::string& outName = "host.out")
        : out_(world.Path(outName)) {
        std::vector<std::string> argv{std::string(GTQ_BIN_DIR) + "/gtquery-host", "--library",
                                      std::string(GTQ_LIB_DIR) + "/libgtquery.so", "--home", world.Folder(),
                                      "--task-no", "1", "--connection-string", world.ConnectionString()};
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
    bool WaitForOutput(const std::string& utf8, int timeoutMs = 120000) const {
        return WaitFor([&] { return Output().find(utf8) != std::string::npos; }, timeoutMs);
    }
    // The exit status, or nullopt when it did not end within the time.
    std::optional<int> Wait(int timeoutMs = 180000) { return child_->Wait(timeoutMs); }
    void Stop() { child_->Terminate(); }

private:
    std::string out_;
    std::unique_ptr<os::ChildProcess> child_;
};

// The host's notification lines without the call trace (a sanitizer's report after them is left
// to the exit status).
inline std::vector<std::string> TaskLines(const std::string& output) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line[0] == '[' && line.rfind("[trace]", 0) != 0) lines.push_back(line);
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
