/*
 * Holds the fixed table of counter queries, composes the ordered items of one request and decides
 * after each reply whether another page follows. A caller picks a query through one of the
 * accessors, builds its items with the position of the page wanted, and hands the reply to
 * NextPage once its rows are handled. The `asked` set belongs to the caller and has to live
 * through all pages of one query, because it is what ends the paging when positions repeat.
 */
#include "counter/counter_request.h"

#include "common/convert.h"
#include "counter/unpack.h"

namespace gtquery {

namespace {

// The accessors below pick entries by index, so the order here matters: entry i carries number i +
// 1. Item order and row kind are independent, as history deals show with Standard items but Deals
// rows.
const CounterQueryKind kQueries[] = {
    {1, 18, CounterItemOrder::Standard, CounterRows::Entrusts, "调用svc_liqdat_qry查询当日委托流水[",
     "调用svc_liqdat_qry查询当日委托流水失败[", "查询到当日委托流水：", "当日委托流水查询插入sql：", "当日委托流水"},
    {2, 5, CounterItemOrder::Standard, CounterRows::Entrusts, "调用svc_liqdat_qry查询历史委托流水[",
     "调用svc_liqdat_qry查询历史委托流水失败[", "查询到历史委托流水：", "历史委托流水查询插入sql：", "历史委托流水"},
    {3, 6, CounterItemOrder::TodayDeals, CounterRows::Deals, "调用svc_liqdat_qry查询基金成交流水信息[",
     "调用svc_liqdat_qry查询成交流水失败[", "查询到成交流水：", "当日成交流水查询插入sql：", "当日成交流水"},
    {4, 17, CounterItemOrder::Standard, CounterRows::Deals, "调用svc_liqdat_qry查询基金历史成交流水信息[",
     "调用svc_liqdat_qry查询历史成交流水失败[", "查询到成交流水：", "历史成交流水查询插入sql：", "历史成交流水"},
    {5, 21, CounterItemOrder::Shares, CounterRows::Shares, "调用svc_liqdat_qry查询基金份额信息[",
     "调用svc_liqdat_qry查询基金份额失败[", "查询到基金份额：", "", "基金份额"},
};

CounterRequestItem Text(const char* name, const std::string& text) { return {name, text, false, 0}; }
CounterRequestItem Int(const char* name, int32_t value) { return {name, IntToStr(value), true, value}; }

}  // namespace

const CounterQueryKind& TodayEntrustsQuery() { return kQueries[0]; }
const CounterQueryKind& HistoryEntrustsQuery() { return kQueries[1]; }
const CounterQueryKind& TodayDealsQuery() { return kQueries[2]; }
const CounterQueryKind& HistoryDealsQuery() { return kQueries[3]; }
const CounterQueryKind& SharesQuery() { return kQueries[4]; }

std::vector<CounterRequestItem> CounterRequestItems(const CounterQueryKind& query, const CounterRequestFields& f,
                                                    int32_t requestNum, const std::string& positionStr,
                                                    int32_t beginDate, int32_t endDate) {
    std::vector<CounterRequestItem> items;
    items.push_back(Text("l_branch_serial_no", f.branchSerialNo));
    items.push_back(Text("vc_capital_account", f.capitalAccount));
    items.push_back(Text("vc_capital_password", f.password));
    // This test and its opposite further down exclude each other, so query_type is sent once:
    // fourth for today's deals, eighth for the other queries.
    if (query.order == CounterItemOrder::TodayDeals) items.push_back(Int("query_type", query.queryType));
    items.push_back(Text("entrust_site_ext", f.terminalInfo));
    items.push_back(Text("vc_ip_address", f.ipAddress));
    items.push_back(Text("vc_mac", f.macAddress));
    items.push_back(Text("vc_volserial_no", f.volumeSerial));
    if (query.order != CounterItemOrder::TodayDeals) items.push_back(Int("query_type", query.queryType));
    items.push_back(Int("request_num", requestNum));
    items.push_back(Text("position_str", positionStr));
    // A shares request ends with charge_type and ignores both dates, giving 11 items where the
    // other orders give 12.
    if (query.order == CounterItemOrder::Shares) {
        items.push_back(Text("charge_type", ""));
    } else {
        items.push_back(Int("begin_date", beginDate));
        items.push_back(Int("end_date", endDate));
    }
    return items;
}

PagingEnd NextPage(const TUnPackEx& reply, int32_t requestNum, std::set<std::string>& asked, std::string& next) {
    // With requestNum 1000, 999 rows end the query and 1000 ask for more, so a total of exactly
    // 2000 costs a third request. The second test stops an empty reply even when requestNum is 0
    // or less.
    if (reply.RecordCount() < requestNum || reply.RecordCount() <= 0) return PagingEnd::ShortPage;
    const TField* position = reply.FindField("position_str");
    if (!position) return PagingEnd::NoPositionColumn;
    std::string last = position->AsString();
    // A counter that ignores paging answers the same page again: never ask twice for one position.
    if (!asked.insert(last).second) return PagingEnd::PositionRepeated;
    // `next` changes only on this path. A last row with an empty position never gets here, since
    // the caller's set starts with the empty position.
    next = std::move(last);
    return PagingEnd::None;
}

// A successful call records the position in `asked`, so calling this and NextPage for the same
// reply would make the second one report a repeat.
bool NextPagePosition(const TUnPackEx& reply, int32_t requestNum, std::set<std::string>& asked, std::string& next) {
    return NextPage(reply, requestNum, asked, next) == PagingEnd::None;
}

}  // namespace gtquery
