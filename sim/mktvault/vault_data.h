#pragma once
// The reference data of the market data stand-in, read once from mktvault.ini in the host's home
// (env GTQUERY_HOME when set, else the executable's folder) and kept for the life of the process,
// as the real library keeps it in memory shared with the host.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/bindings/mktvault.h"

namespace gtquery::mktvault {

struct DateRule {
    int32_t from = 0, to = 0, number = 0;
};

struct VaultData {
    std::vector<RMarketInfo> markets;                         // in file order
    std::map<std::string, std::map<int32_t, int>> calendars;  // calendar code -> date -> day kind
    std::map<int32_t, RCombiInfo> combis;
    std::vector<RFundInfo> funds;
    int32_t defaultConnectNo = 0;
    std::map<std::string, int32_t> queryConnectNo;  // upper-case query name -> number
    std::vector<DateRule> dateConnectNo;            // in file order
};

std::string SettingsPath();
VaultData LoadVault(const std::string& path);
// The process's data, loaded on first use.
const VaultData& Vault();

// The trading day `offset` counted days from `date` (see IMarketTradeDay); -1 when there is none.
int32_t OffsetTradeDay(const VaultData& v, int32_t date, const std::string& calendar, int32_t offset,
                       const std::set<int>& kinds, int32_t* errorCode);
std::set<int> ParseDayKinds(const std::string& text);
int32_t ConnectNo(const VaultData& v, int32_t beginDate, int32_t endDate, const std::string& queryName);

}  // namespace gtquery::mktvault
