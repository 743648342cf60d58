#pragma once
// The synchronisation's calls into its neighbours beside its Sql and Services: the public function
// library (time, terminal and workstation identity), the market calendar, the password decryption and
// the task's settings file. Production takes
// ProductionCounterSyncHooks() of task/wiring.h.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/variant.h"

namespace gtquery {

class Sql;

struct CounterComputerFacts {
    std::string macAddress;    // second text of TkxComputerInfo
    std::string volumeSerial;  // third
    std::string ipAddress;     // sixth
};

// The most pages one counter query may ask for in a pass when the settings name no other number.
inline constexpr int32_t kDefaultMaxPages = 1000;

struct CounterSyncHooks {
    // _kxGetTime: hhmmss.
    std::function<int32_t()> currentTime;
    // _kxGetTerminalInfo.
    std::function<std::string()> terminalInfo;
    // _kxGetComputerInfo.
    std::function<CounterComputerFacts()> computerInfo;
    // The trading-day calendar code of a market (MarketInfoA, the text at 0x50); empty when none.
    std::function<std::string(const std::string& market)> marketCalendar;
    // IMarketTradeDay slot 21: the trading day `offset` days from `date` on `calendar` counting the day
    // kinds `kinds`; -1 when there is none.
    std::function<int32_t(int32_t date, const std::string& calendar, int32_t offset, const std::string& kinds)>
        calendarTradeDay;
    // DecryptPassword with key type 4, an empty key text and mode 2.
    std::function<std::string(const std::string& stored)> decryptCounterPassword;
    // [Counter] MaxPages of the task's settings file: the most pages one counter query may ask for in a
    // pass, kDefaultMaxPages when absent; a value out of range fails the pass, naming it.
    std::function<int32_t()> counterMaxPages;
    // [Counter] BatchWrites of the task's settings file: true sends each counter page as one identity
    // read and one block of writes; off by default, which keeps one check and one statement per row.
    std::function<bool()> counterBatchWrites;
    // [Counter] Workers of the task's settings file: how many accounts are synchronised at once, 1 (the
    // serial pass) when absent or empty; a value out of range fails the pass, naming it.
    std::function<int32_t()> counterWorkers;
    // A connection of its own to the trading database for one more worker, made on the worker's
    // thread (needed only with more than one worker).
    std::function<std::unique_ptr<Sql>()> workerSql;
};

}  // namespace gtquery
