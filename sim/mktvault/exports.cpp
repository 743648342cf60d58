// The exports of the market data stand-in.
#include <atomic>
#include <cstring>

#include "platform/bindings/mktvault.h"
#include "vault_data.h"

using namespace gtquery;
using namespace gtquery::mktvault;

namespace {

// The calendar interface handed out by MarketTradeDay: reference-counted, freed by its last Release.
class TradeDayCalendar final : public IMarketTradeDay {
public:
    int32_t QueryInterface(const void*, void** object) override {
        if (object) *object = nullptr;
        return int32_t(0x80004002u);   // no other interfaces are offered
    }
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override {
        uint32_t left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    void Reserved03() override {}
    void Reserved04() override {}
    void Reserved05() override {}
    void Reserved06() override {}
    void Reserved07() override {}
    void Reserved08() override {}
    void Reserved09() override {}
    void Reserved10() override {}
    void Reserved11() override {}
    void Reserved12() override {}
    void Reserved13() override {}
    void Reserved14() override {}
    void Reserved15() override {}
    void Reserved16() override {}
    void Reserved17() override {}
    void Reserved18() override {}
    void Reserved19() override {}
    void Reserved20() override {}
    int32_t GetTradeDayOffset(int32_t date, const char* calendarCode, int32_t offset, int32_t* errorCode,
                              const char* dayKinds) override {
        return OffsetTradeDay(Vault(), date, calendarCode ? calendarCode : "", offset,
                              ParseDayKinds(dayKinds ? dayKinds : ""), errorCode);
    }

private:
    ~TradeDayCalendar() = default;
    std::atomic<uint32_t> refs_{1};
};

}  // namespace

extern "C" {

const RMarketInfo* MarketInfoA(const char* marketCode) {
    if (!marketCode) return nullptr;
    for (const RMarketInfo& m : Vault().markets)
        if (std::strcmp(m.MarketNo, marketCode) == 0) return &m;
    return nullptr;
}

const RMarketInfo* MarketInfo(int32_t index) {
    const auto& markets = Vault().markets;
    if (index < 0 || size_t(index) >= markets.size()) return nullptr;
    return &markets[size_t(index)];
}

void MarketTradeDay(IMarketTradeDay** tradeDay) {
    if (!tradeDay) return;
    *tradeDay = new TradeDayCalendar;   // owned by the caller's reference, freed by Release
}

const RCombiInfo* CombiA(int32_t combiNo) {
    const auto& combis = Vault().combis;
    auto it = combis.find(combiNo);
    return it == combis.end() ? nullptr : &it->second;
}

const RFundInfo* FundInfo(const char* fundCode) {
    if (!fundCode) return nullptr;
    for (const RFundInfo& f : Vault().funds)
        if (std::strcmp(f.FundCode, fundCode) == 0) return &f;
    return nullptr;
}

int32_t GetConnectNoFromMem(int32_t beginDate, int32_t endDate, const char* queryName) {
    return ConnectNo(Vault(), beginDate, endDate, queryName ? queryName : "");
}

}  // extern "C"
