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
    bool help = false;
    bool version = false;
    bool check = false;             // check the installation, run nothing
    std::string statusHome;         // --status HOME: print the task's status record, run nothing
};

// Parses argv[1..]; nullopt with `error` set when an option is unknown or lacks its value.
std::optional<HostOptions> ParseHostOptions(const std::vector<std::string>& args, std::string& error);
const char* HostUsage();

}  // namespace gtquery::host
