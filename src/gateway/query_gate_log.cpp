#include "gateway/query_gate_log.h"

#include <optional>

#include "common/convert.h"
#include "common/thread_annotations.h"
#include "gateway/gateway_env.h"
#include "log/daily_file.h"
#include "platform/app/application.h"
#include "platform/os/ini_file.h"
#include "platform/os/os.h"

namespace gtquery {

namespace {

// The process's trace file under the trace lock: one daily file, made again when a write names another
// folder or limit; its rotation index (from 0) runs on across days and folders.
struct TraceFile {
    Mutex lock;
    std::optional<DailyFile> file GUARDED_BY(lock);
    int64_t limit GUARDED_BY(lock) = 0;

    DailyFile& For(const std::string& baseName, const std::string& date, int64_t sizeLimit) REQUIRES(lock) {
        if (!file || file->BaseName() != baseName || limit != sizeLimit) {
            const int32_t index = file ? file->RollNumber() : 0;
            // The limit in bytes as megabytes: dividing by a power of two is exact.
            file.emplace(baseName, date, double(sizeLimit) / 1048576.0, DailyFile::Handle::OpenPerWrite,
                         SystemLogClock(), DailyFileRolls{index, false});
            limit = sizeLimit;
        }
        return *file;
    }
};

TraceFile& Trace() {
    static TraceFile t;
    return t;
}

std::string Two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

std::string DateText(double now) {
    int y, m, d;
    DecodeDate(now, y, m, d);
    return std::to_string(y) + "-" + Two(m) + "-" + Two(d);
}

std::string DateTimeText(double now) {
    int h, n, s, ms;
    DecodeTime(now, h, n, s, ms);
    return DateText(now) + " " + Two(h) + ":" + Two(n) + ":" + Two(s);
}

const char kFullWidthColon[] = "\xA3\xBA";

}  // namespace

TQueryGateSettings ReadQueryGateSettings(const std::string& path) {
    os::IniFile ini(path);
    TQueryGateSettings s;
    // Any non-zero integer turns a switch on, and an absent key counts as 0.
    s.WriteSQL = ini.ReadInteger("QueryGate", "WriteSQL", 0) != 0;
    s.ShowStatus = ini.ReadInteger("QueryGate", "ShowStatus", 0) != 0;
    return s;
}

std::string GatewayStatisticsText(const TGatewayStatistics& s) {
    return IntToStr(s.Count) + "|" + FloatToStr(s.TotalSeconds) + "|" + FloatToStr(s.TotalMBSent) + "|" +
           FloatToStr(s.TotalMBReceived) + "|" + FloatToStr(s.LastSeconds) + "|" + IntToStr(s.LastBytesSent) + "|" +
           IntToStr(s.LastBytesReceived) + "|";
}

void WriteQueryGateLogIn(const std::string& folderIn, const std::string& text, std::optional<int64_t> number,
                         int64_t limit) {
    TraceFile& trace = Trace();
    MutexLock lock(trace.lock);
    try {
        double now = os::NowLocal();
        std::string date = DateText(now);
        std::string folder = os::IncludeTrailingPathDelimiter(folderIn);
        if (!os::DirectoryExists(folder) && !os::ForceDirectories(folder)) return;
        DailyFile& file = trace.For(folder + "QueryGate", date, limit);
        file.ChangeDate(date);
        file.CheckSize();  // at every write: the trace has no writer thread to look once a minute
        std::string out;
        if (number) {
            out += IntToStr(*number) + kFullWidthColon + std::string(127, '-') + "\r\n";
            out += DateTimeText(now) + "\r\n" + text + "\r\n";
        } else {
            out += DateTimeText(now) + kFullWidthColon + text + "\r\n";
        }
        static_cast<void>(file.TryWrite(out));  // a failing trace is ignored
    } catch (...) {
        // The trace never disturbs the request it describes.
    }
}

void WriteQueryGateLog(const std::string& text, std::optional<int64_t> number) {
    WriteQueryGateLogIn(HostHomeFolder() + "Logs" + os::kPathDelim, text, number, kQueryGateLogLimit);
}

namespace {
// The statistics are the process's: requests of several threads (the synchronisation's workers)
// count into them at once.
Mutex& StatisticsLock() {
    static Mutex lock;
    return lock;
}
}  // namespace

TQueryGateRequestTrace::TQueryGateRequestTrace(const GatewayEnv& env, const std::string& queryName,
                                               const std::string& sqlText)
    : env_(env), settings_(env.settings.Trace()), queryName_(queryName), sqlText_(sqlText) {}

void TQueryGateRequestTrace::Starting() {
    if (settings_.WriteSQL) {
        if (!queryName_.empty()) WriteQueryGateLog("查询名:" + queryName_, std::nullopt);
        int64_t number = 0;
        {
            MutexLock lock(StatisticsLock());
            number = env_.statistics.Count + 1;
        }
        if (!sqlText_.empty()) WriteQueryGateLog("SQL:" + sqlText_, number);
    }
    if (settings_.Statistics()) {
        startTick_ = os::TickCount();
        MutexLock lock(StatisticsLock());
        env_.statistics.Count += 1;
    }
}

void TQueryGateRequestTrace::Sending(long length) {
    if (!settings_.Statistics()) return;
    {
        MutexLock lock(StatisticsLock());
        TGatewayStatistics& stats = env_.statistics;
        stats.LastBytesSent = length;
        stats.TotalMBSent += static_cast<double>(length) / 1048576.0;
    }
    if (settings_.WriteSQL) WriteQueryGateLog("传入字节数:" + std::to_string(length) + "(Byte)", std::nullopt);
}

void TQueryGateRequestTrace::Answered(long received) {
    if (!settings_.Statistics()) return;
    double s = static_cast<double>(os::TickCount() - startTick_) / 1000.0;
    std::string text;
    {
        MutexLock lock(StatisticsLock());
        TGatewayStatistics& stats = env_.statistics;
        stats.TotalSeconds += s;
        stats.LastSeconds = s;
        stats.LastBytesReceived = received;
        stats.TotalMBReceived += static_cast<double>(received) / 1048576.0;
        text = GatewayStatisticsText(stats);
    }
    if (settings_.WriteSQL) WriteQueryGateLog("当前执行时间:" + FloatToStr(s) + "(s)", std::nullopt);
    if (settings_.WriteSQL) WriteQueryGateLog("传出字节数:" + std::to_string(received) + "(Byte)", std::nullopt);
    if (settings_.ShowStatus) env_.variables.Set("Q72_TRADE_QUERYGATE", text);
}

void TQueryGateRequestTrace::ReplyFormat(bool xml) {
    if (settings_.WriteSQL)
        WriteQueryGateLog(xml ? "当前使用了旧版的数据格式" : "当前使用了新版的数据格式", std::nullopt);
}

}  // namespace gtquery
