#pragma once
// Command line of gtquery-host.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gtquery::host {

struct HostOptions {
    std::string library;            // the task library; default: ../lib/libgtquery.so beside the executable
    std::string home;               // the folder reported as the executable's; default: its own
    int32_t taskNo = 1;
    std::string connectionString;
    bool noSharedMemory = false;    // answer WM_HOST_CONNSTR instead of publishing shared memory
    bool runOnWindowThread = false;
    int stopAfterPasses = 0;        // 0: run until told to stop
    bool noTraceEntry = false;
    bool terminalDialog = false;    // the settings dialog on the terminal (Windows: instead of a window)
    bool help = false;
};

// Parses argv[1..]; nullopt with `error` set when an option is unknown or lacks its value.
std::optional<HostOptions> ParseHostOptions(const std::vector<std::string>& args, std::string& error);
const char* HostUsage();

}  // namespace gtquery::host
