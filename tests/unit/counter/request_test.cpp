/*
 * Tests the parts that build and page a counter query: the items sent for each query kind, the
 * fixed texts, the decision to ask for another page, the calendar date check and the merge into a
 * comma list. The paging tests write packets by hand, run them through a real TUnPackEx to the
 * last row, and pass that reader on with the set of positions already asked. The set carries over
 * from call to call, so the order of the paging expectations matters.
 */
#include "counter/counter_request.h"

#include <gtest/gtest.h>

#include "counter/business_date.h"
#include "counter/counter_data_sync.h"
#include "counter/unpack.h"

namespace gtquery {
namespace {

// Keeps the order of the items, so comparing the result checks the sequence as well as the
// presence of each name.
std::vector<std::string> Names(const std::vector<CounterRequestItem>& items) {
    std::vector<std::string> names;
    for (const auto& i : items) names.push_back(i.name);
    return names;
}

// The values are positional and all differ, so a field that lands in the wrong item shows up in
// the comparison.
CounterRequestFields Fields() { return {"12", "10000001", "pw", "TERM", "10.0.0.1", "00-11", "VOL"}; }

TEST(CounterRequestTest, ItemsInTheOrderOfEachQuery) {
    const std::vector<std::string> standard = {"l_branch_serial_no", "vc_capital_account", "vc_capital_password",
                                               "entrust_site_ext",   "vc_ip_address",      "vc_mac",
                                               "vc_volserial_no",    "query_type",         "request_num",
                                               "position_str",       "begin_date",         "end_date"};
    // Differs from the standard order in one place: query_type moves up from eighth to fourth,
    // ahead of entrust_site_ext.
    const std::vector<std::string> todayDeals = {"l_branch_serial_no",
                                                 "vc_capital_account",
                                                 "vc_capital_password",
                                                 "query_type",
                                                 "entrust_site_ext",
                                                 "vc_ip_address",
                                                 "vc_mac",
                                                 "vc_volserial_no",
                                                 "request_num",
                                                 "position_str",
                                                 "begin_date",
                                                 "end_date"};
    // Has no date range; charge_type takes the place of begin_date and end_date, which leaves 11
    // items instead of 12.
    const std::vector<std::string> shares = {"l_branch_serial_no", "vc_capital_account", "vc_capital_password",
                                             "entrust_site_ext",   "vc_ip_address",      "vc_mac",
                                             "vc_volserial_no",    "query_type",         "request_num",
                                             "position_str",       "charge_type"};
    // The names member is a reference, so the three lists above must outlive the cases.
    struct Case {
        const CounterQueryKind& q;
        int32_t type;
        const std::vector<std::string>& names;
    };
    const Case cases[] = {{TodayEntrustsQuery(), 18, standard},
                          {HistoryEntrustsQuery(), 5, standard},
                          {TodayDealsQuery(), 6, todayDeals},
                          {HistoryDealsQuery(), 17, standard},
                          {SharesQuery(), 21, shares}};
    for (const auto& c : cases) {
        auto items = CounterRequestItems(c.q, Fields(), 1000, "", 20240314, 20240315);
        EXPECT_EQ(Names(items), c.names) << c.q.number;
        // A check by name runs only if the item is present; the comparison of names above is what
        // proves that it is. For the shares query the two date checks never run.
        for (const auto& i : items) {
            if (i.name == "query_type") {
                // A numeric item carries its number twice, as text and as value: type 18 gives
                // "18", true, 18. A text item such as position_str has false and 0 instead.
                EXPECT_EQ(i, (CounterRequestItem{"query_type", std::to_string(c.type), true, c.type}));
            }
            if (i.name == "request_num") {
                EXPECT_EQ(i.value, 1000);
            }
            if (i.name == "position_str") {
                EXPECT_EQ(i, (CounterRequestItem{"position_str", "", false, 0}));
            }
            if (i.name == "begin_date") {
                EXPECT_EQ(i.value, 20240314);
            }
            if (i.name == "end_date") {
                EXPECT_EQ(i.value, 20240315);
            }
            if (i.name == "charge_type") {
                EXPECT_EQ(i.text, "");
            }
        }
        EXPECT_EQ(items[0].text, "12");
        EXPECT_EQ(items[2].text, "pw");
    }
}

TEST(CounterRequestTest, QueryTexts) {
    // STREQ compares the characters; EXPECT_EQ on C strings would compare addresses.
    EXPECT_STREQ(TodayEntrustsQuery().requestLine, "调用svc_liqdat_qry查询当日委托流水[");
    EXPECT_STREQ(HistoryDealsQuery().failureLine, "调用svc_liqdat_qry查询历史成交流水失败[");
    EXPECT_STREQ(TodayDealsQuery().countLine, "查询到成交流水：");
    // The count line does not tell today from history: both deal queries give the same text.
    EXPECT_STREQ(HistoryDealsQuery().countLine, "查询到成交流水：");
    EXPECT_STREQ(SharesQuery().countLine, "查询到基金份额：");
    EXPECT_STREQ(HistoryEntrustsQuery().insertLabel, "历史委托流水查询插入sql：");
}

// Writes a one-section packet whose last row holds lastPosition. Page(2, true, "x") yields the
// elements 2, 2, a, position_str, 0, p0, 1, x. With no rows or no position column, lastPosition is
// not used.
std::string Page(int rows, bool withPosition, const std::string& lastPosition) {
    const char t = kUnpackTerminator;
    std::string p = std::string(withPosition ? "2" : "1") + t + std::to_string(rows) + t + "a" + t;
    if (withPosition) p += std::string("position_str") + t;
    for (int i = 0; i < rows; ++i) {
        p += std::to_string(i) + t;
        if (withPosition) p += (i + 1 == rows ? lastPosition : "p" + std::to_string(i)) + t;
    }
    return p;
}

// Walks to the end first because the reader then stays on its last row, and the last row's
// position is the one to continue from.
bool Next(const std::string& packet, int32_t requestNum, std::set<std::string>& asked, std::string& next) {
    TUnPackEx r(true);
    r.Unpack(packet);
    for (r.First(); !r.Eof(); r.Next()) {
    }
    return NextPagePosition(r, requestNum, asked, next);
}

TEST(CounterRequestTest, PagingFollowsFullPagesThatAdvance) {
    // The first request goes out with an empty position, so "" counts as asked from the start.
    std::set<std::string> asked{""};
    std::string next;
    EXPECT_TRUE(Next(Page(3, true, "P3"), 3, asked, next));
    EXPECT_EQ(next, "P3");
    EXPECT_TRUE(Next(Page(3, true, "P6"), 3, asked, next));
    EXPECT_EQ(next, "P6");
    EXPECT_FALSE(Next(Page(3, true, "P6"), 3, asked, next));  // did not advance
    EXPECT_FALSE(Next(Page(3, true, "P3"), 3, asked, next));  // back to an earlier page
    // A refused page leaves the output untouched: the last call offered P3, yet P6 is still there.
    EXPECT_EQ(next, "P6");

    // A new set makes sure these pages are refused for their own shape and not for positions asked
    // above.
    std::set<std::string> fresh{""};
    EXPECT_FALSE(Next(Page(2, true, "x"), 3, fresh, next));  // short page
    EXPECT_FALSE(Next(Page(0, true, "x"), 3, fresh, next));  // empty page
    EXPECT_FALSE(Next("", 3, fresh, next));                  // empty packet
    EXPECT_FALSE(Next(Page(3, false, ""), 3, fresh, next));  // no position_str column
    EXPECT_FALSE(Next(Page(3, true, ""), 3, fresh, next));   // an empty position repeats the first page
}

// Why paging ends decides whether the task says so: only a full page that cannot be followed is worth
// a line.
TEST(CounterRequestTest, PagingEndsNameTheirReason) {
    // The page size is fixed at 3 and the next position is dropped; only the set, passed by
    // reference, lives on between calls.
    auto end = [](const std::string& packet, std::set<std::string>& asked) {
        TUnPackEx r(true);
        r.Unpack(packet);
        for (r.First(); !r.Eof(); r.Next()) {
        }
        std::string next;
        return NextPage(r, 3, asked, next);
    };
    std::set<std::string> asked{""};
    EXPECT_EQ(end(Page(3, true, "P3"), asked), PagingEnd::None);
    EXPECT_EQ(end(Page(3, true, "P3"), asked), PagingEnd::PositionRepeated);
    EXPECT_EQ(end(Page(3, false, ""), asked), PagingEnd::NoPositionColumn);
    // P9 has not been asked before, so only the row count, 2 of 3, can end the paging here.
    EXPECT_EQ(end(Page(2, true, "P9"), asked), PagingEnd::ShortPage);
    // An empty packet lacks the position column too, yet it reports a short page: the row count is
    // judged before the column.
    EXPECT_EQ(end("", asked), PagingEnd::ShortPage);
}

TEST(BusinessDateTest, OnlyCalendarDaysAreBusinessDates) {
    // Covers both leap rules, 2024 by 4 and 2000 by 400, and the first and last day of the
    // four-digit years.
    for (int32_t yes : {20240108, 20240229, 20000229, 19991231, 10000101, 99991231, 20230430})
        EXPECT_TRUE(IsCalendarDate(yes)) << yes;
    // 1900 divides by 100 but not by 400, so it has no 29 February. 9990101 and 100000101 would be
    // 1 January of the years 999 and 10000, just outside the range.
    for (int32_t no :
         {20241399, -1, 0, 20230229, 19000229, 20240230, 20240431, 20240001, 20240100, 2024010, 100000101, 9990101})
        EXPECT_FALSE(IsCalendarDate(no)) << no;
}

TEST(CounterDataSyncTest, AppendUniqueComparesWholeItems) {
    struct Case {
        std::string list, item, result;
    };
    // "12" is still appended to "123,4", where it is only the start of an item, and "23" likewise.
    // An empty list takes the item without a leading comma.
    const Case cases[] = {{"", "12", "12"},        {"12", "12", "12"},          {"123,4", "12", "123,4,12"},
                          {"123,4", "4", "123,4"}, {"123,4", "23", "123,4,23"}, {"1,12,123", "12", "1,12,123"},
                          {"a", "b", "a,b"}};
    for (const auto& c : cases) {
        // AppendUnique changes the list in place, so it works on a copy and the message can still
        // show the original.
        std::string list = c.list;
        TCounterDataSync::AppendUnique(list, c.item);
        EXPECT_EQ(list, c.result) << c.list << " + " << c.item;
    }
}

}  // namespace
}  // namespace gtquery
