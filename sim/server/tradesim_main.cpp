// tradesim: the simulated trading world.
//   tradesim init DIR [--accounts N] [--flows M] [--seed S] [--date YYYYMMDD] [--bulk-flows K]
//                     [--interval SECONDS] [--task-no N] [--hostile-values] [--wide-numbers] [--force]
//                     [--database sqlite|postgresql]
//   tradesim serve DIR [--port P]   runs the middleware on a loopback port (default: an ephemeral one)
//                                   until SIGTERM/SIGINT; on the server backend it starts the world's
//                                   PostgreSQL cluster when it is not running and then stops it at the end
//   tradesim database DIR start|stop   the cluster alone (to restart it under a running server)
//   tradesim sql DIR "select …"     prints a query's rows from the world's trading database
//   tradesim relay ROOT             lets tests on the Windows side (under wine) make and serve worlds
//                                   under ROOT, over loopback TCP, until SIGTERM/SIGINT
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/convert.h"
#include "common/failure.h"
#include "gtquery/version.h"
#include "middleware_server.h"
#include "relay_server.h"
#include "platform/child_process.h"
#include "platform/os/os.h"
#include "world/pg_cluster.h"
#include "world/world_init.h"
#include "world/world_query.h"
#include "world/world_settings.h"

using namespace gtquery;
using namespace gtquery::world;

namespace {

// The usage text: on stdout with status 0 when asked for (--help), on stderr with status 2 after a
// command line it cannot run.
int Usage(bool asked = false) {
    std::fprintf(
        asked ? stdout : stderr,
        "usage: tradesim init DIR [--accounts N] [--flows M] [--seed S] [--date YYYYMMDD]\n"
        "                         [--bulk-flows K] [--shares K] [--interval SECONDS] [--task-no N] [--hostile-values]\n"
        "                         [--wide-numbers] [--database sqlite|postgresql] [--force]   (replace a world already in DIR)\n"
        "       tradesim serve DIR [--port P]\n"
        "       tradesim database DIR start|stop\n"
        "       tradesim sql DIR \"select ...\"\n"
        "       tradesim relay ROOT\n"
        "       tradesim --version   the version\n"
        "       tradesim --help      this text\n");
    return asked ? 0 : 2;
}

// Moves i on to the value, so that the caller's own ++i then lands on the next option: in "DIR
// --flows 5 --force" i goes from 1 to 2 here and the loop continues at 3. Throws when the option
// comes last or its value is not a number.
int64_t NumberArg(const std::vector<std::string>& args, size_t& i, const std::string& name) {
    if (i + 1 >= args.size()) throw Failure(name + " needs a value");
    auto v = TryStrToInt64(args[++i]);
    if (!v) throw Failure(name + ": '" + args[i] + "' is not a number");
    return *v;
}

int Init(const std::vector<std::string>& args) {
    WorldInitOptions o;
    o.folder = args[0];
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--accounts")
            o.accounts = int(NumberArg(args, i, a));
        else if (a == "--flows")
            o.flows = int(NumberArg(args, i, a));
        else if (a == "--seed")
            o.seed = uint32_t(NumberArg(args, i, a));
        else if (a == "--date")
            o.date = int32_t(NumberArg(args, i, a));
        else if (a == "--bulk-flows")
            o.bulkFlows = int(NumberArg(args, i, a));
        else if (a == "--shares")
            o.shares = int(NumberArg(args, i, a));
        else if (a == "--interval")
            o.interval = int(NumberArg(args, i, a));
        else if (a == "--task-no")
            o.taskNo = int(NumberArg(args, i, a));
        else if (a == "--hostile-values")
            o.hostileValues = true;
        else if (a == "--wide-numbers")
            o.wideNumbers = true;
        else if (a == "--force")
            o.force = true;
        else if (a == "--database" && i + 1 < args.size())
            o.database = args[++i];
        else
            throw Failure("unknown option " + a);
    }
    InitWorld(o);
    std::printf("world made in %s\n", os::GbkToLocale(o.folder).c_str());
    return 0;
}

int Serve(const std::string& folder, uint16_t port) {
    os::BlockTerminationSignals();  // before any thread exists, so that only sigwait sees them
    os::IgnoreBrokenPipe();
    // The cluster first: the server's first call may be a query. One that runs already (started on its
    // own, or left by a server that was killed) is left running at the end.
    std::unique_ptr<PgCluster> cluster;
    if (WorldSettings::Load(folder).postgres) {
        cluster = std::make_unique<PgCluster>(folder);
        if (cluster->Running())
            cluster.reset();
        else
            cluster->Start();
    }
    struct StopCluster {
        std::unique_ptr<PgCluster>& cluster;
        ~StopCluster() {
            try {
                if (cluster) cluster->Stop();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "tradesim serve: %s\n", e.what());
            }
        }
    } stopCluster{cluster};
    MiddlewareServer server(folder, port);
    server.Start();
    std::string dir = WithTrailingSeparator(folder);
    std::string addr = "//127.0.0.1:" + std::to_string(server.Port()) + "\n";
    // Written whole under a temporary name, so that a reader never sees half an address.
    if (!os::WriteFile(dir + "wsnaddr.tmp", addr, 0644) || !os::RenameFile(dir + "wsnaddr.tmp", dir + kWsnAddrFile))
        throw Failure("cannot write " + dir + kWsnAddrFile);
    std::printf("tradesim serving %s on %s", os::GbkToLocale(folder).c_str(), addr.c_str());
    std::fflush(stdout);
    os::WaitTerminationSignal();
    server.Stop();
    os::DeleteFile(dir + kWsnAddrFile);
    return 0;
}

int Database(const std::string& folder, const std::string& action) {
    if (!WorldSettings::Load(folder).postgres)
        throw Failure(folder + ": the world's trading database is embedded (sqlite)");
    PgCluster cluster(folder);
    if (action == "start")
        cluster.Start();
    else if (action == "stop")
        cluster.Stop();
    else
        throw Failure("tradesim database: start or stop, not '" + action + "'");
    return 0;
}

// The query as typed (UTF-8), the rows in the locale's character set (the database holds GBK).
int Sql(const std::string& folder, const std::string& sql) {
    std::string text = FormatWorldRows(QueryWorld(folder, os::Utf8ToGbk(sql)));
    std::fputs(os::GbkToLocale(text).c_str(), stdout);
    return 0;
}

int Relay(const std::string& root) {
    // As in Serve, this must come before Start: threads inherit the signal mask of the thread that
    // creates them.
    os::BlockTerminationSignals();
    os::IgnoreBrokenPipe();
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    // The link names the running executable itself, so the relay starts the same program whatever
    // the working directory or PATH.
    RelayServer relay(root, std::filesystem::read_symlink("/proc/self/exe").string());
    relay.Start();
    std::printf("tradesim relay for %s on 127.0.0.1:%u\n", os::GbkToLocale(root).c_str(), unsigned(relay.Port()));
    std::fflush(stdout);
    os::WaitTerminationSignal();
    relay.Stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--version") {
        std::printf("tradesim %s\n", GTQUERY_VERSION);
        return 0;
    }
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) return Usage(true);
    if (args.size() < 2) return Usage();
    std::string cmd = args[0];
    args.erase(args.begin());
    try {
        if (cmd == "init") return Init(args);
        if (cmd == "serve" && args.size() == 1) return Serve(args[0], 0);
        if (cmd == "relay" && args.size() == 1) return Relay(args[0]);
        if (cmd == "database" && args.size() == 2) return Database(args[0], args[1]);
        if (cmd == "sql" && args.size() == 2) return Sql(args[0], args[1]);
        if (cmd == "serve" && args.size() == 3 && args[1] == "--port") {
            auto port = TryStrToInt(args[2]);
            if (!port || *port < 1 || *port > 65535) throw Failure("--port must be 1..65535");
            return Serve(args[0], uint16_t(*port));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tradesim %s: %s\n", cmd.c_str(), os::GbkToLocale(e.what()).c_str());
        return 1;
    }
    return Usage();
}
