#pragma once
// Entrusts of the counter into TCOUNTEROPENFUNDENT: each one once, identified by
// (ALLOTDATE, BRANCH_NO, BUSINESS_FLAG, ENTRUST_NO, ALLOTNO); a stored row is never updated.
#include <string>

#include "counter/sql_values.h"

namespace gtquery {

class ICounterRowStore;
class TUnPackEx;
struct AccountContext;

// True when no stored entrust has this identity.
bool CheckInsertGTEnt(ICounterRowStore& store, const std::string& allotDate, const std::string& branchCode,
                      const std::string& businessFlag, const std::string& entrustNo, const std::string& allotNo);

// The condition on TCOUNTEROPENFUNDENT's columns that finds a stored entrust of this identity; raises
// when a value compared as a number is not one.
std::string EntrustIdentity(const std::string& allotDate, const std::string& branchCode,
                            const std::string& businessFlag, const std::string& entrustNo, const std::string& allotNo);

// The reply columns of an entrust that its identity and its stored row are made of; an empty
// business_flag reads as "-1".
struct EntrustKeyFields {
    std::string flag, status, entrustNo, allotNo, allotDate;
};
EntrustKeyFields ReadEntrustKeyFields(const TUnPackEx& row);

// Stores the reader's current row unless it is known; the number of rows stored (0 or 1). label:
// "当日委托流水查询插入sql：" or "历史委托流水查询插入sql：".
int ImportEntrustRow(ICounterRowStore& store, const TUnPackEx& row, const AccountContext& account,
                     const std::string& label);

// The 33 columns of the stored row, in table order (reads the remaining reply columns).
SqlColumns EntrustColumns(ICounterRowStore& store, const TUnPackEx& row, const AccountContext& account,
                          const std::string& flag, const std::string& status, const std::string& entrustNo,
                          const std::string& allotNo, const std::string& allotDate);
// The insert of one entrust row that stores nothing when a row of `identity` (EntrustIdentity) exists.
std::string BuildEntrustInsert(const SqlColumns& columns, const std::string& identity);

}  // namespace gtquery
