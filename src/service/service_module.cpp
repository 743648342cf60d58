#include "service/service_module.h"

#include <algorithm>

#include "common/call_watch.h"
#include "common/failure.h"
#include "common/gbk_text.h"
#include "platform/os/os.h"

namespace gtquery {

TServiceModule::TServiceModule(ServiceModuleEnv& env) : env_(env) {}

TServiceModule::~TServiceModule() = default;

int32_t TServiceModule::InvokeService(const std::string& serviceName, const std::string& request, std::string& reply) {
    TraceServiceCall(serviceName);
    const OutstandingCall call(serviceName);
    return env_.CallService(serviceName.c_str(), request.c_str(), &reply);
}

void TServiceModule::TraceServiceCall(const std::string& serviceName) {
    RunningLogEntry entry = nullptr;
    {
        MutexLock lock(traceLock_);
        if (!traceEntry_) {
            // At most three look-ups per process; after that calls go untraced without a word.
            if (traceAttemptsLeft_ < 0) return;
            --traceAttemptsLeft_;
            std::unique_ptr<os::DynamicLibrary> exe = env_.OpenExecutable();
            if (!exe) {
                WriteCallServiceLog("[E] 框架加载失败");
                return;
            }
            void* found = env_.FindSymbol(*exe, "running_log");
            if (!found) {
                WriteCallServiceLog("[E] 框架链路跟踪库函数加载失败, 如未配置，请忽略该提示");
                return;
            }
            traceEntry_ = reinterpret_cast<RunningLogEntry>(found);
            executable_ = std::move(exe);
        }
        entry = traceEntry_;
    }
    entry(moduleFileName_.c_str(), nullptr, serviceName.c_str());
}

void TServiceModule::WriteCallServiceLog(const std::string& text) { env_.WriteLog(text); }

std::unique_ptr<os::DynamicLibrary> CheckMiddlewareClient(const std::string& clientName,
                                                          const std::string& hostExecutablePath,
                                                          const std::vector<std::string>& frontEndPrograms,
                                                          const std::string& companionName,
                                                          std::unique_ptr<os::DynamicLibrary>* companion) {
    // Takes the already loaded client or loads it; either way it stays in the process.
    std::unique_ptr<os::DynamicLibrary> client = os::DynamicLibrary::Open(clientName, nullptr, /*keepLoaded=*/true);
    if (client) {
        // The companion is tried only when one is named and wtuxws32.dll does not lie beside the
        // host executable. Failing to open it raises nothing here; the caller just receives a null
        // handle.
        if (!companionName.empty() && !os::FileExists(os::ExtractFilePath(hostExecutablePath) + "wtuxws32.dll")) {
            auto second = os::DynamicLibrary::Open(companionName, nullptr, /*keepLoaded=*/true);
            if (companion) *companion = std::move(second);
        }
        return client;
    }
    // Only the host name is lowered here, so "Front.EXE" matches an entry "front.exe" but not
    // "Front.exe": the list must already be in lower case.
    const std::string host = LowerAscii(os::ExtractFileName(hostExecutablePath));
    if (std::find(frontEndPrograms.begin(), frontEndPrograms.end(), host) != frontEndPrograms.end())
        throw Failure("找不到文件wtuxws32.dll, 请确认是否已经安装Tuxedo客户端!");
    return nullptr;
}

}  // namespace gtquery
