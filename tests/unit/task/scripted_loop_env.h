#pragma once
// A scan loop's environment whose every part a test scripts: each interface call runs the function of
// its name (an empty one: the quiet answer noted beside it), so a test states only what it looks at.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/failure.h"
#include "task/run_loop_env.h"
#include "task/status/pass_report.h"

namespace gtquery::testing {

struct ScriptedLoopEnv final : TaskSettings,
                               Clock,
                               MessageLoop,
                               PassLog,
                               Sql,
                               TaskHost,
                               TaskStateReport,
                               TaskLeases,
                               PassWork {
    std::function<void(RGTQueryConfig&)> loadGTQueryConfig;
    std::function<bool()> settingsChanged;  // empty: never changed
    std::function<bool()> counterAgencyEnabled;
    std::function<void(uint32_t ms)> waitWithMessages;
    std::function<void()> processMessages;  // empty: none pending
    std::function<uint32_t()> tickCount;
    std::function<void(int level, const std::string& text)> writeLog;  // empty: dropped
    std::function<Variant(const std::string& sql)> fetchSQL;
    // The synchronisation's run (empty: 0, no message) and its end (empty: nothing to see).
    std::function<int32_t(std::string& out, IPassObserver* observer)> synchronise;
    std::function<void()> synchronisationFreed;
    std::function<void(const std::string& in, std::string& out, int32_t syncResult, IPassObserver* observer)>
        liquidate;  // empty: nothing
    std::function<void(std::string& text, IPassObserver* observer)> doOutSettle;
    std::function<void(RTaskHostInfo* hostInfo, int code, const std::string& text)> notifyHost;
    std::function<void(const std::string& state, const std::string& message)> reportState;  // empty: no record
    std::shared_ptr<IPassReport> passReport;
    std::function<std::unique_ptr<ITaskLease>()> createTaskLease;  // empty: no lease

    // Made from this object as it is when the loop runs.
    RunLoopEnv Env() {
        return RunLoopEnv{*this,
                          *this,
                          *this,
                          *this,
                          *this,
                          *this,
                          *this,
                          reportState ? this : nullptr,
                          passReport.get(),
                          createTaskLease ? this : nullptr};
    }

    void LoadGTQueryConfig(RGTQueryConfig& config) override { loadGTQueryConfig(config); }
    bool SettingsChanged() override { return settingsChanged && settingsChanged(); }
    bool CounterAgencyEnabled() override { return counterAgencyEnabled(); }
    uint32_t TickCount() override { return tickCount(); }
    int32_t TimeOfDay() override { return 0; }
    std::string DateText() override { return {}; }
    std::string TimeText() override { return {}; }
    void WaitWithMessages(uint32_t ms) override { waitWithMessages(ms); }
    void ProcessMessages() override {
        if (processMessages) processMessages();
    }
    void Write(int level, const std::string& text) override {
        if (writeLog) writeLog(level, text);
    }
    SqlRows Query(const std::string& sql) override { throw Failure("the loop reads rows: " + sql); }
    void Execute(const std::string& sql) override { throw Failure("the loop writes: " + sql); }
    Variant Value(const std::string& sql) override { return fetchSQL(sql); }
    void NotifyHost(RTaskHostInfo* hostInfo, int code, const std::string& text) override {
        notifyHost(hostInfo, code, text);
    }
    void ReportState(const std::string& state, const std::string& message) override { reportState(state, message); }
    std::unique_ptr<ITaskLease> CreateTaskLease() override { return createTaskLease(); }

    std::unique_ptr<CounterImportRun> Synchronisation(IPassObserver* observer) override {
        return std::make_unique<Run>(*this, observer);
    }
    void Liquidate(const std::string& in, std::string& out, int32_t syncResult, IPassObserver* observer) override {
        if (liquidate) liquidate(in, out, syncResult, observer);
    }
    void Settle(std::string& text, IPassObserver* observer) override { doOutSettle(text, observer); }

private:
    class Run final : public CounterImportRun {
    public:
        Run(ScriptedLoopEnv& env, IPassObserver* observer) : env_(env), observer_(observer) {}
        ~Run() override {
            if (env_.synchronisationFreed) env_.synchronisationFreed();
        }
        int32_t ImportCounterData(std::string& message) override {
            return env_.synchronise ? env_.synchronise(message, observer_) : 0;
        }

    private:
        ScriptedLoopEnv& env_;
        IPassObserver* observer_;
    };
};

}  // namespace gtquery::testing
