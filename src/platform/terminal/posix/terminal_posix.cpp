/*
 * Runs a terminal in raw mode and offers a pseudo-terminal for driving a program from outside.
 * OpenHostTerminal and OpenProgramSide both save the settings and switch to raw through MakeRaw,
 * then give a PosixTerminal the saved copy, which its destructor restores. On a PseudoTerminal,
 * Type feeds the bytes that the program side reads, and ReadOutput collects what that side wrote.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/terminal/terminal.h"

namespace gtquery::term {

namespace {

// Reads errno, so it must come right after the failed call and before any close.
std::string ErrorText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// A terminal on an input and an output descriptor, raw while it lives.
class PosixTerminal final : public Terminal {
public:
    PosixTerminal(int in, int out, bool ownsFds, const termios& saved)
        : in_(in), out_(out), ownsFds_(ownsFds), saved_(saved) {}
    ~PosixTerminal() override {
        // Give the terminal back as it was; input typed after the dialog stays for its next reader.
        tcsetattr(in_, TCSADRAIN, &saved_);
        // The pseudo-terminal uses one descriptor for both directions, which must be closed only
        // once; the standard descriptors are not owned and stay open.
        if (ownsFds_) {
            close(in_);
            if (out_ != in_) close(out_);
        }
    }

    void Write(const std::string& bytes) override {
        size_t done = 0;
        while (done < bytes.size()) {
            // A write may take only part of the bytes, so the loop goes on from done; an error
            // other than EINTR drops the rest.
            ssize_t n = ::write(out_, bytes.data() + done, bytes.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return;
            }
            done += size_t(n);
        }
    }

    int ReadByte(int timeoutMs) override {
        pollfd p{in_, POLLIN, 0};
        int r = ::poll(&p, 1, timeoutMs);
        // A signal ends the wait early and is reported as a timeout, so the caller gets control
        // back.
        if (r < 0) return errno == EINTR ? kTimeout : kEndOfInput;
        if (r == 0) return kTimeout;
        // Tested before hang-up is considered, so bytes still waiting are delivered before the end
        // of input.
        if (p.revents & POLLIN) {
            unsigned char c = 0;
            ssize_t n = ::read(in_, &c, 1);
            if (n == 1) return c;
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) return kTimeout;
            return kEndOfInput;
        }
        return kEndOfInput;  // POLLHUP / POLLERR
    }

    int Columns() override {
        winsize ws{};
        if (::ioctl(out_, TIOCGWINSZ, &ws) != 0) return 0;
        return ws.ws_col;
    }

    static bool MakeRaw(int fd, termios& saved, std::string* why) {
        if (tcgetattr(fd, &saved) != 0) {
            if (why) *why = ErrorText("tcgetattr");
            return false;
        }
        termios raw = saved;
        // With ICRNL off, Enter arrives as 13 rather than 10; with ISIG off, below, Ctrl-C arrives
        // as byte 3 instead of raising a signal. The output flags are left as they were.
        raw.c_iflag &= ~tcflag_t(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
        raw.c_lflag &= ~tcflag_t(ECHO | ICANON | IEXTEN | ISIG);
        raw.c_cflag |= CS8;
        // A read returns as soon as one byte is there; time limits come from poll in ReadByte.
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        // TCSAFLUSH throws away unread input typed before the switch.
        if (tcsetattr(fd, TCSAFLUSH, &raw) != 0) {
            if (why) *why = ErrorText("tcsetattr");
            return false;
        }
        return true;
    }

private:
    int in_;
    int out_;
    bool ownsFds_;
    termios saved_;
};

}  // namespace

std::unique_ptr<Terminal> OpenHostTerminal(std::string* why) {
    if (!isatty(STDIN_FILENO)) {
        if (why) *why = "standard input is not a terminal";
        return nullptr;
    }
    if (!isatty(STDOUT_FILENO)) {
        if (why) *why = "standard output is not a terminal";
        return nullptr;
    }
    termios saved{};
    if (!PosixTerminal::MakeRaw(STDIN_FILENO, saved, why)) return nullptr;
    return std::make_unique<PosixTerminal>(STDIN_FILENO, STDOUT_FILENO, false, saved);
}

std::unique_ptr<PseudoTerminal> PseudoTerminal::Open(std::string* why) {
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0) {
        if (why) *why = ErrorText("posix_openpt");
        return nullptr;
    }
    if (grantpt(m) != 0 || unlockpt(m) != 0) {
        if (why) *why = ErrorText("grantpt/unlockpt");
        close(m);
        return nullptr;
    }
    char name[128] = {};
    if (ptsname_r(m, name, sizeof name) != 0) {
        if (why) *why = ErrorText("ptsname_r");
        close(m);
        return nullptr;
    }
    return std::unique_ptr<PseudoTerminal>(new PseudoTerminal(m, name));
}

PseudoTerminal::~PseudoTerminal() { close(master_); }

std::unique_ptr<Terminal> PseudoTerminal::OpenProgramSide(std::string* why) {
    // O_NOCTTY keeps the pseudo-terminal from becoming this process's controlling terminal.
    int s = ::open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s < 0) {
        if (why) *why = ErrorText("open pseudo-terminal");
        return nullptr;
    }
    termios saved{};
    if (!PosixTerminal::MakeRaw(s, saved, why)) {
        close(s);
        return nullptr;
    }
    return std::make_unique<PosixTerminal>(s, s, true, saved);
}

bool PseudoTerminal::Type(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// The size belongs to the pair, so Columns on the program side reports it.
bool PseudoTerminal::SetSize(int columns, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(columns);
    ws.ws_row = static_cast<unsigned short>(rows);
    return ::ioctl(master_, TIOCSWINSZ, &ws) == 0;
}

std::string PseudoTerminal::ReadOutput(int timeoutMs) {
    std::string out;
    pollfd p{master_, POLLIN, 0};
    int wait = timeoutMs;
    // An empty result may mean a timeout, an interrupted wait or a closed program side.
    while (::poll(&p, 1, wait) > 0 && (p.revents & POLLIN)) {
        char buf[4096];
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, size_t(n));
        wait = 0;  // take what else is already there, then return
    }
    return out;
}

}  // namespace gtquery::term
