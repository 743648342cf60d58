// Task log against spdlog's asynchronous logger with a daily file sink.
//   log-caller   : time of one written 100-byte line in the caller
//   log-filtered : time of a call whose level is above the threshold
//   log-drain    : lines per second that reach the file (queue, write, the file holds them)
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "bench_folder.h"
#include "bench_inputs.h"
#include "log/task_log.h"
#include "platform/os/os.h"

namespace gtquery::bench {
namespace {

int64_t EnvCount(const char* name, int64_t fallback) {
    const auto v = os::GetEnv(name);
    if (!v || v->empty()) return fallback;
    const long long n = std::atoll(v->c_str());
    return n > 0 ? n : fallback;
}

// Waits until the folder holds at least `bytes` bytes; false after the deadline.
bool WaitForBytes(const TempFolder& folder, uintmax_t bytes,
                  std::chrono::seconds deadline = std::chrono::seconds(120)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (folder.TotalBytes() < bytes) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

// One logger under test: write a line, ask for it to reach the file, and the folder it writes in.
class LogSide {
public:
    virtual ~LogSide() = default;
    virtual void Write(const std::string& text) = 0;
    virtual void WriteFiltered(const std::string& text) = 0;
    virtual void Flush() = 0;
    const TempFolder& Folder() const { return folder_; }

    // Bytes of one line, measured with a first line (every line has the same length: same thread,
    // same level, fixed-width time stamp).
    uintmax_t Calibrate(const std::string& text) {
        Write(text);
        Flush();
        if (!WaitForBytes(folder_, 1)) return 0;
        lineBytes_ = folder_.TotalBytes();
        written_ = 1;
        return lineBytes_;
    }
    void Count(int64_t lines) { written_ += lines; }
    bool WaitForAll() {
        Flush();
        return WaitForBytes(folder_, lineBytes_ * static_cast<uintmax_t>(written_));
    }

protected:
    explicit LogSide(const std::string& prefix) : folder_(prefix) {}
    TempFolder folder_;
    uintmax_t lineBytes_ = 0;
    int64_t written_ = 0;
};

class OurLog final : public LogSide {
public:
    OurLog() : LogSide("gtq-bench-log"), log_(std::make_unique<TKxWriteLog>("bench", folder_.Path(), 100.0)) {}
    ~OurLog() override { log_.reset(); }
    void Write(const std::string& text) override { log_->WriteFmt(0, text); }
    void WriteFiltered(const std::string& text) override { log_->WriteFmt(5, text); }
    void Flush() override {}  // the writer drains on its own every 100 ms
    int32_t Threshold() const { return log_->LevelThreshold(); }

private:
    std::unique_ptr<TKxWriteLog> log_;
};

class SpdLog final : public LogSide {
public:
    SpdLog() : LogSide("gtq-bench-spdlog") {
        static int n = 0;
        name_ = "bench" + std::to_string(n++);
        logger_ = spdlog::daily_logger_mt<spdlog::async_factory>(name_, folder_.Path() + "bench.log", 0, 0);
        logger_->set_pattern("%H%M%S.%e[%l][%t]: %v");
        logger_->set_level(spdlog::level::info);
    }
    ~SpdLog() override {
        logger_.reset();
        spdlog::drop(name_);
    }
    void Write(const std::string& text) override { logger_->info(text); }
    void WriteFiltered(const std::string& text) override { logger_->debug(text); }
    void Flush() override { logger_->flush(); }

private:
    std::string name_;
    std::shared_ptr<spdlog::logger> logger_;
};

template <class Side>
void LogCaller(benchmark::State& st) {
    Side side;
    const std::string text = LogText100();
    if (side.Calibrate(text) == 0) {
        st.SkipWithError("the first line never reached the file");
        return;
    }
    for (auto _ : st) side.Write(text);
    side.Count(st.iterations());
    st.SetItemsProcessed(st.iterations());
    if (!side.WaitForAll()) st.SkipWithError("lines did not reach the file");
}

template <class Side>
void LogFiltered(benchmark::State& st) {
    Side side;
    const std::string text = LogText100();
    for (auto _ : st) side.WriteFiltered(text);
    st.SetItemsProcessed(st.iterations());
}

// Each iteration queues a batch and ends when the file holds every line of it.
template <class Side>
void LogDrain(benchmark::State& st) {
    Side side;
    const std::string text = LogText100();
    const int64_t batch = st.range(0);
    if (side.Calibrate(text) == 0) {
        st.SkipWithError("the first line never reached the file");
        return;
    }
    for (auto _ : st) {
        const auto start = std::chrono::steady_clock::now();
        for (int64_t i = 0; i < batch; ++i) side.Write(text);
        side.Count(batch);
        if (!side.WaitForAll()) {
            st.SkipWithError("lines did not reach the file");
            break;
        }
        st.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    st.SetItemsProcessed(st.iterations() * batch);
}

}  // namespace
}  // namespace gtquery::bench

int main(int argc, char** argv) {
    using namespace gtquery::bench;
    {
        // The comparison needs the default threshold 0 (no KxServerInfo.ini beside the executable).
        OurLog probe;
        if (probe.Threshold() != 0) {
            std::fprintf(stderr, "KxServerInfo.ini beside the benchmark sets LogLevel %d; remove it\n",
                         probe.Threshold());
            return 2;
        }
    }
    const int64_t lines = EnvCount("GTQ_BENCH_LOG_LINES", 200000);
    const int64_t batch = EnvCount("GTQ_BENCH_LOG_BATCH", 100000);
    const int64_t drains = EnvCount("GTQ_BENCH_LOG_DRAINS", 5);
    benchmark::RegisterBenchmark("log-caller:ours", LogCaller<OurLog>)->Iterations(lines)->UseRealTime();
    benchmark::RegisterBenchmark("log-caller:ref", LogCaller<SpdLog>)->Iterations(lines)->UseRealTime();
    benchmark::RegisterBenchmark("log-filtered:ours", LogFiltered<OurLog>)->UseRealTime();
    benchmark::RegisterBenchmark("log-filtered:ref", LogFiltered<SpdLog>)->UseRealTime();
    benchmark::RegisterBenchmark("log-drain:ours", LogDrain<OurLog>)->Arg(batch)->Iterations(drains)->UseManualTime();
    benchmark::RegisterBenchmark("log-drain:ref", LogDrain<SpdLog>)->Arg(batch)->Iterations(drains)->UseManualTime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
