/*
 * Starts children with posix_spawn, feeds their input, and collects their exit status with
 * waitpid. ChildProcess::Start and RunProcess both go through Spawn, so every child gets the same
 * signal setup. An empty status_ means the child has not been reaped and its pid is still ours;
 * Wait fills it, and the signalling methods check it first, because the system may give a reaped
 * pid to another process. The termination functions at the end serve the calling program itself:
 * signals are blocked first and then taken with sigwait.
 */
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/child_process.h"

extern char** environ;

namespace gtquery::os {

namespace {

// An exit with 3 gives 3; a death by SIGKILL (9) gives 128 + 9 = 137.
int DecodeStatus(int st) {
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

// The pointers borrow the strings of `argv`, which must outlive the result. The closing null ends
// the list for posix_spawn.
std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
    std::vector<char*> p;
    for (const auto& a : argv) p.push_back(const_cast<char*>(a.c_str()));
    p.push_back(nullptr);
    return p;
}

// Spawns with the child's stdout/stderr on `outFd` and its stdin on `inFd` (-1: inherited). The
// child starts with SIGTERM/SIGINT unblocked and default dispositions whatever the parent has set.
int Spawn(const std::vector<std::string>& argv, int outFd, std::string* error, int inFd = -1) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The duplicates on 0, 1 and 2 do not carry close-on-exec, so they survive into the program
    // while the originals close.
    if (inFd >= 0) posix_spawn_file_actions_adddup2(&fa, inFd, 0);
    if (outFd >= 0) {
        posix_spawn_file_actions_adddup2(&fa, outFd, 1);
        posix_spawn_file_actions_adddup2(&fa, outFd, 2);
    }
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    // A blocked mask and ignored signals both survive exec. Without this reset, a child of a
    // process that called BlockTerminationSignals would leave the SIGTERM of Terminate pending,
    // and one that called IgnoreBrokenPipe would pass on the ignored SIGPIPE.
    posix_spawnattr_setsigmask(&at, &none);
    posix_spawnattr_setsigdefault(&at, &defaults);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    auto args = ArgvPointers(argv);
    pid_t pid = -1;
    // Returns the error number itself, hence strerror(rc) below and not errno. The path is used as
    // given, without a PATH search.
    int rc = posix_spawn(&pid, args[0], &fa, &at, args.data(), environ);
    posix_spawnattr_destroy(&at);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        if (error) *error = "cannot start " + argv[0] + ": " + std::strerror(rc);
        return -1;
    }
    return pid;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& argv, const Options& options,
                                                  std::string* error) {
    if (argv.empty()) {
        if (error) *error = "no program";
        return nullptr;
    }
    int fd = -1;
    if (!options.outputFile.empty()) {
        // With O_APPEND each write lands at the current end, so children sharing the file do not
        // overwrite one another.
        fd = ::open(options.outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (error) *error = "cannot open " + options.outputFile + ": " + std::strerror(errno);
            return nullptr;
        }
    }
    // Both ends close on exec: the child gets the read end as its stdin only.
    int input[2] = {-1, -1};
    if (options.pipeInput && ::pipe2(input, O_CLOEXEC) < 0) {
        if (error) *error = std::string("cannot make the input pipe: ") + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    int pid = Spawn(argv, fd, error, input[0]);
    if (fd >= 0) ::close(fd);
    // Were this copy of the read end kept, the pipe would still have a reader after the child's
    // death, and WriteInput could block instead of failing with EPIPE.
    if (input[0] >= 0) ::close(input[0]);
    if (pid < 0) {
        if (input[1] >= 0) ::close(input[1]);
        return nullptr;
    }
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, input[1]));
}

ChildProcess::~ChildProcess() {
    CloseInput();
    // SIGKILL also ends a suspended child, so the blocking waitpid returns; reaping leaves no
    // zombie.
    if (!status_) {
        ::kill(pid_, SIGKILL);
        int st = 0;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
    }
}

bool ChildProcess::WriteInput(const std::string& data) {
    if (input_ < 0) return false;
    // A child that closed its end must not end this process with SIGPIPE: the signal is held back
    // for this thread while writing, and one the write raised is taken off again.
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE already pending before the write is not ours to take off, so it is remembered and
    // left alone.
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    bool ok = true;
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(int(input_), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (errno == EPIPE && !wasPending) {
                // The zero timeout takes the pending signal without waiting for one.
                const timespec zero{0, 0};
                while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
                }
            }
            ok = false;
            break;
        }
        done += size_t(n);
    }
    // Restored only after the raised SIGPIPE is consumed; unblocking sooner would deliver it.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

void ChildProcess::CloseInput() {
    if (input_ < 0) return;
    ::close(int(input_));
    input_ = -1;
}

void ChildProcess::Terminate() {
    if (!status_) ::kill(pid_, SIGTERM);
}

void ChildProcess::Kill() {
    if (!status_) ::kill(pid_, SIGKILL);
}

// Wait does not ask waitpid for stopped children, so a suspended child still counts as running.
bool ChildProcess::Suspend() { return !status_ && ::kill(pid_, SIGSTOP) == 0; }
bool ChildProcess::Resume() { return !status_ && ::kill(pid_, SIGCONT) == 0; }

// May reap the child; the status is kept for a later Wait.
bool ChildProcess::Running() { return !Wait(0).has_value(); }

// A negative timeout blocks in waitpid. Otherwise the child is polled every 5 ms: Wait(12) looks
// at about 0, 5, 10 and 15 ms, then gives up.
std::optional<int> ChildProcess::Wait(int timeoutMs) {
    if (status_) return status_;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int st = 0;
        pid_t r = ::waitpid(pid_, &st, timeoutMs < 0 ? 0 : WNOHANG);
        if (r == pid_) {
            status_ = DecodeStatus(st);
            return status_;
        }
        // Nothing is left to wait for, for instance when the child was reaped elsewhere; -1 is
        // stored as its final status.
        if (r < 0 && errno != EINTR) {
            status_ = -1;
            return status_;
        }
        // Checked after waitpid, so a timeout of 0 still looks once.
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        if (r == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int RunProcess(const std::vector<std::string>& argv, std::string* output, int timeoutMs) {
    if (argv.empty()) return -1;
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) < 0) return -1;
    // On failure `output` receives the error text. The parent's write end is closed right after,
    // or the read loop would never see the end of the stream.
    int pid = Spawn(argv, pipefd[1], output);
    ::close(pipefd[1]);
    if (pid < 0) {
        ::close(pipefd[0]);
        return -1;
    }
    // From here the destructor kills and reaps the child on any return.
    ChildProcess child(pid);
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{pipefd[0], POLLIN, 0};
        // Limits each wait to what is left of the one deadline.
        int r = ::poll(&p, 1, int(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        ssize_t n = ::read(pipefd[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, size_t(n));
    }
    ::close(pipefd[0]);
    if (output) *output = text;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The exit shares the deadline with the reading: of 1000 ms with 700 used, 300 remain. A
    // negative value would make Wait block without limit, hence the floor of 0.
    auto st = child.Wait(int(std::max<long long>(0, left.count())));
    if (!st) return -1;  // the destructor kills it
    return *st;
}

void BlockTerminationSignals() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGTERM);
    sigaddset(&s, SIGINT);
    pthread_sigmask(SIG_BLOCK, &s, nullptr);
}

// Needs BlockTerminationSignals first, since sigwait takes signals that are held pending.
int WaitTerminationSignal() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGTERM);
    sigaddset(&s, SIGINT);
    int sig = 0;
    while (sigwait(&s, &sig) != 0) {
    }
    return sig;
}

// Applies to the whole process; Spawn restores the default in children.
void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace gtquery::os
