#include "host_options.h"

#include "common/convert.h"
#include "platform/os/os.h"
#include "platform/os/secrets_file.h"

namespace gtquery::host {

const char* HostUsage() {
    return "usage: gtquery-host [options]\n"
           "  --library PATH           task library to load (default: ../lib/libgtquery.so or\n"
           "                           ../lib/gtquery/libgtquery.so beside this program)\n"
           "  --home DIR               folder reported as this program's home (default: its own folder)\n"
           "  --task-no N              task number handed to the task (default 1)\n"
           "  --connection-string S    database connection string the host publishes (seen by every user in the\n"
           "                           process list: with a password, use the file or GTQUERY_CONNECTION_STRING)\n"
           "  --connection-string-file F  the connection string from the first line of F (mode 0600)\n"
           "  --no-shared-memory       answer WM_HOST_CONNSTR instead of publishing shared memory\n"
           "  --run-on-window-thread   call RunGTQueryTask on the window thread (default: a worker thread)\n"
           "  --stop-after-passes K    send WM_TASK_STOP after the K-th end-of-pass line (K >= 1)\n"
           "  --no-trace-entry         run without the running_log export\n"
           "  --trace                  print a [trace] line on stderr for every service call\n"
           "  --check                  check the home folder, database and middleware, then exit\n"
           "  --status HOME            print the status record of task --task-no under HOME, then exit\n"
           "  --follow HOME            print the task log under HOME as it grows, in UTF-8 (across days)\n"
           "  --config show|set HOME [--task-no N] [--interval S] [--auto-settle on|off]\n"
           "                           show or change the scan interval (5..32767 s) and automatic settlement\n"
           "                           of task N in the trading database, as the settings dialog does\n"
           "  --version                print the version, then exit\n"
           "  --terminal-dialog        show the settings dialog on the terminal (on Windows: instead of a window)\n"
           "  --help                   this text\n"
           "Without either option the connection string is the environment variable GTQUERY_CONNECTION_STRING.\n"
           "stdin lines: 'stop' sends WM_TASK_STOP, 'config' sends WM_TASK_CONFIG; SIGINT/SIGTERM stop the task.\n"
           "Every settings file key, environment variable and exit status, with defaults and ranges:\n"
           "docs/configuration.md (installed with the documentation).\n";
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
            o.connectionStringGiven = true;
        } else if (a == "--connection-string-file") {
            auto v = value();
            if (!v) return std::nullopt;
            o.connectionStringFile = *v;
        } else if (a == "--task-no") {
            if (!number(o.taskNo)) return std::nullopt;
            o.taskNoGiven = true;
        } else if (a == "--stop-after-passes") {
            if (!number(o.stopAfterPasses)) return std::nullopt;
            o.stopAfterPassesGiven = true;
        } else if (a == "--no-shared-memory") {
            o.noSharedMemory = true;
        } else if (a == "--run-on-window-thread") {
            o.runOnWindowThread = true;
        } else if (a == "--no-trace-entry") {
            o.noTraceEntry = true;
        } else if (a == "--trace") {
            o.trace = true;
        } else if (a == "--check") {
            o.check = true;
        } else if (a == "--status") {
            auto v = value();
            if (!v) return std::nullopt;
            o.statusHome = *v;
        } else if (a == "--follow") {
            auto v = value();
            if (!v) return std::nullopt;
            o.followHome = *v;
        } else if (a == "--config") {
            auto action = value();
            if (!action) return std::nullopt;
            if (*action != "show" && *action != "set") {
                error = "--config needs show or set, not '" + *action + "'";
                return std::nullopt;
            }
            auto home = value();
            if (!home) return std::nullopt;
            o.configAction = *action;
            o.configHome = *home;
        } else if (a == "--interval") {
            auto v = value();
            if (!v) return std::nullopt;
            o.configInterval = *v;
        } else if (a == "--auto-settle") {
            auto v = value();
            if (!v) return std::nullopt;
            if (*v != "on" && *v != "off") {
                error = "--auto-settle needs on or off, not '" + *v + "'";
                return std::nullopt;
            }
            o.configAutoSettle = *v == "on";
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--terminal-dialog") {
            o.terminalDialog = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else {
            error = "unknown option " + a;
            return std::nullopt;
        }
    }
    if (!FinishHostOptions(o, error)) return std::nullopt;
    return o;
}

bool FinishHostOptions(HostOptions& o, std::string& error) {
    if (o.stopAfterPasses < 1 && o.stopAfterPassesGiven) {
        error = "--stop-after-passes needs a number of passes of at least 1, not " + std::to_string(o.stopAfterPasses);
        return false;
    }
    const bool configChange = !o.configInterval.empty() || o.configAutoSettle.has_value();
    if (configChange && o.configAction != "set") {
        error = "--interval and --auto-settle go with --config set";
        return false;
    }
    if (o.configAction == "set" && !configChange) {
        error = "--config set needs --interval S or --auto-settle on|off";
        return false;
    }
    // A home that does not exist is a mistyped one: it is not made (logs and settings would go astray).
    if (!o.home.empty() && !os::DirectoryExists(os::Utf8ToGbk(o.home))) {
        error = "--home " + o.home + ": no such folder";
        return false;
    }
    if (!o.connectionStringFile.empty()) {
        if (o.connectionStringGiven) {
            error = "--connection-string and --connection-string-file exclude each other";
            return false;
        }
        const std::string file = os::Utf8ToGbk(o.connectionStringFile);
        const std::string problem = os::SecretsFileProblem(file);
        if (!problem.empty()) {
            error = os::GbkToLocale(problem);
            return false;
        }
        const auto text = os::ReadFile(file, kMaxConnectionStringFileBytes);
        if (!text || text->size() > kMaxConnectionStringFileBytes) {
            error = "--connection-string-file " + o.connectionStringFile + ": cannot be read or is too long";
            return false;
        }
        o.connectionString = text->substr(0, text->find_first_of("\r\n"));
    } else if (!o.connectionStringGiven) {
        o.connectionString = os::GetEnv("GTQUERY_CONNECTION_STRING").value_or("");
    }
    return true;
}

}  // namespace gtquery::host
