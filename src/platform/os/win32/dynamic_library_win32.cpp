/*
 * Loads libraries through Win32 module handles and looks up symbols and module paths. Open turns a
 * Unix-style name into a DLL path before loading, and both Open and Self hand the DynamicLibrary
 * one counted reference, which its destructor gives back. ModuleReference holds a counted
 * reference to the module containing an address, and gives it up either in its destructor or
 * through EndThreadAndRelease.
 */
#include "platform/os/win32/windows_api.h"

#include "platform/os/os.h"
#include "platform/os/win32/win32_text.h"

namespace gtquery::os {

namespace {

// Portable code names libraries by their Unix file names ("libq7pubfunc.so"); on Windows the same
// library is "q7pubfunc.dll" in the same folder.
std::string WindowsLibraryName(const std::string& name) {
    const std::string file = ExtractFileName(name);
    // The size must exceed 6, the length of "lib" plus ".so", so that something is left between
    // them. "/opt/libabc.so" has the file part "libabc.so" of 9 characters: the folder "/opt/"
    // stays, 3 characters are taken from position 3, and the result is "/opt/abc.dll".
    if (file.size() > 6 && file.compare(0, 3, "lib") == 0 && file.compare(file.size() - 3, 3, ".so") == 0)
        return name.substr(0, name.size() - file.size()) + file.substr(3, file.size() - 6) + ".dll";
    return name;
}

std::string WithBackslashes(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

}  // namespace

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::string& name, std::string* error, bool keepLoaded) {
    const std::string file = WithBackslashes(WindowsLibraryName(name));
    // A path loads its folder's dependencies first (the in-house libraries beside the task library).
    const DWORD flags = file.find('\\') != std::string::npos ? LOAD_WITH_ALTERED_SEARCH_PATH : 0;
    HMODULE h = ::LoadLibraryExW(win32::Wide(file).c_str(), nullptr, flags);
    if (!h) {
        if (error) *error = "cannot load " + file + ": " + win32::ErrorText(::GetLastError());
        return nullptr;
    }
    // A module handle is the module's base address, so it serves as the address to look up.
    // Pinning keeps the library loaded until the process ends, even after the destructor's
    // FreeLibrary.
    if (keepLoaded) {
        HMODULE pinned = nullptr;
        ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                             reinterpret_cast<LPCWSTR>(h), &pinned);
    }
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(h));
}

// The executable's module with its reference count raised, so that the destructor's FreeLibrary balances it.
std::unique_ptr<DynamicLibrary> DynamicLibrary::Self() {
    HMODULE h = nullptr;
    if (!::GetModuleHandleExW(0, nullptr, &h) || !h) return nullptr;
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(h));
}

DynamicLibrary::~DynamicLibrary() {
    if (handle_) ::FreeLibrary(static_cast<HMODULE>(handle_));
}

void* DynamicLibrary::Symbol(const std::string& name) const {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name.c_str()));
}

std::string ModulePathOfAddress(const void* address) {
    HMODULE h = nullptr;
    // The reference count is left alone here, so there is nothing to release.
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(address), &h))
        return std::string();
    std::wstring buf(32768, L'\0');
    DWORD n = ::GetModuleFileNameW(h, buf.data(), DWORD(buf.size()));
    if (n == 0) return std::string();
    buf.resize(n);
    return win32::Narrow(buf);
}

ModuleReference ModuleReference::OfAddress(const void* address) {
    ModuleReference reference;
    HMODULE h = nullptr;
    if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, static_cast<LPCWSTR>(address), &h))
        reference.handle_ = h;
    return reference;
}

ModuleReference::~ModuleReference() {
    if (handle_) ::FreeLibrary(static_cast<HMODULE>(handle_));
}

void ModuleReference::EndThreadAndRelease() {
    HMODULE h = static_cast<HMODULE>(handle_);
    // Cleared first, because the call below takes over the reference and does not return. Without
    // a handle the method simply returns and the thread goes on.
    handle_ = nullptr;
    if (h) ::FreeLibraryAndExitThread(h, 0);
}

}  // namespace gtquery::os
