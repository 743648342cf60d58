#include "host_options.h"

#include "common/convert.h"

namespace gtquery::host {

const char* HostUsage() {
    return "usage: gtquery-host [options]\n"
           "  --library PATH           task library to load (default: ../lib/libgtquery.so beside this program)\n"
           "  --home DIR               folder reported as this program's home (default: its own folder)\n"
           "  --task-no N              task number handed to the task (default 1)\n"
           "  --connection-string S    database connection string the host publishes\n"
           "  --no-shared-memory       answer WM_HOST_CONNSTR instead of publishing shared memory\n"
           "  --run-on-window-thread   call RunGTQueryTask on the window thread (default: a worker thread)\n"
           "  --stop-after-passes K    send WM_TASK_STOP after the K-th end-of-pass line\n"
           "  --no-trace-entry         run without the running_log export\n"
           "  --terminal-dialog        show the settings dialog on the terminal (on Windows: instead of a window)\n"
           "  --help                   this text\n"
           "stdin lines: 'stop' sends WM_TASK_STOP, 'config' sends WM_TASK_CONFIG; SIGINT/SIGTERM stop the task.\n";
}

std::optional<HostOptions> ParseHostOptions(const std::vector<std::string>& args, std::string& error) {
    HostOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) {
                error = "option " + a + " needs a value";
                return std::nullopt;
            }
            return args[++i];
        };
        auto number = [&](auto& out) -> bool {
            auto v = value();
            if (!v) return false;
            auto n = TryStrToInt(*v);
            if (!n) {
                error = "option " + a + " needs a number, not '" + *v + "'";
                return false;
            }
            out = *n;
            return true;
        };
        if (a == "--library") {
            auto v = value();
            if (!v) return std::nullopt;
            o.library = *v;
        } else if (a == "--home") {
            auto v = value();
            if (!v) return std::nullopt;
            o.home = *v;
        } else if (a == "--connection-string") {
            auto v = value();
            if (!v) return std::nullopt;
            o.connectionString = *v;
        } else if (a == "--task-no") {
            if (!number(o.taskNo)) return std::nullopt;
        } else if (a == "--stop-after-passes") {
            if (!number(o.stopAfterPasses)) return std::nullopt;
        } else if (a == "--no-shared-memory") {
            o.noSharedMemory = true;
        } else if (a == "--run-on-window-thread") {
            o.runOnWindowThread = true;
        } else if (a == "--no-trace-entry") {
            o.noTraceEntry = true;
        } else if (a == "--terminal-dialog") {
            o.terminalDialog = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else {
            error = "unknown option " + a;
            return std::nullopt;
        }
    }
    return o;
}

}  // namespace gtquery::host
