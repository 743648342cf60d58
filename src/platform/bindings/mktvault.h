#pragma once
// The exports of the in-house market data library (mktvault.dll; libmktvault.so here) that the task
// uses, under their original names, with C linkage and the library's calling convention. Records
// returned by the library stay owned by it; callers only read them. Their layouts keep the offsets
// callers rely on.
#include <cstddef>
#include <cstdint>

#include "platform/bindings/library_call.h"

// The interfaces' methods use the library's calling convention too (on 32-bit Windows a member
// function would otherwise be thiscall).
#define GTQ_INTERFACE_CALL GTQ_LIBCALL

namespace gtquery {

// A market's record: the calendar code (zero-terminated, empty when the market has none) at 0x50.
struct RMarketInfo {
    char MarketNo[16];
    char MarketName[64];
    char CalendarCode[16];  // 0x50
    char Reserved[32];
};
static_assert(offsetof(RMarketInfo, CalendarCode) == 0x50);

// A combination's record: the number of the asset it belongs to at 40 (0x28).
struct RCombiInfo {
    int32_t CombiNo;
    char CombiCode[16];
    char CombiName[20];
    int32_t AssetNo;  // 0x28
    int32_t Reserved[8];
};
static_assert(offsetof(RCombiInfo, AssetNo) == 0x28);

// A fund's record (FundInfo); no path of the task reads it.
struct RFundInfo {
    char FundCode[16];
    char FundName[64];
    char MarketNo[16];
};

// The interfaces name three basic methods in slots 0 to 2, as every interface of the library does.
// Their objects are released with Release, never deleted, so no virtual destructor takes a slot.
class IInfo {
public:
    virtual int32_t GTQ_INTERFACE_CALL QueryInterface(const void* iid, void** object) = 0;  // slot 0
    virtual uint32_t GTQ_INTERFACE_CALL AddRef() = 0;                                       // slot 1
    virtual uint32_t GTQ_INTERFACE_CALL Release() = 0;                                      // slot 2

protected:
    ~IInfo() = default;
};

class IMarketInfo : public IInfo {
protected:
    ~IMarketInfo() = default;
};

// The trading-day calendar. Slots 3 to 20 hold methods no caller uses; callers rely on slot 21.
class IMarketTradeDay : public IInfo {
public:
    virtual void GTQ_INTERFACE_CALL Reserved03() = 0;
    virtual void GTQ_INTERFACE_CALL Reserved04() = 0;
    virtual void GTQ_INTERFACE_CALL Reserved05() = 0;
    virtual void GTQ_INTERFACE_CALL Reserved06() = 0;
    virtual void GTQ_INTERFACE_CALL Reserved07() = 0;
    virtual void GTQ_INTERFACE_CALL Reserved08() = 0;
    virtual void GTQ_INTERFACE_CALL Reserved09() = 0;
    virtual void GTQ_INTERFACE_CALL Reserved10() = 0;
    virtual void GTQ_INTERFACE_CALL Reserved11() = 0;
    virtual void GTQ_INTERFACE_CALL Reserved12() = 0;
    virtual void GTQ_INTERFACE_CALL Reserved13() = 0;
    virtual void GTQ_INTERFACE_CALL Reserved14() = 0;
    virtual void GTQ_INTERFACE_CALL Reserved15() = 0;
    virtual void GTQ_INTERFACE_CALL Reserved16() = 0;
    virtual void GTQ_INTERFACE_CALL Reserved17() = 0;
    virtual void GTQ_INTERFACE_CALL Reserved18() = 0;
    virtual void GTQ_INTERFACE_CALL Reserved19() = 0;
    virtual void GTQ_INTERFACE_CALL Reserved20() = 0;
    // Slot 21: the trading day `offset` trading days from `date` (yyyymmdd) on calendar `calendarCode`,
    // counting only days whose kind is in `dayKinds` (comma-separated, e.g. "1,3"); -1 when there is
    // none. `errorCode` receives 0, or non-zero when the calendar or the date is unknown.
    virtual int32_t GTQ_INTERFACE_CALL GetTradeDayOffset(int32_t date, const char* calendarCode, int32_t offset,
                                                         int32_t* errorCode, const char* dayKinds) = 0;

protected:
    ~IMarketTradeDay() = default;
};

// Connection numbers of GetConnectNoFromMem beyond the plain ones (0 or more).
inline constexpr int32_t kConnectNoSendNothing = -999;
inline constexpr int32_t kConnectNoSuperQuery = -87654;

}  // namespace gtquery

extern "C" {

// The market's record, or nullptr when the market is unknown.
const gtquery::RMarketInfo* GTQ_LIBCALL MarketInfoA(const char* marketCode);
// The market's record by position (0-based), or nullptr past the last one.
const gtquery::RMarketInfo* GTQ_LIBCALL MarketInfo(int32_t index);
// Stores a new reference to the calendar interface in *tradeDay; the caller releases it.
void GTQ_LIBCALL MarketTradeDay(gtquery::IMarketTradeDay** tradeDay);
// The combination's record, or nullptr when there is none.
const gtquery::RCombiInfo* GTQ_LIBCALL CombiA(int32_t combiNo);
// The fund's record, or nullptr when the fund is unknown.
const gtquery::RFundInfo* GTQ_LIBCALL FundInfo(const char* fundCode);
// The gateway connection number for a query over [beginDate, endDate] (yyyymmdd or 0) named
// `queryName` (may be nullptr): 0 or more, kConnectNoSendNothing or kConnectNoSuperQuery.
int32_t GTQ_LIBCALL GetConnectNoFromMem(int32_t beginDate, int32_t endDate, const char* queryName);

}  // extern "C"
