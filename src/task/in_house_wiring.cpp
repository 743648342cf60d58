// The in-house libraries as a pass asks them: libq7pubfunc, libmktvault and DecryptPassword, and the
// clock with the library's time and date texts.
#include <cstring>

#include "platform/bindings/mktvault.h"
#include "platform/bindings/q7pubfunc.h"
#include "platform/os/os.h"
#include "service/decrypt_password.h"
#include "task/wiring.h"

namespace gtquery {

namespace {

std::string PubFuncText(void(GTQ_LIBCALL* get)(LibString*)) {
    LibString text;
    get(&text);
    return text.Text();
}

class ProductionInHouseImpl final : public InHouse {
public:
    std::string TerminalInfo() override { return PubFuncText(_kxGetTerminalInfo); }
    TkxComputerInfo ComputerInfo() override {
        RkxComputerInfo record;
        _kxGetComputerInfo(&record);
        return ToComputerInfo(record);
    }
    std::string DbName() override { return PubFuncText(_kxGetDbName); }
    std::string OperatorNo() override { return PubFuncText(_kxGetOperatorNo); }
    std::optional<int32_t> CombiAsset(int32_t combiNo) override {
        const RCombiInfo* record = CombiA(combiNo);
        if (!record) return std::nullopt;
        return record->AssetNo;
    }
    std::string MarketCalendar(const std::string& market) override {
        // A market the library does not know has no calendar of its own: the caller takes the default.
        const RMarketInfo* info = MarketInfoA(market.c_str());
        if (!info) return {};
        return std::string(info->CalendarCode, strnlen(info->CalendarCode, sizeof(info->CalendarCode)));
    }
    int32_t TradeDay(int32_t date, const std::string& calendar, int32_t offset, const std::string& kinds) override {
        IMarketTradeDay* tradeDay = nullptr;
        MarketTradeDay(&tradeDay);
        if (!tradeDay) return -1;
        struct Release {
            IMarketTradeDay* p;
            ~Release() { p->Release(); }
        } release{tradeDay};
        int32_t error = -1;
        return tradeDay->GetTradeDayOffset(date, calendar.c_str(), offset, &error, kinds.c_str());
    }
    std::string DecryptCounterPassword(const std::string& stored) override { return DecryptPassword(4, "", stored, 2); }
};

class ProductionClockImpl final : public Clock {
public:
    uint32_t TickCount() override { return os::TickCount(); }
    int32_t TimeOfDay() override { return _kxGetTime(); }
    std::string DateText() override { return PubFuncText(_kxGetStrDate); }
    std::string TimeText() override { return PubFuncText(_kxGetStrTime); }
};

}  // namespace

Clock& ProductionClock() {
    static ProductionClockImpl clock;
    return clock;
}

InHouse& ProductionInHouse() {
    static ProductionInHouseImpl house;
    return house;
}

}  // namespace gtquery
