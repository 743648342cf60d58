#pragma once
// The service module's process-wide state (one per loaded task library) and its seams. The free
// functions of invoke_service.h work on the process's module; tests build their own with fakes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/thread_annotations.h"
#include "platform/bindings/library_call.h"

namespace gtquery {

namespace os {
class DynamicLibrary;
}

// The host's trace entry: module file name, null, service name (the in-house calling convention).
using RunningLogEntry = void(GTQ_LIBCALL*)(const char* moduleFileName, const void* reserved, const char* serviceName);

// What the module calls out to; the production one is ProductionServiceModuleEnv().
class ServiceModuleEnv {
public:
    virtual ~ServiceModuleEnv() = default;
    // The library behind _CallServiceE.
    virtual int32_t CallService(const char* service, const char* request, std::string* reply) = 0;
    // Opens the running executable's module (nullptr when it cannot be opened).
    virtual std::unique_ptr<os::DynamicLibrary> OpenExecutable() = 0;
    // Looks a symbol up in it.
    virtual void* FindSymbol(const os::DynamicLibrary& executable, const char* name) = 0;
    // A level-0 line of the "CallService" log.
    virtual void WriteLog(const std::string& text) = 0;
};

// _CallServiceE, the running executable, the framework log "CallService". The one production
// implementation outside task/: the process's module below is made with it on its first use, and the
// service area cannot call into the task area that sits above it.
ServiceModuleEnv& ProductionServiceModuleEnv();

// Calls may come from several threads at once (accounts synchronised side by side): the look-up of
// the trace entry is locked, the calls themselves are not.
class TServiceModule {
public:
    // `env` outlives the module.
    explicit TServiceModule(ServiceModuleEnv& env);
    ~TServiceModule();
    TServiceModule(const TServiceModule&) = delete;
    TServiceModule& operator=(const TServiceModule&) = delete;

    int32_t InvokeService(const std::string& serviceName, const std::string& request, std::string& reply);
    void TraceServiceCall(const std::string& serviceName);
    void WriteCallServiceLog(const std::string& text);

    void SetModuleFileName(std::string name) { moduleFileName_ = std::move(name); }
    const std::string& ModuleFileName() const { return moduleFileName_; }
    int32_t TraceAttemptsLeft() const {
        MutexLock lock(traceLock_);
        return traceAttemptsLeft_;
    }
    bool Traced() const {
        MutexLock lock(traceLock_);
        return traceEntry_ != nullptr;
    }

private:
    ServiceModuleEnv& env_;
    std::string moduleFileName_;
    // Settlement calls may be made from several threads at once: the look-up is made by one of them.
    mutable Mutex traceLock_;
    RunningLogEntry traceEntry_ GUARDED_BY(traceLock_) = nullptr;
    int32_t traceAttemptsLeft_ GUARDED_BY(traceLock_) = 2;
    // Keeps the trace entry's module open.
    std::unique_ptr<os::DynamicLibrary> executable_ GUARDED_BY(traceLock_);
};

// The process's module, used by InvokeService, TraceServiceCall and WriteCallServiceLog.
TServiceModule& ServiceModule();

// The presence check of the middleware client, given the client's library name, the host
// executable's path and the front-end list (lower-cased names). Returns the loaded client, or
// nullptr when it is missing under another host; raises under a front-end host. With the client
// present and no "wtuxws32.dll" in the host executable's folder, the companion library (when named)
// is taken or loaded as well and kept (into `companion` when given); its absence is no error.
std::unique_ptr<os::DynamicLibrary> CheckMiddlewareClient(const std::string& clientName,
                                                          const std::string& hostExecutablePath,
                                                          const std::vector<std::string>& frontEndPrograms,
                                                          const std::string& companionName = std::string(),
                                                          std::unique_ptr<os::DynamicLibrary>* companion = nullptr);

}  // namespace gtquery
