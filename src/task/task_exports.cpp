// The two exports and what happens when the library is loaded and unloaded.
#include <memory>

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
            LoadServiceModule();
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

}  // namespace

}  // namespace gtquery

extern "C" GTQ_EXPORT int32_t GTQ_STDCALL InitGTQueryTask(gtquery::RTaskHostInfo* hostInfo) {
    using namespace gtquery;
    int step = 0;
    try {
        if (!g_lifetime.loadFailure.empty()) throw Failure(g_lifetime.loadFailure);
        step = 1;
        if (!hostInfo) throw Failure("RTaskHostInfo is null");
        IHostApplication* host = hostInfo->Application;
        step = 2;
        // The host's object owns the task: the library's own one owns nothing, so without a host
        // object the task would be freed as soon as it is made.
        if (!host) throw Failure("RTaskHostInfo.Application is null");
        AdoptApplication(host);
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
        throw Failure("[errorCode=" + std::to_string(step) + "]任务初始化失败：" +
                      FailureMessage(std::current_exception()));
    }
    return 1;
}

extern "C" GTQ_EXPORT void GTQ_STDCALL RunGTQueryTask(gtquery::TGTQueryTask* task, int32_t /*unused*/) {
    if (!task) return;
    gtquery::RunTaskLoop(*task, gtquery::ProductionRunLoopHooks());
}
