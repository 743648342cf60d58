#pragma once
// Command line of gtquery-host.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gtquery::host {

struct HostOptions {
    std::string library;  // the task library; default: ../lib/libgtquery.so beside the executable
    std::string home;     // the folder reported as the executable's; default: its own
    int32_t taskNo = 1;
    std::string connectionString;  // the option's, the file's or GTQUERY_CONNECTION_STRING
    bool connectionStringGiven = false;
    std::string connectionStringFile;  // its first line is the connection string (kept off the command line)
    bool noSharedMemory = false;       // answer WM_HOST_CONNSTR instead of publishing shared memory
    bool runOnWindowThread = false;
    int stopAfterPasses = 0;            // 0: run until told to stop
    bool stopAfterPassesGiven = false;  // then at least 1
    bool noTraceEntry = false;
    bool trace = false;           // a "[trace]" line on stderr per service call
    bool terminalDialog = false;  // the settings dialog on the terminal (Windows: instead of a window)
    bool help = false;
    bool version = false;
    bool check = false;        // check the installation, run nothing
    std::string statusHome;    // --status HOME: print the task's status record, run nothing
    std::string followHome;    // --follow HOME: print the task log as it grows, run nothing
    std::string configAction;  // --config show|set HOME: the task's two settings, run nothing
    std::string configHome;
    std::string configInterval;            // --interval S (set)
    std::optional<bool> configAutoSettle;  // --auto-settle on|off (set)
    bool taskNoGiven = false;
};

inline constexpr size_t kMaxConnectionStringFileBytes = 65536;

// Parses argv[1..]; nullopt with `error` set when an option is unknown, lacks its value or is refused
// by FinishHostOptions.
std::optional<HostOptions> ParseHostOptions(const std::vector<std::string>& args, std::string& error);
// Checks the values and takes the connection string from the file or the environment; false with
// `error` when a value is refused.
bool FinishHostOptions(HostOptions& options, std::string& error);
const char* HostUsage();

}  // namespace gtquery::host
