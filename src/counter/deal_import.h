#pragma once
// Deals of the counter into TCOUNTEROPENFUNDDEAL: each one once (insert only). A "143" deal with
// dividend_way 1 is stored as "443"; a "136" switch is stored as a "137" row for the other fund and a
// "138" row for the deal's own fund.
#include <string>

namespace gtquery {

class ICounterRowStore;
class TUnPackEx;
struct AccountContext;

// True when no stored deal has the identity (ALLOTDATE, BRANCH_NO, BUSINESS_FLAG, FUND_CODE), plus
// DELIVER_NO and ALLOTNO when they are not blank.
bool CheckInsertGTDeal(ICounterRowStore& store, const std::string& allotDate, const std::string& branchCode,
                       const std::string& businessFlag, const std::string& deliverNo, const std::string& allotNo,
                       const std::string& fundCode);

// label: "当日成交流水查询插入sql：" or "历史成交流水查询插入sql：".
void ImportDealRow(ICounterRowStore& store, const TUnPackEx& row, const AccountContext& account,
                   const std::string& label);

}  // namespace gtquery
