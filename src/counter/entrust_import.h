#pragma once
// Entrusts of the counter into TCOUNTEROPENFUNDENT: each one once, identified by
// (ALLOTDATE, BRANCH_NO, BUSINESS_FLAG, ENTRUST_NO, ALLOTNO); a stored row is never updated.
#include <string>

namespace gtquery {

class ICounterRowStore;
class TUnPackEx;
struct AccountContext;

// True when no stored entrust has this identity.
bool CheckInsertGTEnt(ICounterRowStore& store, const std::string& allotDate, const std::string& branchCode,
                      const std::string& businessFlag, const std::string& entrustNo, const std::string& allotNo);

// Stores the reader's current row unless it is known. label: "当日委托流水查询插入sql：" or
// "历史委托流水查询插入sql：".
void ImportEntrustRow(ICounterRowStore& store, const TUnPackEx& row, const AccountContext& account,
                      const std::string& label);

}  // namespace gtquery
