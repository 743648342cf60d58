#pragma once
// `tradesim init DIR`: a fresh world in DIR, the same for the same options (the seed drives every
// generated value, the secrets included).
#include <cstdint>
#include <string>

namespace gtquery::world {

struct WorldInitOptions {
    std::string folder;
    int accounts = 3;  // counter accounts the task queries
    int flows = 4;     // entrusts and deals per account and day
    uint32_t seed = 1;
    int32_t date = 0;   // business date yyyymmdd; 0: today
    int bulkFlows = 0;  // > 0: one more account with this many entrusts and deals today
    int shares = 2;     // fund share rows per account (beyond the five funds: funds of their own)
    // The task's scan interval stored in TSYSCONFIGURE (seconds); by default one the settings dialog
    // accepts (5..32767). Shorter ones, for tests and the demo, are asked for explicitly.
    int interval = 600;
    int taskNo = 1;
    std::string database = "sqlite";  // the trading database's backend: sqlite or postgresql
    bool force = false;               // replace a world already in the folder
    bool hostileValues = false;  // one more entrust and deal whose texts carry quotes, --, ;, \ and GBK 0x5C trails
    bool wideNumbers = false;    // 20-digit entrust and deliver numbers, no allotment numbers
};

// Fails with a readable text; a world already in the folder is replaced only with `force` (its data
// would be lost, and a server may be serving it).
void InitWorld(const WorldInitOptions& options);

class SqliteDb;
// The counter keeps trading: `perAccount` new entrusts and deals of its today for every account.
void GrowCounterFlows(SqliteDb& counter, int perAccount);

// The trading day before `date` on the world's calendar (weekdays are trading days).
int32_t PreviousTradeDay(int32_t date);

}  // namespace gtquery::world
