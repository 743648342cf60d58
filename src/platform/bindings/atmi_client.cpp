#include "platform/bindings/atmi_client.h"

#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "platform/os/os.h"

namespace gtquery::atmi {

namespace {

struct LoadedClient {
    std::unique_ptr<os::DynamicLibrary> library;
    AtmiClient client;
};

struct ClientRegistry {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<LoadedClient>> byName;
};

ClientRegistry& Registry() {
    // Never destroyed: a client library must not be unloaded at exit while another thread may still
    // be inside it or own a context of it; clients stay loaded until the process ends.
    alignas(ClientRegistry) static unsigned char storage[sizeof(ClientRegistry)];
    static ClientRegistry* const registry = new (storage) ClientRegistry;
    return *registry;
}

template <typename F>
F Resolve(const os::DynamicLibrary& lib, const char* name) {
    return reinterpret_cast<F>(lib.Symbol(name));
}

}  // namespace

bool AtmiClient::HasCallFunctions() const {
    // The other entries are not tested here, so a caller of tprealloc, tuxputenv or tpchkauth must
    // check that pointer itself.
    return tpinit && tpterm && tpalloc && tpfree && tpcall && tpstrerror && gettperrno;
}

std::string AtmiClient::ErrorText(int err) const {
    if (tpstrerror) {
        const char* text = tpstrerror(err);
        if (text) return text;
    }
    return "TPERROR " + std::to_string(err);
}

std::string AtmiLibraryName(const os::EnvironmentVariables& variables) {
    auto v = variables.Get("GTQUERY_ATMI_LIBRARY");
    if (v && !v->empty()) return *v;
#ifdef _WIN32
    return "wtuxws32.dll";
#else
    return "libwsc.so";
#endif
}

std::string AtmiCompanionLibraryName() {
#ifdef _WIN32
    return "libwsc.dll";
#else
    return std::string();
#endif
}

const AtmiClient* BindAtmiClient(const os::EnvironmentVariables& variables, std::string* error) {
    const std::string name = AtmiLibraryName(variables);
    ClientRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.byName.find(name);
    if (it != r.byName.end()) return &it->second->client;

    std::string loadError;
    auto lib = os::DynamicLibrary::Open(name, &loadError, /*keepLoaded=*/true);
    if (!lib) {
        if (error) *error = loadError.empty() ? "cannot load " + name : loadError;
        return nullptr;
    }
    auto loaded = std::make_unique<LoadedClient>();
    AtmiClient& c = loaded->client;
    c.libraryName = name;
    c.tpinit = Resolve<TpInitFn>(*lib, "tpinit");
    c.tpterm = Resolve<TpTermFn>(*lib, "tpterm");
    c.tpalloc = Resolve<TpAllocFn>(*lib, "tpalloc");
    c.tprealloc = Resolve<TpReallocFn>(*lib, "tprealloc");
    c.tpfree = Resolve<TpFreeFn>(*lib, "tpfree");
    c.tpcall = Resolve<TpCallFn>(*lib, "tpcall");
    c.tpstrerror = Resolve<TpStrErrorFn>(*lib, "tpstrerror");
    c.gettperrno = Resolve<GetTpErrnoFn>(*lib, "gettperrno");
    c.tuxputenv = Resolve<TuxPutEnvFn>(*lib, "tuxputenv");
    c.tpchkauth = Resolve<TpChkAuthFn>(*lib, "tpchkauth");
    c.tpgetctxt = Resolve<TpGetCtxtFn>(*lib, "tpgetctxt");
    c.tpsetctxt = Resolve<TpSetCtxtFn>(*lib, "tpsetctxt");
    c.Fget = Resolve<FmlFn>(*lib, "Fget");
    c.Fchg = Resolve<FmlFn>(*lib, "Fchg");
    c.Fadd = Resolve<FmlFn>(*lib, "Fadd");
    loaded->library = std::move(lib);
    const AtmiClient* result = &loaded->client;
    r.byName.emplace(name, std::move(loaded));
    return result;
}

}  // namespace gtquery::atmi
