#include "platform/os/win32/windows_api.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/failure.h"
#include "platform/os/os.h"
#include "platform/os/os_internal.h"
#include "platform/os/win32/win32_text.h"

namespace gtquery::os {

using win32::Narrow;
using win32::Wide;

namespace {
// The registry key of the per-user settings: HKEY_CURRENT_USER\Software\Trade\<section>.
std::wstring UserKey(const std::string& section) { return L"Software\\Trade\\" + Wide(section); }
}  // namespace

// Both the process environment (seen by child processes and other modules) and the C run time's copy.
void SetEnv(const std::string& name, const std::string& value) {
    // Held across both updates, so that holders of the same lock do not see the two copies
    // disagree.
    std::lock_guard<std::mutex> g(detail::EnvironmentLock());
    ::SetEnvironmentVariableA(name.c_str(), value.c_str());
    ::_putenv_s(name.c_str(), value.c_str());  // an empty value removes it: Windows keeps no empty variables
}

void UnsetEnv(const std::string& name) {
    std::lock_guard<std::mutex> g(detail::EnvironmentLock());
    ::SetEnvironmentVariableA(name.c_str(), nullptr);
    ::_putenv_s(name.c_str(), "");
}

// Must be read straight after the failed call, since later API calls can overwrite the code.
int LastErrorCode() { return int(::GetLastError()); }

std::string SystemErrorMessage(int code) { return win32::ErrorText(DWORD(code)); }

std::string ExecutablePath() {
    std::wstring buf(32768, L'\0');
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
    if (n == 0) return "";
    buf.resize(n);
    return Narrow(buf);
}

bool ProcessRunning(uint32_t pid) {
    if (pid == 0) return false;
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return ::GetLastError() == ERROR_ACCESS_DENIED;  // it exists, but is not ours to look at
    DWORD code = 0;
    const bool running = ::GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    ::CloseHandle(h);
    return running;
}

std::vector<std::string> FileNamesInFolder(const std::string& folder) {
    std::vector<std::string> names;
    const std::string pattern = IncludeTrailingPathDelimiter(folder) + "*";
    WIN32_FIND_DATAW d{};
    HANDLE h = ::FindFirstFileW(Wide(pattern).c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(Narrow(d.cFileName));
    } while (::FindNextFileW(h, &d));
    ::FindClose(h);
    return names;
}

std::string CurrentDirectory() {
    // The first call returns the size with the terminating null, the second the length without it,
    // so the resize drops the null.
    DWORD n = ::GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return "";
    std::wstring buf(n, L'\0');
    n = ::GetCurrentDirectoryW(n, buf.data());
    buf.resize(n);
    return Narrow(buf);
}

std::string UserSettingsFile() { return "HKEY_CURRENT_USER\\Software\\Trade"; }

std::optional<std::string> ReadUserSetting(const std::string& section, const std::string& key) {
    HKEY h = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, UserKey(section).c_str(), 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS)
        return std::nullopt;
    std::wstring name = Wide(key);
    DWORD type = 0;
    DWORD size = 0;
    std::optional<std::string> result;
    // Asked twice: first for the size alone, then for the data. A missing key or value gives
    // nullopt, while an existing value that is not text throws.
    if (::RegQueryValueExW(h, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        std::string data(size, '\0');
        if (::RegQueryValueExW(h, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) ==
            ERROR_SUCCESS) {
            data.resize(size);
            if (type == REG_SZ || type == REG_EXPAND_SZ) {
                // The size is in bytes, and a stored string may or may not end in nulls, so those
                // at the end are removed.
                std::wstring w(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
                while (!w.empty() && w.back() == L'\0') w.pop_back();
                result = Narrow(w);
            } else {
                // A value that is not text is the registry's failure for a text read, not a value.
                ::RegCloseKey(h);
                throw Failure("Invalid data type for '" + key + "'");
            }
        }
    }
    ::RegCloseKey(h);
    return result;
}

bool WriteUserSetting(const std::string& section, const std::string& key, const std::optional<std::string>& value) {
    const std::wstring name = Wide(key);
    HKEY h = nullptr;
    if (!value) {
        if (::RegOpenKeyExW(HKEY_CURRENT_USER, UserKey(section).c_str(), 0, KEY_SET_VALUE, &h) != ERROR_SUCCESS)
            return true;  // no key, no value
        const LSTATUS r = ::RegDeleteValueW(h, name.c_str());
        ::RegCloseKey(h);
        // Deleting a value that is not there counts as success, as the wanted state is already
        // reached.
        return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
    }
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, UserKey(section).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h,
                          nullptr) != ERROR_SUCCESS)
        return false;
    const std::wstring data = Wide(*value);
    // The length is in bytes and includes the terminating null: two UTF-16 units take 6 bytes.
    const LSTATUS r = ::RegSetValueExW(h, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                       DWORD((data.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(h);
    return r == ERROR_SUCCESS;
}

// Windows has no exec: the program is started with the same standard handles and this process ends
// with its exit code once it ends.
bool ReplaceProcess(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    std::wstring cmd;
    for (const auto& a : argv) {
        // Each argument is quoted so that spaces stay inside it, and a quote within gets a
        // backslash: a"b becomes "a\"b".
        if (!cmd.empty()) cmd += L' ';
        cmd += L'"';
        for (wchar_t c : Wide(a)) {
            if (c == L'"') cmd += L'\\';
            cmd += c;
        }
        cmd += L'"';
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, hence the modifiable buffer; TRUE lets the
    // child inherit the inheritable handles. Once the program has started, this function does not
    // return.
    if (!::CreateProcessW(Wide(argv[0]).c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return false;
    ::CloseHandle(pi.hThread);
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    // Stays 1 if the exit code cannot be read.
    DWORD code = 1;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::ExitProcess(code);
}

}  // namespace gtquery::os
