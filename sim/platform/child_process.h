#pragma once
// Child processes and termination signals, for the simulated world's programs and their tests.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gtquery::os {

class ChildProcess {
public:
    struct Options {
        // stdout and stderr go to this file when it is not empty (appended), else they are inherited.
        std::string outputFile;
        // The child's stdin is a pipe this object writes (WriteInput) and closes (CloseInput); else
        // it is inherited.
        bool pipeInput = false;
    };
    // Starts argv[0] (a path) with the arguments. nullptr with `error` filled on failure.
    static std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& argv, const Options& options,
                                               std::string* error = nullptr);
    static std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& argv, const std::string& outputFile = "",
                                               std::string* error = nullptr) {
        return Start(argv, Options{outputFile, false}, error);
    }
    // A child still running at destruction is killed and reaped; its input pipe is closed.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int Pid() const { return pid_; }
    // Asks for a clean stop: SIGTERM on Unix; on Windows the child's termination event (see
    // BlockTerminationSignals), or, for a child that has none, the end with status 128 + 15.
    void Terminate();
    void Kill();  // SIGKILL
    // Stops the child where it is and lets it go on (SIGSTOP, SIGCONT); false where the platform
    // offers no such thing (Windows).
    bool Suspend();
    bool Resume();
    // Exit status once it has ended (128 + signal number for a killed child); nullopt on timeout.
    std::optional<int> Wait(int timeoutMs);
    bool Running();

    // Writes all of `data` to the child's stdin pipe (blocking while the pipe is full). False when
    // there is no pipe (not asked for, or closed) or the child no longer reads it.
    bool WriteInput(const std::string& data);
    // Closes the pipe: the child reads the end of its input.
    void CloseInput();

private:
    friend int RunProcess(const std::vector<std::string>&, std::string*, int);
    explicit ChildProcess(int pid, std::intptr_t input = -1) : pid_(pid), input_(input) {}
    int pid_;
    std::intptr_t input_;  // the write end of the stdin pipe (a descriptor or a handle); -1: none
    std::optional<int> status_;
};

// Runs a program to its end and returns its exit status (-1 when it could not be started or
// did not end within timeoutMs, in which case it is killed); `output` receives stdout+stderr.
int RunProcess(const std::vector<std::string>& argv, std::string* output, int timeoutMs);

// Blocks SIGTERM and SIGINT for the calling thread and every thread it starts afterwards;
// call first thing in main, then WaitTerminationSignal() returns the signal once one arrives.
// On Windows the termination requests are console control events and the process's own event
// "Local\gtquery-termination-<process id>" (ChildProcess::Terminate sets it); each request ends one wait.
void BlockTerminationSignals();
int WaitTerminationSignal();
// A write to a closed socket returns an error instead of killing the process.
void IgnoreBrokenPipe();

}  // namespace gtquery::os
