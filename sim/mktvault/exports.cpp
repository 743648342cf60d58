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
    // No reference is added here, so the count stays as it was.
    int32_t GTQ_INTERFACE_CALL QueryInterface(const void*, void** object) override {
        if (object) *object = nullptr;
        return int32_t(0x80004002u);  // no other interfaces are offered
    }
    uint32_t GTQ_INTERFACE_CALL AddRef() override { return ++refs_; }
    // The new count is kept in a local because the member is gone after the delete. The decrement
    // is atomic, so only one of several threads releasing at once sees zero.
    uint32_t GTQ_INTERFACE_CALL Release() override {
        uint32_t left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    void GTQ_INTERFACE_CALL Reserved03() override {}
    void GTQ_INTERFACE_CALL Reserved04() override {}
    void GTQ_INTERFACE_CALL Reserved05() override {}
    void GTQ_INTERFACE_CALL Reserved06() override {}
    void GTQ_INTERFACE_CALL Reserved07() override {}
    void GTQ_INTERFACE_CALL Reserved08() override {}
    void GTQ_INTERFACE_CALL Reserved09() override {}
    void GTQ_INTERFACE_CALL Reserved10() override {}
    void GTQ_INTERFACE_CALL Reserved11() override {}
    void GTQ_INTERFACE_CALL Reserved12() override {}
    void GTQ_INTERFACE_CALL Reserved13() override {}
    void GTQ_INTERFACE_CALL Reserved14() override {}
    void GTQ_INTERFACE_CALL Reserved15() override {}
    void GTQ_INTERFACE_CALL Reserved16() override {}
    void GTQ_INTERFACE_CALL Reserved17() override {}
    void GTQ_INTERFACE_CALL Reserved18() override {}
    void GTQ_INTERFACE_CALL Reserved19() override {}
    void GTQ_INTERFACE_CALL Reserved20() override {}
    // Null texts are replaced by empty ones before the shared calculation sees them.
    int32_t GTQ_INTERFACE_CALL GetTradeDayOffset(int32_t date, const char* calendarCode, int32_t offset,
                                                 int32_t* errorCode, const char* dayKinds) override {
        return OffsetTradeDay(Vault(), date, calendarCode ? calendarCode : "", offset,
                              ParseDayKinds(dayKinds ? dayKinds : ""), errorCode);
    }

private:
    // Private, so the object cannot live on the stack or be deleted from outside: Release is the
    // way to end it.
    ~TradeDayCalendar() = default;
    // Starts at 1 for the reference that MarketTradeDay hands out, which is why no AddRef is
    // called there. One AddRef makes it 2, and two Release calls then bring it to 0.
    std::atomic<uint32_t> refs_{1};
};

}  // namespace

extern "C" {

// Compares the whole code, case included, and returns the first match. The result points into the
// vault's own table, so the caller must not free it.
const RMarketInfo* GTQ_LIBCALL MarketInfoA(const char* marketCode) {
    if (!marketCode) return nullptr;
    for (const RMarketInfo& m : Vault().markets)
        if (std::strcmp(m.MarketNo, marketCode) == 0) return &m;
    return nullptr;
}

// The index counts from zero: with three markets 0 to 2 are valid, while -1 and 3 give null. A
// caller can therefore list the markets by counting up until null comes back.
const RMarketInfo* GTQ_LIBCALL MarketInfo(int32_t index) {
    const auto& markets = Vault().markets;
    if (index < 0 || size_t(index) >= markets.size()) return nullptr;
    return &markets[size_t(index)];
}

void GTQ_LIBCALL MarketTradeDay(IMarketTradeDay** tradeDay) {
    if (!tradeDay) return;
    *tradeDay = new TradeDayCalendar;  // owned by the caller's reference, freed by Release
}

// An unknown number gives null and adds nothing to the map.
const RCombiInfo* GTQ_LIBCALL CombiA(int32_t combiNo) {
    const auto& combis = Vault().combis;
    auto it = combis.find(combiNo);
    return it == combis.end() ? nullptr : &it->second;
}

// Searches like MarketInfoA, and a null code gives null before any comparison.
const RFundInfo* GTQ_LIBCALL FundInfo(const char* fundCode) {
    if (!fundCode) return nullptr;
    for (const RFundInfo& f : Vault().funds)
        if (std::strcmp(f.FundCode, fundCode) == 0) return &f;
    return nullptr;
}

// A null query name is looked up as an empty one.
int32_t GTQ_LIBCALL GetConnectNoFromMem(int32_t beginDate, int32_t endDate, const char* queryName) {
    return ConnectNo(Vault(), beginDate, endDate, queryName ? queryName : "");
}

}  // extern "C"
