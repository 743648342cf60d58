#pragma once
// Deals of the counter into TCOUNTEROPENFUNDDEAL: each one once (insert only). A "143" deal with
// dividend_way 1 is stored as "443"; a "136" switch is stored as a "137" row for the other fund and a
// "138" row for the deal's own fund.
#include <string>

#include "counter/sql_values.h"

namespace gtquery {

class ICounterRowStore;
class TUnPackEx;
struct AccountContext;

// True when no stored deal has the identity (ALLOTDATE, BRANCH_NO, BUSINESS_FLAG, FUND_CODE), plus
// DELIVER_NO and ALLOTNO when they are not blank.
bool CheckInsertGTDeal(ICounterRowStore& store, const std::string& allotDate, const std::string& branchCode,
                       const std::string& businessFlag, const std::string& deliverNo, const std::string& allotNo,
                       const std::string& fundCode);

// The condition on TCOUNTEROPENFUNDDEAL's columns that finds a stored deal of this identity; raises
// when a value compared as a number is not one.
std::string DealIdentity(const std::string& allotDate, const std::string& branchCode, const std::string& businessFlag,
                         const std::string& deliverNo, const std::string& allotNo, const std::string& fundCode);

// Stores the reader's current row unless it is known; the number of rows stored (0 to 2). label:
// "当日成交流水查询插入sql：" or "历史成交流水查询插入sql：".
int ImportDealRow(ICounterRowStore& store, const TUnPackEx& row, const AccountContext& account,
                  const std::string& label);

// The 30 columns of one stored deal row, in table order. A switch's "137" row (switchOut) takes the
// other fund (trans_code), its shares from switch_balance and its NAV from switch_nav.
SqlColumns DealColumns(ICounterRowStore& store, const TUnPackEx& row, const AccountContext& account,
                       const std::string& flag, const std::string& deliverNo, const std::string& allotNo,
                       const std::string& allotDate, const std::string& settleDate, bool switchOut);
// The insert of one deal row that stores nothing when a row of `identity` (DealIdentity) exists.
std::string BuildDealInsert(const SqlColumns& columns, const std::string& identity);

}  // namespace gtquery
