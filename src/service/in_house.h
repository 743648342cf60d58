#pragma once
// What a pass asks of the in-house libraries beside their services: the workstation's identity, the
// library's connection and operator, the combinations, the market calendars and the stored
// passwords. The production one (libq7pubfunc, libmktvault, DecryptPassword) is made in the wiring.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/bindings/q7pubfunc.h"

namespace gtquery {

class InHouse {
public:
    virtual ~InHouse() = default;
    // _kxGetTerminalInfo.
    virtual std::string TerminalInfo() = 0;
    // _kxGetComputerInfo.
    virtual TkxComputerInfo ComputerInfo() = 0;
    // _kxGetDbName and _kxGetOperatorNo.
    virtual std::string DbName() = 0;
    virtual std::string OperatorNo() = 0;
    // The asset number of the combination's record (CombiA), nullopt when there is no record.
    virtual std::optional<int32_t> CombiAsset(int32_t combiNo) = 0;
    // The trading-day calendar code of a market (MarketInfoA, the text at 0x50); empty when none.
    virtual std::string MarketCalendar(const std::string& market) = 0;
    // IMarketTradeDay slot 21: the trading day `offset` days from `date` on `calendar` counting the day
    // kinds `kinds`; -1 when there is none.
    virtual int32_t TradeDay(int32_t date, const std::string& calendar, int32_t offset, const std::string& kinds) = 0;
    // DecryptPassword with key type 4, an empty key text and mode 2.
    virtual std::string DecryptCounterPassword(const std::string& stored) = 0;
};

}  // namespace gtquery
