#include "platform/os/win32/windows_api.h"

#include <chrono>

#include "platform/os/child_process.h"
#include "platform/os/win32/win32_text.h"

namespace gtquery::os {

// On Windows the object keeps the child's process handle in its id field (a handle fits it on the
// 32-bit host); Pid() answers that handle.
static_assert(sizeof(HANDLE) <= sizeof(int), "process handles must fit the id field");

namespace {

HANDLE H(int pid) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(static_cast<unsigned>(pid))); }

// The exit status a signal would give on Unix: a terminated child reports 128 + 15, a killed one 128 + 9.
constexpr DWORD kTerminatedCode = 128 + 15;
constexpr DWORD kKilledCode = 128 + 9;

void QuoteArgument(std::wstring& cmd, const std::wstring& arg) {
    if (!cmd.empty()) cmd += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        cmd += arg;
        return;
    }
    cmd += L'"';
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
        } else if (c == L'"') {
            cmd.append(backslashes * 2 + 1, L'\\');
            backslashes = 0;
        } else {
            cmd.append(backslashes, L'\\');
            backslashes = 0;
        }
        if (c != L'\\') cmd += c;
    }
    cmd.append(backslashes * 2, L'\\');
    cmd += L'"';
}

std::wstring CommandLine(const std::vector<std::string>& argv) {
    std::wstring cmd;
    for (const auto& a : argv) QuoteArgument(cmd, win32::Wide(a));
    return cmd;
}

// Starts the child; `out` (inheritable) receives its stdout and stderr when not null.
HANDLE Spawn(const std::vector<std::string>& argv, HANDLE out, std::string* error) {
    std::wstring cmd = CommandLine(argv);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (out) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = out;
        si.hStdError = out;
    }
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(win32::Wide(argv[0]).c_str(), cmd.data(), nullptr, nullptr, out ? TRUE : FALSE,
                          CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si, &pi)) {
        if (error) *error = "cannot start " + argv[0] + ": " + win32::ErrorText(::GetLastError());
        return nullptr;
    }
    ::CloseHandle(pi.hThread);
    return pi.hProcess;
}

HANDLE OpenOutput(const std::string& path, bool append, std::string* error) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE h = ::CreateFileW(win32::Wide(path).c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, append ? OPEN_ALWAYS : CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (error) *error = "cannot open " + path + ": " + win32::ErrorText(::GetLastError());
        return nullptr;
    }
    return h;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& argv, const std::string& outputFile,
                                                  std::string* error) {
    if (argv.empty()) {
        if (error) *error = "no program";
        return nullptr;
    }
    HANDLE out = nullptr;
    if (!outputFile.empty() && !(out = OpenOutput(outputFile, true, error))) return nullptr;
    HANDLE process = Spawn(argv, out, error);
    if (out) ::CloseHandle(out);
    if (!process) return nullptr;
    return std::unique_ptr<ChildProcess>(new ChildProcess(static_cast<int>(reinterpret_cast<uintptr_t>(process))));
}

ChildProcess::~ChildProcess() {
    if (!status_) {
        Kill();
        Wait(-1);
    }
    ::CloseHandle(H(pid_));
}

// Windows has no termination request a console program can be sent from outside its console:
// both end the process, with the exit status the Unix signal would give.
void ChildProcess::Terminate() {
    if (!status_) ::TerminateProcess(H(pid_), kTerminatedCode);
}

void ChildProcess::Kill() {
    if (!status_) ::TerminateProcess(H(pid_), kKilledCode);
}

bool ChildProcess::Running() { return !Wait(0).has_value(); }

std::optional<int> ChildProcess::Wait(int timeoutMs) {
    if (status_) return status_;
    DWORD r = ::WaitForSingleObject(H(pid_), timeoutMs < 0 ? INFINITE : DWORD(timeoutMs));
    if (r == WAIT_TIMEOUT) return std::nullopt;
    DWORD code = DWORD(-1);
    if (r != WAIT_OBJECT_0 || !::GetExitCodeProcess(H(pid_), &code)) code = DWORD(-1);
    status_ = int(code);
    return status_;
}

int RunProcess(const std::vector<std::string>& argv, std::string* output, int timeoutMs) {
    if (argv.empty()) return -1;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &sa, 0)) return -1;
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE process = Spawn(argv, writeEnd, output);
    ::CloseHandle(writeEnd);
    if (!process) {
        ::CloseHandle(readEnd);
        return -1;
    }
    ChildProcess child(static_cast<int>(reinterpret_cast<uintptr_t>(process)));
    // The pipe ends when the child (and every process that inherited it) has ended.
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[4096];
    for (;;) {
        DWORD avail = 0;
        if (!::PeekNamedPipe(readEnd, nullptr, 0, nullptr, &avail, nullptr)) break;   // closed: all written
        if (avail > 0) {
            DWORD n = 0;
            if (!::ReadFile(readEnd, buf, sizeof buf, &n, nullptr) || n == 0) break;
            text.append(buf, n);
            continue;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        if (child.Wait(0)) {
            // Ended: whatever it wrote is in the pipe now; one more round drains it.
            if (!::PeekNamedPipe(readEnd, nullptr, 0, nullptr, &avail, nullptr) || avail == 0) break;
            continue;
        }
        ::Sleep(5);
    }
    ::CloseHandle(readEnd);
    if (output) *output = text;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto st = child.Wait(int(left.count() > 0 ? left.count() : 0));
    if (!st) {
        child.Kill();
        child.Wait(-1);
        return -1;
    }
    return *st;
}

namespace {

HANDLE TerminationEvent() {
    static HANDLE e = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return e;
}

BOOL WINAPI OnConsoleControl(DWORD type) {
    ::SetEvent(TerminationEvent());
    (void)type;
    return TRUE;
}

}  // namespace

// Ctrl+C, Ctrl+Break and closing the console play the part of SIGINT/SIGTERM.
void BlockTerminationSignals() {
    TerminationEvent();
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

int WaitTerminationSignal() {
    ::WaitForSingleObject(TerminationEvent(), INFINITE);
    return 15;
}

void IgnoreBrokenPipe() {}   // Windows raises no signal for a write to a closed socket

}  // namespace gtquery::os
