// The two exports and what happens when the library is loaded and unloaded.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "common/failure.h"
#include "gtquery/task_host.h"
#include "localdb/resource_manager.h"
#include "platform/app/application.h"
#include "platform/app/task_context.h"
#include "service/invoke_service.h"
#include "task/connection_string.h"
#include "task/gtquery_task.h"
#include "task/run_loop.h"
#include "task/task_instance_lock.h"
#include "task/wiring.h"

#if defined(_WIN32)
#include "platform/os/win32/windows_api.h"
#endif

namespace gtquery {

namespace {

// Load: the library starts with its own application object, its pool asks the host for the
// connection string and the service module checks for the middleware client. Unload: the own object
// goes back, so the host's adopted object is never freed here.
struct LibraryLifetime {
    LibraryLifetime() {
        AdoptApplication(nullptr);
        SetConnectionStringProvider([] {
            std::string connectionString;
            GetConnectionString(connectionString);
            return connectionString;
        });
        // A loader cannot be refused from here without ending the process: a failed presence check
        // is kept and refuses the initialisation instead.
        try {
            LoadServiceModule(ProductionTaskEnv().variables);
        } catch (...) {
            loadFailure = FailureMessage(std::current_exception());
        }
    }
    ~LibraryLifetime() {
        UnloadServiceModule();
        AdoptApplication(nullptr);
    }
    std::string loadFailure;
};

const LibraryLifetime g_lifetime;

// The host's application as the library reaches it: on Windows through the window system (the object
// at offset 8 stays the host's own, never read); elsewhere the interface the host hands over.
IHostApplication& HostApplicationOf(RTaskHostInfo& hostInfo) {
#if defined(_WIN32)
    return WindowSystemApplication(hostInfo.NotifyWindow, ProductionTaskEnv().variables.Get("GTQUERY_HOME"));
#else
    // The host's object owns the task: the library's own one owns nothing, so without a host
    // object the task would be freed as soon as it is made.
    if (!hostInfo.Application) throw Failure("RTaskHostInfo.Application is null");
    return *hostInfo.Application;
#endif
}

// InitGTQueryTask's steps; the failure text, or nothing.
std::optional<std::string> InitTask(RTaskHostInfo* hostInfo) noexcept {
    int step = 0;
    try {
        if (!g_lifetime.loadFailure.empty()) throw Failure(g_lifetime.loadFailure);
        step = 1;
        if (!hostInfo) throw Failure("RTaskHostInfo is null");
        step = 2;
        AdoptApplication(&HostApplicationOf(*hostInfo));
        auto task = std::make_shared<TGTQueryTask>(Application());
        Application().OwnComponent(task);
        step = 3;
        hostInfo->TaskWindow = task->HandleNeeded();
        step = 4;
        hostInfo->Task = task.get();
        step = 5;
        RememberTaskNumber(static_cast<int32_t>(hostInfo->TaskNo));
        step = 6;
        std::string connectionString;
        GetConnectionString(connectionString);
        RememberConnectionString(connectionString);
        step = 7;
        step = 8;
        task->Stopped = false;
        step = 9;
        task->HostInfo = hostInfo;
        step = 10;
        // One instance per task number on this machine; a refused task object never runs a pass.
        step = 11;
        try {
            HoldTaskInstanceLock(static_cast<int32_t>(hostInfo->TaskNo));
        } catch (...) {
            task->Stopped = true;
            throw;
        }
    } catch (...) {
        try {
            return "[errorCode=" + std::to_string(step) + "]任务初始化失败：" +
                   FailureMessage(std::current_exception());
        } catch (...) {
            return std::string();  // no memory for the text: the failure is still raised
        }
    }
    return std::nullopt;
}

// The loop; the text of a failure raised before it ran, or nothing.
std::optional<std::string> RunTask(TGTQueryTask* task) noexcept {
    if (!task) return std::nullopt;
    try {
        RunTaskLoop(*task, ProductionRunLoop()->Env());
    } catch (...) {
        try {
            return FailureMessage(std::current_exception());
        } catch (...) {
            return std::string();
        }
    }
    return std::nullopt;
}

#if defined(_WIN32)
// The text of the last failure raised on this thread: the exception's argument points into it.
thread_local std::string tRaisedFailure;

// Raised from the export's own frame once nothing of the library's is left to unwind: a host's
// handler unwinds through it with the system's unwinding, which runs no C++ destructor.
[[noreturn]] void RaiseToHost(std::string&& failure) noexcept {
    tRaisedFailure = std::move(failure);
    const ULONG_PTR args[kTaskFailureArgCount] = {reinterpret_cast<ULONG_PTR>(tRaisedFailure.c_str()),
                                                  ULONG_PTR(tRaisedFailure.size())};
    ::RaiseException(kTaskFailureException, EXCEPTION_NONCONTINUABLE, kTaskFailureArgCount, args);
    std::abort();  // a non-continuable exception never returns
}
#else
[[noreturn]] void RaiseToHost(std::string&& failure) { throw Failure(std::move(failure)); }
#endif

}  // namespace

}  // namespace gtquery

// Nothing but the raised failure leaves either export: no C++ exception crosses into a host.
extern "C" GTQ_EXPORT int32_t GTQ_STDCALL InitGTQueryTask(gtquery::RTaskHostInfo* hostInfo) {
    if (auto failure = gtquery::InitTask(hostInfo)) gtquery::RaiseToHost(std::move(*failure));
    return 1;
}

extern "C" GTQ_EXPORT void GTQ_STDCALL RunGTQueryTask(gtquery::TGTQueryTask* task, int32_t /*unused*/) {
    if (auto failure = gtquery::RunTask(task)) gtquery::RaiseToHost(std::move(*failure));
}
