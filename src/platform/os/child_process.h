#pragma once
// Child processes and termination signals, for the simulated world's programs and their tests.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gtquery::os {

class ChildProcess {
public:
    // Starts argv[0] (a path) with the arguments; stdout and stderr go to `outputFile` when it is
    // not empty (appended), else they are inherited. nullptr with `error` filled on failure.
    static std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& argv,
                                               const std::string& outputFile = "",
                                               std::string* error = nullptr);
    // A child still running at destruction is killed and reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int Pid() const { return pid_; }
    void Terminate();   // SIGTERM: asks for a clean stop
    void Kill();        // SIGKILL
    // Exit status once it has ended (128 + signal number for a killed child); nullopt on timeout.
    std::optional<int> Wait(int timeoutMs);
    bool Running();

private:
    friend int RunProcess(const std::vector<std::string>&, std::string*, int);
    explicit ChildProcess(int pid) : pid_(pid) {}
    int pid_;
    std::optional<int> status_;
};

// Runs a program to its end and returns its exit status (-1 when it could not be started or
// did not end within timeoutMs, in which case it is killed); `output` receives stdout+stderr.
int RunProcess(const std::vector<std::string>& argv, std::string* output, int timeoutMs);

// Blocks SIGTERM and SIGINT for the calling thread and every thread it starts afterwards;
// call first thing in main, then WaitTerminationSignal() returns the signal once one arrives.
void BlockTerminationSignals();
int WaitTerminationSignal();
// A write to a closed socket returns an error instead of killing the process.
void IgnoreBrokenPipe();

}  // namespace gtquery::os
