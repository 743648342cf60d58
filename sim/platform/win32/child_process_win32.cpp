#include "platform/os/win32/windows_api.h"

#include <atomic>
#include <chrono>
#include <cwchar>

#include "platform/child_process.h"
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

// An inheritable copy of one of this process's standard handles, nullptr when it has none.
HANDLE InheritableStdHandle(DWORD which) {
    HANDLE h = ::GetStdHandle(which);
    if (!h || h == INVALID_HANDLE_VALUE) return nullptr;
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

// Starts the child; `out` (inheritable) receives its stdout and stderr and `in` (inheritable) is
// its stdin when not null. The others are this process's own, handed over explicitly: a child
// inherits them only so, whatever kind of handle they are.
HANDLE Spawn(const std::vector<std::string>& argv, HANDLE out, std::string* error, HANDLE in = nullptr) {
    std::wstring cmd = CommandLine(argv);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    HANDLE copies[3] = {nullptr, nullptr, nullptr};
    si.hStdInput = in ? in : (copies[0] = InheritableStdHandle(STD_INPUT_HANDLE));
    if (out) {
        si.hStdOutput = out;
        si.hStdError = out;
    } else {
        si.hStdOutput = copies[1] = InheritableStdHandle(STD_OUTPUT_HANDLE);
        si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE) == ::GetStdHandle(STD_OUTPUT_HANDLE)
                           ? si.hStdOutput
                           : (copies[2] = InheritableStdHandle(STD_ERROR_HANDLE));
    }
    PROCESS_INFORMATION pi{};
    const BOOL started = ::CreateProcessW(win32::Wide(argv[0]).c_str(), cmd.data(), nullptr, nullptr, TRUE,
                                          CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si, &pi);
    const DWORD failure = started ? 0 : ::GetLastError();
    for (HANDLE c : copies)
        if (c) ::CloseHandle(c);
    if (!started) {
        if (error) *error = "cannot start " + argv[0] + ": " + win32::ErrorText(failure);
        return nullptr;
    }
    ::CloseHandle(pi.hThread);
    return pi.hProcess;
}

// The name of a process's termination event.
std::wstring TerminationEventName(DWORD processId) {
    return L"Local\\gtquery-termination-" + std::to_wstring(processId);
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

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& argv, const Options& options,
                                                  std::string* error) {
    if (argv.empty()) {
        if (error) *error = "no program";
        return nullptr;
    }
    HANDLE out = nullptr;
    if (!options.outputFile.empty() && !(out = OpenOutput(options.outputFile, true, error))) return nullptr;
    // The read end is inherited by the child; the write end stays with this process only.
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (options.pipeInput) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        if (!::CreatePipe(&readEnd, &writeEnd, &sa, 0)) {
            if (error) *error = "cannot make the input pipe: " + win32::ErrorText(::GetLastError());
            if (out) ::CloseHandle(out);
            return nullptr;
        }
        ::SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);
    }
    HANDLE process = Spawn(argv, out, error, readEnd);
    if (out) ::CloseHandle(out);
    if (readEnd) ::CloseHandle(readEnd);
    if (!process) {
        if (writeEnd) ::CloseHandle(writeEnd);
        return nullptr;
    }
    return std::unique_ptr<ChildProcess>(new ChildProcess(static_cast<int>(reinterpret_cast<uintptr_t>(process)),
                                                          writeEnd ? reinterpret_cast<std::intptr_t>(writeEnd) : -1));
}

ChildProcess::~ChildProcess() {
    CloseInput();
    if (!status_) {
        Kill();
        Wait(-1);
    }
    ::CloseHandle(H(pid_));
}

// A child that made its termination event (BlockTerminationSignals) is asked through it; one that
// has none (not one of ours, or not that far yet) ends with the exit status SIGTERM would give.
void ChildProcess::Terminate() {
    if (status_) return;
    const DWORD id = ::GetProcessId(H(pid_));
    HANDLE event = id ? ::OpenEventW(EVENT_MODIFY_STATE, FALSE, TerminationEventName(id).c_str()) : nullptr;
    if (event) {
        const BOOL set = ::SetEvent(event);
        ::CloseHandle(event);
        if (set) return;
    }
    ::TerminateProcess(H(pid_), kTerminatedCode);
}

void ChildProcess::Kill() {
    if (!status_) ::TerminateProcess(H(pid_), kKilledCode);
}

bool ChildProcess::Suspend() { return false; }
bool ChildProcess::Resume() { return false; }

bool ChildProcess::Running() { return !Wait(0).has_value(); }

bool ChildProcess::WriteInput(const std::string& data) {
    if (input_ == -1) return false;
    HANDLE h = reinterpret_cast<HANDLE>(input_);
    size_t done = 0;
    while (done < data.size()) {
        DWORD n = 0;
        if (!::WriteFile(h, data.data() + done, DWORD(data.size() - done), &n, nullptr) || n == 0) return false;
        done += n;
    }
    return true;
}

void ChildProcess::CloseInput() {
    if (input_ == -1) return;
    ::CloseHandle(reinterpret_cast<HANDLE>(input_));
    input_ = -1;
}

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
        if (!::PeekNamedPipe(readEnd, nullptr, 0, nullptr, &avail, nullptr)) break;  // closed: all written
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

// Auto-reset both: each request ends one wait, like one signal taken by sigwait.
HANDLE ConsoleControlEvent() {
    static HANDLE e = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return e;
}

HANDLE OwnTerminationEvent() {
    static HANDLE e = ::CreateEventW(nullptr, FALSE, FALSE, TerminationEventName(::GetCurrentProcessId()).c_str());
    return e;
}

std::atomic<DWORD>& LastConsoleControl() {
    static std::atomic<DWORD> type{CTRL_C_EVENT};
    return type;
}

BOOL WINAPI OnConsoleControl(DWORD type) {
    LastConsoleControl() = type;
    ::SetEvent(ConsoleControlEvent());
    return TRUE;
}

constexpr int kSigInt = 2;
constexpr int kSigTerm = 15;

}  // namespace

// Ctrl+C (SIGINT), Ctrl+Break and closing the console (SIGTERM), and the process's own termination
// event (SIGTERM): Windows has no signal another program can send a console program outside its
// console, so ChildProcess::Terminate sets the event by its name.
void BlockTerminationSignals() {
    ConsoleControlEvent();
    OwnTerminationEvent();
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

int WaitTerminationSignal() {
    HANDLE events[2] = {ConsoleControlEvent(), OwnTerminationEvent()};
    const DWORD count = events[1] ? 2 : 1;
    const DWORD r = ::WaitForMultipleObjects(count, events, FALSE, INFINITE);
    if (r == WAIT_OBJECT_0) return LastConsoleControl() == CTRL_C_EVENT ? kSigInt : kSigTerm;
    if (r == WAIT_OBJECT_0 + 1) return kSigTerm;
    ::Sleep(INFINITE);  // nothing to wait on: no request can ever arrive
    return kSigTerm;
}

void IgnoreBrokenPipe() {}  // Windows raises no signal for a write to a closed socket

}  // namespace gtquery::os
