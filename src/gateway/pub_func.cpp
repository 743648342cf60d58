#include "gateway/pub_func.h"

#include <memory>

#include "common/failure.h"
#include "common/thread_annotations.h"
#include "platform/bindings/mktvault.h"
#include "platform/os/os.h"

namespace gtquery {

namespace {

std::string EnvOr(const os::EnvironmentVariables& variables, const char* name, const char* def) {
    auto v = variables.Get(name);
    return v && !v->empty() ? *v : std::string(def);
}

// The two libraries are opened on first use, by whichever thread comes first.
Mutex& LibrariesLock() {
    static Mutex lock;
    return lock;
}

std::unique_ptr<os::DynamicLibrary>& PubFuncLibrary() {
    static std::unique_ptr<os::DynamicLibrary> lib;
    return lib;
}

std::unique_ptr<os::DynamicLibrary>& MktVaultLibrary() {
    static std::unique_ptr<os::DynamicLibrary> lib;
    return lib;
}

}  // namespace

std::string PubFuncLibraryName(const os::EnvironmentVariables& variables) {
    return EnvOr(variables, "GTQUERY_PUBFUNC_LIBRARY", "libq7pubfunc.so");
}
std::string MktVaultLibraryName(const os::EnvironmentVariables& variables) {
    return EnvOr(variables, "GTQUERY_MKTVAULT_LIBRARY", "libmktvault.so");
}

void* LoadPubFunc(const os::EnvironmentVariables& variables, const std::string& name) {
    MutexLock lock(LibrariesLock());
    auto& lib = PubFuncLibrary();
    if (!lib) {
        lib = os::DynamicLibrary::Open(PubFuncLibraryName(variables));
        if (!lib) throw Failure("KxDataSet加载q7pubfunc.dll失败");
    }
    void* p = lib->Symbol(name);
    if (!p) throw Failure("KxDataSet加载q7pubfunc.dll中" + name + "函数失败");
    return p;
}

int32_t GetConnectNoFromMem(const os::EnvironmentVariables& variables, int32_t beginDate, int32_t endDate,
                            const std::string& queryName) {
    using Fn = decltype(&::GetConnectNoFromMem);
    Fn fn = nullptr;
    {
        MutexLock lock(LibrariesLock());
        auto& lib = MktVaultLibrary();
        if (!lib) {
            lib = os::DynamicLibrary::Open(MktVaultLibraryName(variables));
            if (!lib) throw Failure("找不到文件mktvault.dll!");
        }
        fn = reinterpret_cast<Fn>(lib->Symbol("GetConnectNoFromMem"));
    }
    if (!fn) throw Failure("加载mktvault.dll->GetQueryConNO函数失败！");
    return fn(beginDate, endDate, queryName.empty() ? nullptr : queryName.c_str());
}

}  // namespace gtquery
