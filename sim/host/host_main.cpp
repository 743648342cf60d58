// gtquery-host: loads the task library, plays the host's side of the contract and prints every
// notification of the task on standard output.
#include <atomic>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/failure.h"
#include "gtquery/task_host.h"
#include "gtquery/version.h"
#include "held_lines.h"
#include "host_windows.h"
#include "host_check.h"
#include "host_config.h"
#include "host_follow.h"
#include "host_settings_check.h"
#include "host_options.h"
#include "host_status.h"
#include "host_trace.h"
#include "service_manager.h"
#include "platform/bindings/library_call.h"
#include "platform/child_process.h"
#include "platform/os/os.h"
#include "platform/task_failure.h"
#include "platform/window/dialog_window.h"
#include "platform/window/kxwin.h"

namespace gtquery::host {
std::string TimeStamp();
}

#ifndef GTQ_HOST_NO_TRACE_ENTRY
// The host's call-tracing entry, looked up by the task library before every service call.
// The in-house calling convention (the callee pops its three arguments on 32-bit Windows).
extern "C" __attribute__((visibility("default"))) intptr_t GTQ_LIBCALL running_log(const char* module, void*,
                                                                                   const char* service) {
    if (!service || !gtquery::host::CallTraceOn()) return 0;  // nothing to trace, or not asked to
    std::fprintf(stderr, "[trace] %s %s %s\n", gtquery::host::TimeStamp().c_str(), service, module ? module : "");
    return 0;
}
#endif

namespace gtquery::host {
namespace {

// Exit statuses (the README's table).
constexpr int kExitInitFailed = 1;  // InitGTQueryTask failed
constexpr int kExitUsage = 2;       // bad options; the library or the shared memory could not be had
constexpr int kExitRunFailed = 3;   // RunGTQueryTask raised (the first settings read failed)
constexpr int kExitLoopFailed = 4;  // the run loop ended on a failure ("[ErrCode=...]" line)
constexpr int kExitRefused = 5;     // system parameter 61787 refused the run

}  // namespace

// "2024-01-08 09:30:15" of the local clock.
std::string TimeStamp() {
    using namespace std::chrono;
    const double now = os::NowLocal();  // days since 1899-12-30
    const auto totalSeconds = static_cast<int64_t>(std::floor(now * 86400.0 + 0.0005));
    const sys_days epoch = sys_days(year(1899) / December / 30);
    const auto day = epoch + days(totalSeconds / 86400);
    const year_month_day ymd{day};
    const int64_t secs = totalSeconds % 86400;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()), int(secs / 3600), int(secs / 60 % 60), int(secs % 60));
    return buf;
}

namespace {

// One whole line in one write: the task's lines (from the loop's thread) and the host's own (from the
// signal watcher) may come at once, and a reader of both streams in one file must never see one line
// inside another.
void WriteWholeLine(std::ostream& out, const std::string& line) {
    static std::mutex lock;
    const std::lock_guard<std::mutex> hold(lock);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.flush();
}

// The host's own lines (not the task's): time-stamped, on standard error.
void HostError(const std::string& text) { WriteWholeLine(std::cerr, TimeStamp() + " gtquery-host: " + text + "\n"); }

void PrintLine(const std::string& prefix, const std::string& gbk) {
    WriteWholeLine(std::cout, prefix + os::GbkToLocale(gbk) + "\n");
}

bool IsEndOfPassLine(const std::string& text) {
    const std::string first = "第";
    return text.compare(0, first.size(), first) == 0 && text.find("次查询柜台数据结束") != std::string::npos;
}

// The task library of this build: beside the exe on Windows; elsewhere in lib/ beside bin/ (the build
// tree) or lib/gtquery/ (an installed tree).
std::string DefaultLibrary() {
#ifdef _WIN32
    return os::ExtractFilePath(os::ExecutablePath()) + "gtquery.dll";
#else
    const std::string bin = os::ExtractFilePath(os::ExecutablePath());
    const std::string installed = bin + "../lib/gtquery/libgtquery.so";
    return os::FileExists(installed) ? installed : bin + "../lib/libgtquery.so";
#endif
}

// The dialog reads the terminal while it shows, and disables the main window for that time: the stdin
// reader holds back until the window is enabled again, so the dialog's keys are not taken from it.
// A dialog that never shows (no terminal, a failure) leaves the window enabled; the first wait ends then.
void WaitWhileDialogShows(win::WindowHandle mainWindow) {
    const uint32_t start = os::TickCount();
    while (win::IsWindowEnabled(mainWindow) && os::TickCount() - start < 2000) os::SleepMs(5);
    while (!win::IsWindowEnabled(mainWindow)) os::SleepMs(20);
}

constexpr uint32_t kLogDrainGraceMs = 350;

std::string HomeOf(const HostOptions& options) {
    return options.home.empty() ? os::ExtractFilePath(os::ExecutablePath())
                                : os::IncludeTrailingPathDelimiter(os::Utf8ToGbk(options.home));
}

int Run(const HostOptions& options) {
    const std::string home = HomeOf(options);
    // A settings file the task could not read, or a value out of its range, is refused by name before
    // anything starts (the task would fail on it later, or a settings file too large abort it).
    if (const auto refusals = SettingsFileRefusals(home); !refusals.empty()) {
        for (const auto& r : refusals) HostError("settings: " + r.item + ": " + os::GbkToLocale(r.detail));
        return kExitUsage;
    }
    const uint32_t shareId = options.noSharedMemory ? 0 : os::CurrentProcessId();
    // The in-house stand-ins find their settings files in the host's home.
    os::SetEnv("GTQUERY_HOME", home);

    // The settings dialog shows in a window where there is a window station, unless the terminal is asked
    // for; the task library reads the choice from the environment.
    const bool terminalDialog = options.terminalDialog || !win::HasWindowStation();
    if (options.terminalDialog) os::SetEnv("GTQUERY_SETTINGS_DIALOG", "terminal");
    // The dialog disables the main window while it shows.
    std::atomic<win::WindowHandle> dialogParent{0};
    HeldLines held([&] {
        const win::WindowHandle w = dialogParent.load();
        return terminalDialog && w && !win::IsWindowEnabled(w);
    });

    RTaskHostInfo info{};
    int endOfPassLines = 0;
    bool loopFailed = false;
    bool refused = false;
    auto sink = [&](int code, const std::string& text) {
        if (code == kNotifyError && text.rfind("[ErrCode=", 0) == 0) loopFailed = true;
        if (code == kNotifyInfo && text == "未启用系统参数61787-对接柜台代销，请启用系统参数后再启用转换机任务")
            refused = true;
        const std::string prefix = code == kNotifyError  ? "[error] "
                                   : code == kNotifyInfo ? "[info] "
                                                         : "[notify " + std::to_string(code) + "] ";
        held.Print([prefix, text] { PrintLine(prefix, text); });
        if (options.stopAfterPasses > 0 && IsEndOfPassLine(text) && ++endOfPassLines == options.stopAfterPasses)
            win::SendMessage(info.TaskWindow, WM_TASK_STOP, 0, 0);
    };
    HostApplication app(home + "gtquery-host", options.connectionString, shareId, sink);
    if (!app.Published()) {
        HostError("cannot create the shared-memory block of the connection string");
        return kExitUsage;
    }
    win::SetFailureHandler([](std::exception_ptr failure) { PrintLine("[error] ", FailureMessage(failure)); });

    const std::string libraryPath = options.library.empty() ? DefaultLibrary() : os::Utf8ToGbk(options.library);
    std::string loadError;
    auto library = os::DynamicLibrary::Open(libraryPath, &loadError);
    if (!library) {
        HostError("cannot load " + options.library + ": " + loadError);
        return kExitUsage;
    }
    auto init = reinterpret_cast<InitGTQueryTaskFn>(library->Symbol("InitGTQueryTask"));
    auto run = reinterpret_cast<RunGTQueryTaskFn>(library->Symbol("RunGTQueryTask"));
    if (!init || !run) {
        HostError("the library exports no InitGTQueryTask/RunGTQueryTask");
        return kExitUsage;
    }

    // What would make the task fail, said before it starts (only what fails; --check shows everything).
    for (const auto& r : CheckInstallation(home, options.connectionString, options.taskNo))
        if (!r.ok) HostError("check: " + r.item + ": " + os::GbkToLocale(r.detail));

    info.NotifyWindow = app.NotifyWindow();
    info.Application = &app;  // on Windows only handed over: the library never reads it
    info.TaskNo = options.taskNo;
    if (auto failure = os::CallTaskExport([&] { init(&info); })) {
        HostError("InitGTQueryTask: " + os::GbkToLocale(*failure));
        return kExitInitFailed;
    }

    // A service manager that runs the host hears that the task runs, stops and is alive.
    auto manager = std::make_shared<ServiceManagerLink>();
    manager->Ready("task " + std::to_string(options.taskNo) + " running");
    auto watchdog = std::make_unique<WatchdogReporter>(*manager);

    // Stop requests: termination signals and the stdin line "stop"; "config" opens the settings dialog.
    const win::WindowHandle taskWindow = info.TaskWindow;
    const win::WindowHandle mainWindow = app.MainWindow();
    dialogParent = mainWindow;
    // Said at once: the task hears the request only between two of its calls (and, with the loop on
    // this window thread, only when the pass hands the thread its messages).
    auto stopRequested = [requests = std::make_shared<std::atomic<int>>(0), manager](const std::string& by) {
        manager->Stopping("stop requested");
        HostError("stop requested (" + by + ")" +
                  (++*requests == 1 ? ": the task closes its pass after its current call and stops"
                                    : " again: the task stops after its current call"));
    };
    std::thread([taskWindow, stopRequested] {
        for (;;) {
            const int signal = os::WaitTerminationSignal();
            stopRequested("signal " + std::to_string(signal));
            win::SendMessage(taskWindow, WM_TASK_STOP, 0, 0);
        }
    }).detach();
    std::thread([taskWindow, mainWindow, terminalDialog, &held, stopRequested] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line == "stop") {
                stopRequested("stdin");
                win::SendMessage(taskWindow, WM_TASK_STOP, 0, 0);
            } else if (line == "config") {
                win::SendMessage(taskWindow, WM_TASK_CONFIG, 0, win::LParam(mainWindow));
                // A dialog window leaves the standard input to this reader ("stop" closes it).
                if (terminalDialog) {
                    WaitWhileDialogShows(mainWindow);
                    held.Flush();
                }
            }
        }
    }).detach();

    std::string runFailure;
    auto runTask = [&] {
        if (auto failure = os::CallTaskExport([&] { run(info.Task, 0); })) runFailure = *failure;
    };
    if (options.runOnWindowThread) {
        runTask();
    } else {
        const win::ThreadId windowThread = win::CurrentThread();
        std::thread worker([&] {
            runTask();
            win::PostThreadQuit(windowThread, 0);
        });
        win::RunMessageLoop();
        worker.join();
    }
    manager->Stopping("the task has stopped");
    watchdog.reset();
    // A production host lives on after its task stops; this one exits. The task log's writer drains
    // its queue every 100 ms and drops what is left when the library goes: give it a few periods so
    // the run's last lines (its failure, its summary) reach the file.
    held.Flush();
    os::SleepMs(kLogDrainGraceMs);
    app.ReleaseComponents();
    if (!runFailure.empty()) {
        HostError("RunGTQueryTask: " + os::GbkToLocale(runFailure));
        return kExitRunFailed;
    }
    if (loopFailed) {
        HostError("the task stopped on a failure (its [ErrCode=...] line above)");
        return kExitLoopFailed;
    }
    if (refused) {
        HostError("the task refused to run: system parameter 61787 is not 1");
        return kExitRefused;
    }
    return 0;
}

}  // namespace

// --check: every item with its outcome; 0 only when all hold.
int RunCheck(const HostOptions& options) {
    bool allHold = true;
    for (const auto& r : CheckInstallation(HomeOf(options), options.connectionString, options.taskNo)) {
        allHold = allHold && r.ok;
        std::cout << (r.ok ? (r.warning ? "note " : "ok   ") : "FAIL ") << r.item
                  << (r.detail.empty() ? "" : ": " + os::GbkToLocale(r.detail)) << "\n";
    }
    std::cout << (allHold ? "all checks hold" : "some checks failed") << std::endl;
    return allHold ? 0 : 1;
}

#if defined(_WIN32) && !defined(GTQ_HOST_NO_TRACE_ENTRY)
// Windows has no exec: the twin runs as a child on this process's standard handles, the stop
// requests this process receives are passed on to it, and its exit status is this one's.
int RunTwin(const std::vector<std::string>& argv) {
    std::string error;
    auto twin = os::ChildProcess::Start(argv, "", &error);
    if (!twin) {
        HostError(error);
        return kExitUsage;
    }
    auto requests = std::make_shared<std::atomic<int>>(0);
    std::thread([requests] {
        for (;;) {
            os::WaitTerminationSignal();
            ++*requests;
        }
    }).detach();
    int passedOn = 0;
    for (;;) {
        if (auto rc = twin->Wait(50)) return *rc;
        for (const int seen = requests->load(); passedOn < seen; ++passedOn) twin->Terminate();
    }
}
#endif

}  // namespace gtquery::host

int main(int argc, char** argv) {
    using namespace gtquery;
    os::BlockTerminationSignals();
    std::setlocale(LC_ALL, "");  // notifications are printed in the locale's character set
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    auto options = host::ParseHostOptions(args, error);
    if (!options) {
        host::HostError(error);
        std::cerr << host::HostUsage();
        return 2;
    }
    if (options->help) {
        std::cout << host::HostUsage();
        return 0;
    }
    if (options->version) {
        std::cout << "gtquery-host " << GTQUERY_VERSION << std::endl;
        return 0;
    }
    host::SetCallTrace(options->trace);
    if (!options->statusHome.empty()) return host::PrintStatus(options->statusHome, options->taskNo);
    if (options->check) return host::RunCheck(*options);
    if (!options->configAction.empty()) return host::RunConfig(*options);
    if (!options->followHome.empty()) {
        std::atomic<bool> stop{false};
        std::thread([&stop] {
            os::WaitTerminationSignal();
            stop = true;
        }).detach();
        return host::FollowTaskLog(options->followHome, std::cout, stop,
                                   [] { return host::TimeStamp().substr(0, 10); });
    }
#ifndef GTQ_HOST_NO_TRACE_ENTRY
    if (options->noTraceEntry) {
        // The export cannot be withdrawn from a running program: the twin built without it takes over.
#ifdef _WIN32
        std::vector<std::string> twin{os::ExtractFilePath(os::ExecutablePath()) + "gtquery-host-notrace.exe"};
        twin.insert(twin.end(), args.begin(), args.end());
        return host::RunTwin(twin);
#else
        std::vector<std::string> twin{os::GbkToUtf8(os::ExtractFilePath(os::ExecutablePath())) +
                                      "gtquery-host-notrace"};
        twin.insert(twin.end(), args.begin(), args.end());
        os::ReplaceProcess(twin);
        host::HostError("cannot start " + twin[0]);
        return 2;
#endif
    }
#endif
    const int rc = host::Run(*options);
    std::cout.flush();
    return rc;
}
