#pragma once
// The settings of one world (world.ini in the world's folder). The fault switches are read anew for
// every service call, so a test can turn them on and off while the server runs.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/os/ini_file.h"

namespace gtquery::world {

inline constexpr const char* kWorldIni = "world.ini";
inline constexpr const char* kTradeDb = "trade.db";
inline constexpr const char* kCounterDb = "counter.db";
inline constexpr const char* kWsnAddrFile = "wsnaddr";
inline constexpr const char* kServerLog = "tradesim.log";
inline constexpr const char* kTaskSettingsFile = "gtquery.ini";
// The host's ODBC connection string for the world's trading database (one line, mode 0600).
inline constexpr const char* kOdbcConnectionFile = "odbc.conn";
// [Database] Backend of a world whose trading database is its PostgreSQL cluster.
inline constexpr const char* kBackendPostgres = "postgresql";

struct WorldFaults {
    std::set<std::string> failingAccounts;    // svc_liqdat_qry fails for these capital accounts
    std::set<std::string> malformedAccounts;  // ... answers a packet that cannot be read
    std::set<std::string> truncatedAccounts;  // ... answers a reply cut off before </ret_pack>
    std::map<std::string, int> slowServices;  // service -> extra milliseconds before the answer
    std::set<std::string> lockedSettlements;  // l_serial_no of tpendsettle rows held by "another operator"
    bool ignorePositionStr = false;           // the counter always answers the first page
    std::string failingSql;                   // gateway statements containing this text (any ASCII case) fail
    int failingSqlTimes = 0;                  // ... this many times in all, then work again (0: always)
    int dropInsertReplies = 0;                // every N-th gateway insert runs, but its reply is lost (0: none)
};

struct WorldSettings {
    std::string folder;        // with a trailing separator
    std::string appPassword;   // what TPINIT must carry (empty: none required)
    int32_t businessDate = 0;  // yyyymmdd
    int newFlowsPerPass = 0;   // [Counter] NewFlowsPerPass: new entrusts and deals per account at each liquidation
    bool postgres = false;     // [Database] Backend=postgresql: trade.db is the cluster in DIR/pg
    WorldFaults faults;
    std::shared_ptr<const os::IniFile> file;  // world.ini as read, for the settings of one service

    std::string Path(const std::string& name) const { return folder + name; }
    // Reads DIR/world.ini; fails when the folder holds no world.
    static WorldSettings Load(const std::string& folder);
};

std::string WithTrailingSeparator(const std::string& folder);

}  // namespace gtquery::world
