#include "platform/os/win32/windows_api.h"

#include "platform/wine_paths.h"
#include "platform/os/win32/win32_text.h"

namespace gtquery::os {

namespace {

// wine's own kernel32 exports; absent on a real Windows. Both results are on the process heap.
using UnixNameFn = char*(__cdecl*)(const wchar_t*);
using DosNameFn = wchar_t*(__cdecl*)(const char*);

FARPROC WineExport(const char* name) {
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    return kernel ? ::GetProcAddress(kernel, name) : nullptr;
}

}  // namespace

std::optional<std::string> WineUnixPath(const std::string& windowsPath) {
    auto fn = reinterpret_cast<UnixNameFn>(reinterpret_cast<void*>(WineExport("wine_get_unix_file_name")));
    if (!fn) return std::nullopt;
    char* name = fn(win32::Wide(windowsPath).c_str());
    if (!name) return std::nullopt;
    std::string result(name);  // the Unix locale's bytes, UTF-8 here
    ::HeapFree(::GetProcessHeap(), 0, name);
    return result;
}

std::optional<std::string> WineWindowsPath(const std::string& unixPath) {
    auto fn = reinterpret_cast<DosNameFn>(reinterpret_cast<void*>(WineExport("wine_get_dos_file_name")));
    if (!fn) return std::nullopt;
    wchar_t* name = fn(unixPath.c_str());
    if (!name) return std::nullopt;
    std::string result = win32::Narrow(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    return result;
}

}  // namespace gtquery::os
