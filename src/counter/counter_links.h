#pragma once
// The synchronisation's calls into its neighbours, in one place: the public function library
// (one-value reads, time, terminal and workstation identity), the market calendar, the password
// decryption and the counter service.
#include <cstdint>
#include <string>

#include "common/variant.h"

namespace gtquery::counter_links {

// _FetchSQL(result, sql, 20, 0, 0): the first column of the first row.
Variant FetchSQL(const std::string& sql);
// _kxGetTime: hhmmss.
int32_t CurrentTime();
// _kxGetTerminalInfo.
std::string TerminalInfo();

struct ComputerFacts {
    std::string macAddress;     // second text of TkxComputerInfo
    std::string volumeSerial;   // third
    std::string ipAddress;      // sixth
};
// _kxGetComputerInfo.
ComputerFacts ComputerInfo();

// The trading-day calendar code of a market (MarketInfoA, the text at 0x50); empty when none.
std::string MarketCalendar(const std::string& market);
// IMarketTradeDay slot 21: the trading day `offset` days from `date` on `calendar` counting the day
// kinds `kinds`; -1 when there is none.
int32_t CalendarTradeDay(int32_t date, const std::string& calendar, int32_t offset, const std::string& kinds);

// DecryptPassword with key type 4, an empty key text and mode 2.
std::string DecryptCounterPassword(const std::string& stored);

// The most pages one counter query may ask for in a pass: [Counter] MaxPages of the task's settings
// file, kDefaultMaxPages when absent or not a positive number.
inline constexpr int32_t kDefaultMaxPages = 1000;
int32_t CounterMaxPages();
// [Counter] BatchWrites of the task's settings file: non-zero sends each counter page as one identity
// read and one block of writes; off (0) by default, which keeps one check and one statement per row.
bool CounterBatchWrites();

// InvokeService("svc_liqdat_qry", request, reply).
int32_t CallCounterService(const std::string& request, std::string& reply);

}  // namespace gtquery::counter_links
