#include "service/invoke_service.h"

#include "log/framework_log.h"
#include "platform/app/application.h"
#include "platform/bindings/atmi_client.h"
#include "platform/bindings/q7pubfunc.h"
#include "platform/os/ini_file.h"
#include "platform/os/os.h"
#include "service/service_module.h"
#include "service/service_settings.h"

namespace gtquery {
namespace {

// The middleware client found at load, kept for the life of the library.
std::unique_ptr<os::DynamicLibrary>& MiddlewareClient() {
    static std::unique_ptr<os::DynamicLibrary> client;
    return client;
}

}  // namespace

namespace {

class ProductionServiceModuleEnvImpl final : public ServiceModuleEnv {
public:
    int32_t CallService(const char* service, const char* request, std::string* reply) override {
        // The library's own string: it keeps the reply's text where the library leaves it alone.
        LibString text(reply ? std::string_view(*reply) : std::string_view());
        const int32_t rc = _CallServiceE(service, request, reply ? &text : nullptr);
        if (reply) *reply = text.Text();
        return rc;
    }
    std::unique_ptr<os::DynamicLibrary> OpenExecutable() override { return os::DynamicLibrary::Self(); }
    void* FindSymbol(const os::DynamicLibrary& executable, const char* name) override {
        return executable.Symbol(name);
    }
    void WriteLog(const std::string& text) override { CallServiceLog().Write(text, "", 0); }
};

}  // namespace

ServiceModuleEnv& ProductionServiceModuleEnv() {
    static ProductionServiceModuleEnvImpl env;
    return env;
}

TServiceModule& ServiceModule() {
    static TServiceModule module(ProductionServiceModuleEnv());
    return module;
}

int32_t InvokeService(const std::string& serviceName, const std::string& request, std::string& reply) {
    return ServiceModule().InvokeService(serviceName, request, reply);
}

void TraceServiceCall(const std::string& serviceName) { ServiceModule().TraceServiceCall(serviceName); }

void WriteCallServiceLog(const std::string& text) { ServiceModule().WriteCallServiceLog(text); }

void LoadServiceModule(const os::EnvironmentVariables& variables) {
    ServiceModule().SetModuleFileName(
        os::ExtractFileName(os::ModulePathOfAddress(reinterpret_cast<const void*>(&LoadServiceModule))));
    // On Unix the workstation client is one library (no companion name there).
    const os::IniFile settings(TaskSettingsFile());
    static std::unique_ptr<os::DynamicLibrary> companion;
    MiddlewareClient() = CheckMiddlewareClient(
        atmi::AtmiLibraryName(variables), os::ExecutablePath(),
        ParseFrontEndPrograms(settings.ReadString(kServiceSection, kServiceFrontEndProgramsName, "")),
        atmi::AtmiCompanionLibraryName(), &companion);
}

// Clears the name only; the client handles stay as they are.
void UnloadServiceModule() { ServiceModule().SetModuleFileName(std::string()); }

}  // namespace gtquery
