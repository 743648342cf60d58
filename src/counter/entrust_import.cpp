#include "counter/entrust_import.h"

#include "common/convert.h"
#include "common/gbk_text.h"
#include "counter/account_context.h"
#include "counter/counter_row_store.h"
#include "counter/sql_values.h"
#include "counter/unpack.h"
#include "log/task_log.h"

namespace gtquery {

namespace {

// Oracle stores an empty text as null, which no "= ''" comparison finds: an entrust without an
// allotment number would be stored again on every pass.
std::string AllotNoCondition(const std::string& allotNo, const char* check) {
    if (allotNo.empty()) return "(ALLOTNO='' or ALLOTNO is null)";
    return "ALLOTNO=" + SqlText(allotNo, "ALLOTNO", check);
}

}  // namespace

std::string EntrustIdentity(const std::string& allotDate, const std::string& branchCode,
                            const std::string& businessFlag, const std::string& entrustNo, const std::string& allotNo) {
    static constexpr const char* kCheck = "CheckInsertGTEnt";
    return "ALLOTDATE=" + SqlNumber(allotDate, "ALLOTDATE", kCheck) +
           " and BRANCH_NO=" + SqlNumber(branchCode, "BRANCH_NO", kCheck) +
           " and BUSINESS_FLAG=" + SqlText(businessFlag, "BUSINESS_FLAG", kCheck) +
           " and ENTRUST_NO=" + SqlNumber(entrustNo, "ENTRUST_NO", kCheck) + " and " +
           AllotNoCondition(allotNo, kCheck);
}

bool CheckInsertGTEnt(ICounterRowStore& store, const std::string& allotDate, const std::string& branchCode,
                      const std::string& businessFlag, const std::string& entrustNo, const std::string& allotNo) {
    const std::string sql = "select count(*) from TCOUNTEROPENFUNDENT where " +
                            EntrustIdentity(allotDate, branchCode, businessFlag, entrustNo, allotNo);
    LogTask(5, "CheckInsertGTEnt-sql =" + sql);
    const int32_t count = store.FetchValue(sql).AsInteger();
    LogTask(5, "CheckInsertGTEnt-count =" + IntToStr(count));
    // A single match is enough to refuse the row, and several matches are treated the same way.
    return count == 0;
}

EntrustKeyFields ReadEntrustKeyFields(const TUnPackEx& row) {
    CheckRowHasNoNul(row, "TCOUNTEROPENFUNDENT");
    auto col = [&](const char* name) { return row.FieldByName(name).AsString(); };
    EntrustKeyFields k;
    k.flag = col("business_flag");
    if (k.flag.empty()) k.flag = "-1";
    k.status = col("entrust_status");
    k.entrustNo = col("entrust_no");
    k.allotNo = col("allotno");
    k.allotDate = col("allotdate");
    return k;
}

int ImportEntrustRow(ICounterRowStore& store, const TUnPackEx& row, const AccountContext& account,
                     const std::string& label) {
    const auto [flag, status, entrustNo, allotNo, allotDate] = ReadEntrustKeyFields(row);
    if (!CheckInsertGTEnt(store, allotDate, account.branchCode, flag, entrustNo, allotNo)) return 0;
    const std::string sql =
        BuildEntrustInsert(EntrustColumns(store, row, account, flag, status, entrustNo, allotNo, allotDate),
                           EntrustIdentity(allotDate, account.branchCode, flag, entrustNo, allotNo));
    LogTask(5, label + sql);
    return StoreConditionalInsert(store, sql) ? 1 : 0;
}

SqlColumns EntrustColumns(ICounterRowStore& store, const TUnPackEx& row, const AccountContext& account,
                          const std::string& flag, const std::string& status, const std::string& entrustNo,
                          const std::string& allotNo, const std::string& allotDate) {
    const std::string date = IntToStr(account.initDate);
    auto col = [&](const char* name) { return row.FieldByName(name).AsString(); };
    SqlColumns c;
    c.reserve(33);
    c.emplace_back("branch_no", account.branchCode);
    c.emplace_back("l_date", date);
    c.emplace_back("l_time", IntToStr(store.CurrentTime()));
    c.emplace_back("entrust_no", entrustNo);
    c.emplace_back("other_stkacco", col("other_stkacco"));
    c.emplace_back("allot_date", col("allot_date"));
    c.emplace_back("allotdate", allotDate);
    c.emplace_back("business_flag", flag);
    for (const char* name : {"business_name", "bflag_name", "money_type", "balance", "shares", "trans_code"}) {
        c.emplace_back(name, col(name));
    }
    const std::string hopeDate = col("hope_date");
    c.emplace_back("hope_date", hopeDate);
    c.emplace_back("hopedate", hopeDate);
    c.emplace_back("fund_account", account.capitalAccount);
    for (const char* name : {"fund_company", "fare_sx", "fund_code", "fund_name"}) c.emplace_back(name, col(name));
    c.emplace_back("allotno", allotNo);
    for (const char* name : {"deal_share", "deal_shares", "deal_balance", "position_str"})
        c.emplace_back(name, col(name));
    c.emplace_back("entrust_status", status);
    for (const char* name : {"status_name", "entrust_name", "exchange_name", "bonus_type", "bonus_name"}) {
        c.emplace_back(name, col(name));
    }
    c.emplace_back("CLBZ", "0");
    CheckStoredValues("TCOUNTEROPENFUNDENT", c,
                      {"branch_no", "l_date", "l_time", "entrust_no", "allotdate", "balance", "shares"});
    return c;
}

// The columns must hold the same key values as `identity`; otherwise the condition inside the
// insert would look for a different entrust than the one being stored.
std::string BuildEntrustInsert(const SqlColumns& columns, const std::string& identity) {
    return BuildConditionalTextInsert("TCOUNTEROPENFUNDENT", columns, identity);
}

}  // namespace gtquery
