#pragma once
// The service module's process-wide state (one per loaded task library) and its seams. The free
// functions of invoke_service.h work on the process's module; tests build their own with hooks.
#include <cstdint>
#include <functional>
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

struct ServiceModuleHooks {
    // The library behind _CallServiceE.
    std::function<int32_t(const char* service, const char* request, std::string* reply)> callService;
    // Opens the running executable's module (nullptr when it cannot be opened).
    std::function<std::unique_ptr<os::DynamicLibrary>()> openExecutable;
    // Looks a symbol up in it.
    std::function<void*(const os::DynamicLibrary&, const char* name)> findSymbol;
    // A level-0 line of the "CallService" log.
    std::function<void(const std::string&)> writeLog;
};

// Production hooks: _CallServiceE, the running executable, the framework log "CallService". The one
// production factory outside task/wiring.h: the process's module below is made with them on its first
// use, and the service area cannot call into the task area that sits above it.
ServiceModuleHooks ProductionServiceModuleHooks();

// Calls may come from several threads at once (accounts synchronised side by side): the look-up of
// the trace entry is locked, the calls themselves are not.
class TServiceModule {
public:
    explicit TServiceModule(ServiceModuleHooks hooks);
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
    // The trace entry, found at most once (a failed look-up is tried again, at most three times).
    RunningLogEntry TraceEntry();

    ServiceModuleHooks hooks_;
    std::string moduleFileName_;
    mutable Mutex traceLock_;
    RunningLogEntry traceEntry_ GUARDED_BY(traceLock_) = nullptr;
    int32_t traceAttemptsLeft_ GUARDED_BY(traceLock_) = 2;
    std::unique_ptr<os::DynamicLibrary> executable_ GUARDED_BY(traceLock_);  // keeps the entry's module open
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
