// The terminal on Windows: the console in raw mode (keys read as console input records and given as
// the bytes a terminal sends), and, for tests, a "pseudo-terminal" made of one duplex named pipe.
#include "platform/os/win32/windows_api.h"

#include <atomic>
#include <chrono>
#include <deque>

#include "platform/os/win32/win32_text.h"
#include "platform/terminal/terminal.h"

namespace gtquery::term {

namespace {

using Clock = std::chrono::steady_clock;

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
// Supplies the flag for SDK headers that lack it; OpenHostTerminal asks for it so that the console
// interprets escape sequences.
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

// Call it directly after the failed function: another system call in between may replace the
// thread's last error.
std::string WhyText(const char* what) { return std::string(what) + ": " + os::win32::ErrorText(::GetLastError()); }

// Time left until the deadline. A negative timeoutMs means no limit and gives -1; a deadline
// already past gives 0, never a negative number. With a timeout of 100 and 30.4 ms gone, 69.6 is
// cut to 69.
int RemainingMs(Clock::time_point deadline, int timeoutMs) {
    if (timeoutMs < 0) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// The bytes a terminal sends for a key press; empty for keys that send nothing.
std::string KeyBytes(const KEY_EVENT_RECORD& k) {
    // Keys with a sequence of their own are chosen by key code first, since the arrows carry no
    // character and Backspace must send 0x7f instead of its own character.
    switch (k.wVirtualKeyCode) {
        case VK_UP: return "\x1b[A";
        case VK_DOWN: return "\x1b[B";
        case VK_RIGHT: return "\x1b[C";
        case VK_LEFT: return "\x1b[D";
        case VK_HOME: return "\x1b[H";
        case VK_END: return "\x1b[F";
        case VK_DELETE: return "\x1b[3~";
        case VK_BACK: return "\x7f";
        default: break;
    }
    wchar_t c = k.uChar.UnicodeChar;
    // Shift, Ctrl or a function key pressed alone has no character; the empty result makes
    // ReadByte go on waiting.
    if (c == 0) return std::string();
    return os::win32::Narrow(std::wstring(1, c));
}

// The host's console, raw while it lives.
class ConsoleTerminal final : public Terminal {
public:
    // Takes the modes as they were before raw mode, because the destructor puts exactly these
    // back. The handles are the process's standard ones, so they are not closed here.
    ConsoleTerminal(HANDLE in, HANDLE out, DWORD inMode, DWORD outMode)
        : in_(in), out_(out), inMode_(inMode), outMode_(outMode) {}
    ~ConsoleTerminal() override {
        ::SetConsoleMode(in_, inMode_);
        ::SetConsoleMode(out_, outMode_);
    }

    void Write(const std::string& bytes) override {
        size_t done = 0;
        while (done < bytes.size()) {
            DWORD n = 0;
            // WriteFile may accept only part of the bytes, hence the loop. A failure drops the
            // rest silently, as Write has no result to report it with.
            if (!::WriteFile(out_, bytes.data() + done, DWORD(bytes.size() - done), &n, nullptr) || n == 0) return;
            done += n;
        }
    }

    int ReadByte(int timeoutMs) override {
        // Fixed once before the loop, so that events giving no byte, such as key releases or mouse
        // moves, do not extend the wait.
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
        while (pending_.empty()) {
            int wait = RemainingMs(deadline, timeoutMs);
            DWORD r = ::WaitForSingleObject(in_, wait < 0 ? INFINITE : DWORD(wait));
            if (r == WAIT_TIMEOUT) return kTimeout;
            if (r != WAIT_OBJECT_0) return kEndOfInput;
            INPUT_RECORD rec{};
            DWORD n = 0;
            if (!::ReadConsoleInputW(in_, &rec, 1, &n)) return kEndOfInput;
            // A key gives one record when pressed and another when released; taking both would
            // deliver its bytes twice.
            if (n == 1 && rec.EventType == KEY_EVENT && rec.Event.KeyEvent.bKeyDown) {
                // Without the cast a signed char would turn 0xFF into -1 and 0xFE into -2, which
                // callers would take for kTimeout and kEndOfInput.
                for (char c : KeyBytes(rec.Event.KeyEvent)) pending_.push_back(static_cast<unsigned char>(c));
            }
            if (pending_.empty() && timeoutMs >= 0 && Clock::now() >= deadline) return kTimeout;
        }
        // One key can fill several calls: Up queues 27, '[' and 'A', and the next two calls answer
        // from the queue without touching the console.
        int c = pending_.front();
        pending_.pop_front();
        return c;
    }

    int Columns() override {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (!::GetConsoleScreenBufferInfo(out_, &info)) return 0;
        // Both edges are inclusive: Left 0 and Right 79 make 80 columns. This is the visible
        // window, not the possibly wider screen buffer.
        return info.srWindow.Right - info.srWindow.Left + 1;
    }

private:
    HANDLE in_;
    HANDLE out_;
    DWORD inMode_;
    DWORD outMode_;
    std::deque<int> pending_;
};

// Waits until `h` has bytes to read; >0 bytes available, 0 timeout, -1 closed.
long WaitPipe(HANDLE h, int timeoutMs) {
    // Polls, because a synchronous pipe handle cannot be waited on for arriving data. The peek
    // leaves the bytes in the pipe and comes before the deadline check, so a timeout of 0 still
    // finds what is already there.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        DWORD avail = 0;
        if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr)) return -1;
        if (avail > 0) return long(avail);
        if (timeoutMs >= 0 && Clock::now() >= deadline) return 0;
        ::Sleep(1);
    }
}

// The program's end of the test pipe: no line discipline, so it is raw as it is.
class PipeTerminal final : public Terminal {
public:
    // Takes ownership of the handle. The width is copied, so a later SetSize does not change a
    // side already open.
    PipeTerminal(HANDLE h, int columns) : h_(h), columns_(columns) {}
    int Columns() override { return columns_; }
    ~PipeTerminal() override { ::CloseHandle(h_); }

    void Write(const std::string& bytes) override {
        size_t done = 0;
        while (done < bytes.size()) {
            DWORD n = 0;
            if (!::WriteFile(h_, bytes.data() + done, DWORD(bytes.size() - done), &n, nullptr) || n == 0) return;
            done += n;
        }
    }

    int ReadByte(int timeoutMs) override {
        // Waiting first keeps the blocking ReadFile below from outlasting timeoutMs.
        long w = WaitPipe(h_, timeoutMs);
        if (w == 0) return kTimeout;
        if (w < 0) return kEndOfInput;
        unsigned char c = 0;
        DWORD n = 0;
        if (!::ReadFile(h_, &c, 1, &n, nullptr) || n != 1) return kEndOfInput;
        return c;
    }

private:
    HANDLE h_;
    int columns_;
};

// Undoes the narrowing done in PseudoTerminal::Open. Going through unsigned keeps the bit pattern
// of a handle stored as a negative int.
HANDLE PipeHandle(int v) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(static_cast<unsigned>(v))); }

}  // namespace

// Stops the build on targets whose handles are wider than int, where master_ would lose the upper
// bits.
static_assert(sizeof(HANDLE) <= sizeof(int), "pipe handles must fit the int field");

std::unique_ptr<Terminal> OpenHostTerminal(std::string* why) {
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD inMode = 0;
    DWORD outMode = 0;
    // GetConsoleMode fails for a file or pipe, so it serves as the terminal test too. Both handles
    // are tested before any mode changes, so a refusal leaves the console as it was.
    if (!::GetConsoleMode(in, &inMode)) {
        if (why) *why = "standard input is not a terminal";
        return nullptr;
    }
    if (!::GetConsoleMode(out, &outMode)) {
        if (why) *why = "standard output is not a terminal";
        return nullptr;
    }
    // Only these three bits are cleared and the other input settings stay. Without processed
    // input, Ctrl+C arrives as character 3 instead of raising a signal.
    DWORD raw = inMode & ~DWORD(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
    if (!::SetConsoleMode(in, raw)) {
        if (why) *why = WhyText("SetConsoleMode");
        return nullptr;
    }
    // Escape sequences move the cursor; a console that cannot shows them as they are.
    ::SetConsoleMode(out, outMode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    return std::make_unique<ConsoleTerminal>(in, out, inMode, outMode);
}

std::unique_ptr<PseudoTerminal> PseudoTerminal::Open(std::string* why) {
    static std::atomic<unsigned> counter{0};
    // The process id separates concurrent processes and the counter separates pairs within one;
    // the first name here ends in "-1".
    std::string name =
        "\\\\.\\pipe\\gtquery-terminal-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++counter);
    // Creation fails if the name already exists, and a single instance allows one program side at
    // a time. In byte mode reads need not match the boundaries of writes.
    HANDLE h = ::CreateNamedPipeW(os::win32::Wide(name).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                  PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                  65536, 65536, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (why) *why = WhyText("CreateNamedPipe");
        return nullptr;
    }
    return std::unique_ptr<PseudoTerminal>(
        new PseudoTerminal(static_cast<int>(reinterpret_cast<uintptr_t>(h)), std::move(name)));
}

PseudoTerminal::~PseudoTerminal() { ::CloseHandle(PipeHandle(master_)); }

std::unique_ptr<Terminal> PseudoTerminal::OpenProgramSide(std::string* why) {
    HANDLE c = ::CreateFileW(os::win32::Wide(slaveName_).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (c == INVALID_HANDLE_VALUE) {
        if (why) *why = WhyText("open the terminal pipe");
        return nullptr;
    }
    // The client is there already: this only completes the server's side.
    if (!::ConnectNamedPipe(PipeHandle(master_), nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) {
        // The reason is read before CloseHandle, which could replace the last error.
        if (why) *why = WhyText("ConnectNamedPipe");
        ::CloseHandle(c);
        return nullptr;
    }
    return std::make_unique<PipeTerminal>(c, columns_);
}

bool PseudoTerminal::Type(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        // On false, an earlier part of the bytes may already have been sent.
        if (!::WriteFile(PipeHandle(master_), bytes.data() + done, DWORD(bytes.size() - done), &n, nullptr) || n == 0)
            return false;
        done += n;
    }
    return true;
}

// A pipe has no window size: its program side reports the one given here.
bool PseudoTerminal::SetSize(int columns, int) {
    columns_ = columns;
    return true;
}

std::string PseudoTerminal::ReadOutput(int timeoutMs) {
    std::string out;
    HANDLE h = PipeHandle(master_);
    int wait = timeoutMs;
    for (;;) {
        long avail = WaitPipe(h, wait);
        if (avail <= 0) break;
        // Sized to what the peek reported, so ReadFile returns at once instead of waiting for
        // more.
        std::string buf(size_t(avail), '\0');
        DWORD n = 0;
        if (!::ReadFile(h, buf.data(), DWORD(buf.size()), &n, nullptr) || n == 0) break;
        out.append(buf.data(), n);
        // Only the first chunk gets the full wait. With a timeout of 500 and output after 20 ms,
        // the call returns after about 20 ms, once the pipe is empty.
        wait = 0;  // take what else is already there, then return
    }
    return out;
}

}  // namespace gtquery::term
