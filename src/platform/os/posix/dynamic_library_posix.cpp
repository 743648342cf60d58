/*
 * Loads shared libraries with dlopen and looks symbols up in them. Open and Self hand the handle
 * to a DynamicLibrary, whose destructor gives it back with dlclose. A failed load comes back as
 * null, and an address in no known module as an empty path.
 */
#include <dlfcn.h>

#include "platform/os/os.h"

namespace gtquery::os {

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::string& name, std::string* error, bool keepLoaded) {
    dlerror();
    // RTLD_NOW makes an unresolved symbol fail here, where error can be filled, not at some later
    // call; RTLD_NODELETE keeps the code mapped even after dlclose.
    void* h = ::dlopen(GbkToUtf8(name).c_str(), RTLD_NOW | RTLD_LOCAL | (keepLoaded ? RTLD_NODELETE : 0));
    if (!h) {
        if (error) {
            const char* e = dlerror();
            *error = e ? e : "cannot load " + name;
        }
        return nullptr;
    }
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(h));
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::Self() {
    void* h = ::dlopen(nullptr, RTLD_NOW);
    if (!h) return nullptr;
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(h));
}

DynamicLibrary::~DynamicLibrary() {
    if (handle_) ::dlclose(handle_);
}

void* DynamicLibrary::Symbol(const std::string& name) const { return ::dlsym(handle_, name.c_str()); }

std::string ModulePathOfAddress(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || !info.dli_fname) return std::string();
    return Utf8ToGbk(info.dli_fname);
}

// The library's threads are joined before it goes: no reference is needed.
ModuleReference ModuleReference::OfAddress(const void* /*address*/) { return ModuleReference(); }

ModuleReference::~ModuleReference() = default;

void ModuleReference::EndThreadAndRelease() {}

}  // namespace gtquery::os
