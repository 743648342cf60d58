// The market data stand-in, read from one mktvault.ini written before the library's first call.
#include <gtest/gtest.h>

#include <memory>

#include "fixtures/temp_home.h"
#include "platform/bindings/mktvault.h"

namespace gtquery {
namespace {

// Some entries are there to be refused or to come out empty: market 9 has no calendar code, EMPTY
// is listed without a day section, and combination 1003 has an asset that is not a number. In
// Calendar.OF each date maps to a kind, and the callers choose which kinds count. Changing a line
// here changes the expected values of the tests below.
const char* const kVault =
    "[Markets]\n1=\xC9\xCF\xBA\xA3,SH\n6=OpenFund,OF\n9=NoCalendar,\n"
    "[Calendars]\nOF=open funds\nEMPTY=none\n"
    "[Calendar.OF]\n"
    "20240308=1\n20240309=2\n20240310=2\n20240311=1\n20240312=3\n20240313=2\n20240314=1\n"
    "[Combis]\n1001=2001\n1002=2002,C2,Second\nbad=3\n1003=notanumber\n"
    "[Funds]\n000001=Growth,6\n"
    "[ConnectNo]\nDefault=0\n"
    "[ConnectNo.Query]\nHisQuery=3\nBigReport=-87654\n"
    "[ConnectNo.Dates]\n19000101-20231231=-999\n20240101-20240131=5\n";

class VaultEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        home = std::make_unique<testing::TempHome>("gtq_bindings");
        homeVariable = std::make_unique<testing::ScopedEnv>("GTQUERY_HOME", home->Dir().string());
        home->Write("mktvault.ini", kVault);
        ASSERT_NE(MarketInfoA("6"), nullptr);  // loads the data now
    }
    // Reverse order of SetUp: the variable is let go while the folder it names still exists.
    void TearDown() override {
        homeVariable.reset();
        home.reset();
    }
    std::unique_ptr<testing::TempHome> home;
    std::unique_ptr<testing::ScopedEnv> homeVariable;
};
// Registered during static initialisation, since an environment must be known before RUN_ALL_TESTS
// starts. GoogleTest takes ownership of the object and deletes it, so nothing here may do so.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new VaultEnvironment);

// The calendar is reference counted, so its holder gives back one reference with Release and must
// not use delete.
struct Released {
    void operator()(IMarketTradeDay* p) const { p->Release(); }
};
using TradeDayPtr = std::unique_ptr<IMarketTradeDay, Released>;

// The pointer starts as null, so a call that delivers nothing yields an empty holder, whose
// deleter is not run.
TradeDayPtr Calendar() {
    IMarketTradeDay* p = nullptr;
    MarketTradeDay(&p);
    return TradeDayPtr(p);
}

TEST(MktVaultTest, MarketRecordsCarryTheCalendarCodeAt0x50) {
    const auto* m = MarketInfoA("6");
    ASSERT_NE(m, nullptr);
    // Read by raw byte offset, not by field name, so that a change of the record's layout fails
    // here even if the code still compiles.
    EXPECT_STREQ(reinterpret_cast<const char*>(m) + 0x50, "OF");
    EXPECT_STREQ(MarketInfoA("1")->MarketName, "\xC9\xCF\xBA\xA3");
    EXPECT_STREQ(reinterpret_cast<const char*>(MarketInfoA("9")) + 0x50, "");
    EXPECT_EQ(MarketInfoA("7"), nullptr);
    // MarketInfo counts positions from 0 while MarketInfoA takes the code: position 0 is market
    // "1", and with three markets position 3 is past the end. Comparing pointers demands that both
    // lookups give the very same record.
    EXPECT_EQ(MarketInfo(0), MarketInfoA("1"));
    EXPECT_EQ(MarketInfo(3), nullptr);
}

TEST(MktVaultTest, CalendarOffsetsThroughVirtualSlot21) {
    auto cal = Calendar();
    ASSERT_TRUE(cal);
    // Call slot 21 by position, as the task's callers do.
    using Slot21 = int32_t(GTQ_INTERFACE_CALL*)(IMarketTradeDay*, int32_t, const char*, int32_t, int32_t*, const char*);
    // The object's first word points to its table of functions; entry 21, counted from 0, is taken
    // from there and called with the object as explicit first argument. Adding or reordering
    // virtual methods before it would break this.
    auto slot = reinterpret_cast<Slot21>((*reinterpret_cast<void***>(cal.get()))[21]);
    struct Case {
        int32_t date;
        const char* calendar;
        int32_t offset;
        const char* kinds;
        int32_t expected;
        int32_t error;
    };
    // Only days of the listed kinds are counted. From 20240314 with offset -2 and kinds 1,3, the
    // 13th (kind 2) is skipped, the 12th (kind 3) is the first step and the 11th the second. A
    // failed lookup answers -1 and sets error 1 for an unknown calendar, 2 when no counted day is
    // found.
    const Case cases[] = {
        {20240311, "OF", -1, "1,3", 20240308, 0},                                           // over a weekend
        {20240313, "OF", -1, "1,3", 20240312, 0},                                           // kind 3 counts
        {20240313, "OF", -1, "1", 20240311, 0},                                             // kind 3 does not
        {20240314, "OF", -2, "1,3", 20240311, 0}, {20240310, "OF", 1, "1,3", 20240311, 0},  // from a non-trading day
        {20240309, "OF", 0, "1,3", 20240311, 0},  // 0: the date or the next counted day
        {20240311, "OF", 0, "1,3", 20240311, 0},  {20240308, "OF", -1, "1,3", -1, 2},  // before the first day
        {20240314, "OF", 1, "1,3", -1, 2},                                             // after the last day
        {20240311, "OF", -1, "", -1, 2},                                               // no kinds count
        {20240311, "EMPTY", -1, "1,3", -1, 2},                                         // calendar without days
        {20240311, "00", -1, "1,3", -1, 1},                                            // unknown calendar
    };
    for (const Case& c : cases) {
        // Starts at a value no case expects, so a call that leaves the error unwritten is noticed,
        // on success too.
        int32_t err = -1;
        EXPECT_EQ(slot(cal.get(), c.date, c.calendar, c.offset, &err, c.kinds), c.expected)
            << c.date << " " << c.calendar << " " << c.offset << " " << c.kinds;
        EXPECT_EQ(err, c.error) << c.date << " " << c.calendar << " " << c.offset;
        // The declared method must agree with the slot called by position, and must accept null
        // for the error.
        EXPECT_EQ(cal->GetTradeDayOffset(c.date, c.calendar, c.offset, nullptr, c.kinds), c.expected);
    }
}

TEST(MktVaultTest, CalendarInterfaceIsReferenceCounted) {
    auto cal = Calendar();
    // Calendar() hands over one reference, so AddRef answers 2 and Release 1; the holder drops the
    // last one.
    EXPECT_EQ(cal->AddRef(), 2u);
    EXPECT_EQ(cal->Release(), 1u);
    // Starts as non-null to show that a refused query clears the output pointer.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_LT(cal->QueryInterface(nullptr, &other), 0);
    EXPECT_EQ(other, nullptr);
}

TEST(MktVaultTest, CombinationRecordsCarryTheAssetNumberAt0x28) {
    const auto* c = CombiA(1002);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(*reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(c) + 0x28), 2002);
    EXPECT_STREQ(c->CombiCode, "C2");
    EXPECT_EQ(CombiA(1001)->AssetNo, 2001);
    EXPECT_EQ(CombiA(1003), nullptr);  // asset is not a number
    EXPECT_EQ(CombiA(4), nullptr);
}

TEST(MktVaultTest, FundsByCode) {
    ASSERT_NE(FundInfo("000001"), nullptr);
    EXPECT_STREQ(FundInfo("000001")->MarketNo, "6");
    EXPECT_EQ(FundInfo("999999"), nullptr);
    EXPECT_EQ(FundInfo(nullptr), nullptr);
}

TEST(MktVaultTest, ConnectionNumbersByNameThenDatesThenDefault) {
    // The ini spells it HisQuery: names match without regard to case.
    EXPECT_EQ(GetConnectNoFromMem(0, 0, "hisquery"), 3);
    EXPECT_EQ(GetConnectNoFromMem(20230101, 0, "HisQuery"), 3);  // the name wins
    EXPECT_EQ(GetConnectNoFromMem(0, 0, "BigReport"), kConnectNoSuperQuery);
    // The begin date decides when it is given: 20230101 lies in the first range, though the end
    // date lies in none.
    EXPECT_EQ(GetConnectNoFromMem(20230101, 20240315, nullptr), kConnectNoSendNothing);
    EXPECT_EQ(GetConnectNoFromMem(0, 20240115, ""), 5);  // end date when begin is 0
    // Neither the name nor the date is listed, so Default applies.
    EXPECT_EQ(GetConnectNoFromMem(20240201, 0, "other"), 0);
    EXPECT_EQ(GetConnectNoFromMem(0, 0, nullptr), 0);
}

}  // namespace
}  // namespace gtquery
