#pragma once
// The five counter queries of an account and the composition of their svc_liqdat_qry requests.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace gtquery {

class TUnPackEx;

enum class CounterRows { Entrusts, Deals, Shares };
// The order of the request items: entrust queries and history deals, today's deals (query_type comes
// right after the password), shares (no dates, a charge_type).
enum class CounterItemOrder { Standard, TodayDeals, Shares };

struct CounterQueryKind {
    int number;         // 1..5 in the account sequence
    int32_t queryType;  // 18, 5, 6, 17, 21
    CounterItemOrder order;
    CounterRows rows;
    const char* requestLine;  // level 0, followed by the request and "]"
    const char* failureLine;  // level 0, followed by the reply and "]"
    const char* countLine;    // level 5, followed by the declared row count
    const char* insertLabel;  // level 5 label of the row handler's inserts (entrusts and deals)
    const char* name;         // what the query asks for, in the task's own failure lines
};

const CounterQueryKind& TodayEntrustsQuery();
const CounterQueryKind& HistoryEntrustsQuery();
const CounterQueryKind& TodayDealsQuery();
const CounterQueryKind& HistoryDealsQuery();
const CounterQueryKind& SharesQuery();

// The account's and the workstation's values of a request.
struct CounterRequestFields {
    std::string branchSerialNo;  // L_SERIAL_NO in decimal
    std::string capitalAccount;
    std::string password;  // clear, or the mask for the logged copy
    std::string terminalInfo;
    std::string ipAddress;
    std::string macAddress;
    std::string volumeSerial;
};

struct CounterRequestItem {
    std::string name;
    std::string text;  // for text items
    bool isInteger = false;
    int32_t value = 0;  // for integer items (SetIntValue)
    bool operator==(const CounterRequestItem&) const = default;
};

// The items of one request in the order of its query.
std::vector<CounterRequestItem> CounterRequestItems(const CounterQueryKind& query, const CounterRequestFields& fields,
                                                    int32_t requestNum, const std::string& positionStr,
                                                    int32_t beginDate, int32_t endDate);

// What the task log shows in place of the password.
inline constexpr const char* kMaskedPassword = "******";

// After a reply's rows were handled: true with `next` set when another page is to be asked for. A page
// follows only a reply that declares requestNum rows or more, has a position_str column and whose last
// row's position_str was not asked for before in this query (`asked` collects them; it starts with the
// empty first position). The reader is on its last row.
bool NextPagePosition(const TUnPackEx& reply, int32_t requestNum, std::set<std::string>& asked, std::string& next);

// Why a query asks for no further page.
enum class PagingEnd {
    None,              // another page follows
    ShortPage,         // the reply held fewer rows than asked: the query is complete
    NoPositionColumn,  // a full page without position_str: the rest cannot be asked for
    PositionRepeated,  // a full page ending where an earlier one did: the counter ignores paging
};
// NextPagePosition with the reason when no page follows.
PagingEnd NextPage(const TUnPackEx& reply, int32_t requestNum, std::set<std::string>& asked, std::string& next);

}  // namespace gtquery
