#include "counter/share_import.h"

#include "common/convert.h"
#include "common/gbk_text.h"
#include "counter/account_context.h"
#include "counter/counter_row_store.h"
#include "counter/sql_values.h"
#include "counter/unpack.h"
#include "log/task_log.h"

namespace gtquery {

// These three key columns must get the same values here as in BuildShareInsert; if the two
// differed, the old row would survive beside the new one.
std::string BuildShareDelete(const AccountContext& account, const std::string& fundCode) {
    return "delete from TCounterFUNDSHARE where VC_BRANCH_NO=" + QuoteSql(account.branchCode) +
           " and VC_FUND_ACCOUNT=" + QuoteSql(account.capitalAccount) + " and VC_FUND_CODE=" + QuoteSql(fundCode);
}

std::string BuildShareReplace(const AccountContext& account, const std::string& fundCode, const std::string& insert) {
    return BuildAtomicBlock({BuildShareDelete(account, fundCode), insert});
}

int ImportShareRow(ICounterRowStore& store, const TUnPackEx& row, const AccountContext& account) {
    std::string fundCode;
    // Must run before the replace is built, because this call fills the fundCode that the delete
    // needs.
    const std::string insert = BuildShareInsert(row, account, fundCode);

    // The delete and the insert go as one block: a refused insert keeps the stored row.
    store.RunSQL(BuildShareReplace(account, fundCode, insert));
    // Reached only when RunSQL did not throw; the delete is not part of the logged text.
    LogTask(5, "份额核对查询插入sql：" + insert);
    return 1;
}

std::string BuildShareInsert(const TUnPackEx& row, const AccountContext& account, std::string& fundCode) {
    CheckRowHasNoNul(row, "TCounterFUNDSHARE");
    auto col = [&](const char* name) { return row.FieldByName(name).AsString(); };
    fundCode = col("fund_code");

    // Every column is read before anything is sent: a reply that lacks one leaves the fund's previous
    // row in place.
    SqlColumns c;
    c.reserve(31);
    c.emplace_back("VC_BRANCH_NO", account.branchCode);
    c.emplace_back("VC_FUND_ACCOUNT", account.capitalAccount);
    c.emplace_back("VC_FUND_COMPANY", col("fund_company"));
    c.emplace_back("VC_FUND_CODE", col("fund_code"));
    c.emplace_back("C_STATUS", col("status"));
    c.emplace_back("l_date", IntToStr(account.initDate));
    static const std::pair<const char*, const char*> kRest[] = {
        {"VC_STATUS_NAME", "status_name"},
        {"EN_BEGIN_SHARE", "begin_share"},
        {"EN_CURRENT_SHARE", "current_share"},
        {"EN_BUSINESS_FROZEN_SHARE", "business_frozen_share"},
        {"EN_FROZEN_SHARE", "frozen_share"},
        {"EN_LONG_FROZEN_SHARE", "long_frozen_share"},
        {"L_ALLOT_DATE", "allot_date"},
        {"VC_ALLOTNO", "allotno"},
        {"VC_POSITION_STR", "position_str"},
        {"VC_EXCHANGE_NAME", "exchange_name"},
        {"VC_FUND_NAME", "fund_name"},
        {"EN_NAV", "nav"},
        {"EN_MARKET_VALUE", "market_value"},
        {"EN_ENABLE_SHARES", "enable_shares"},
        {"C_CHARGE_TYPE", "charge_type"},
        {"VC_TYPE_NAME", "type_name"},
        {"C_AUTO_BUY", "auto_buy"},
        {"C_AUTO_BUY_NAME", "auto_buy_name"},
        {"EN_BEGIN_AMOUNT", "begin_amount"},
        {"EN_CURRENT_AMOUNT", "current_amount"},
        {"EN_BUSINESS_FROZEN_AMOUNT", "business_frozen_amount"},
        {"EN_FROZEN_AMOUNT", "frozen_amount"},
        {"EN_LONG_FROZEN_AMOUNT", "long_frozen_amount"},
        {"EN_ENABLE_AMOUNT", "enable_amount"},
        {"L_ALLOTDATE", "allotdate"},
    };
    for (const auto& [column, name] : kRest) c.emplace_back(column, col(name));
    CheckStoredValues("TCounterFUNDSHARE", c,
                      {"l_date", "EN_BEGIN_SHARE", "EN_CURRENT_SHARE", "EN_BUSINESS_FROZEN_SHARE", "EN_FROZEN_SHARE",
                       "EN_LONG_FROZEN_SHARE", "EN_NAV", "EN_MARKET_VALUE", "EN_ENABLE_SHARES", "EN_BEGIN_AMOUNT",
                       "EN_CURRENT_AMOUNT", "EN_BUSINESS_FROZEN_AMOUNT", "EN_FROZEN_AMOUNT", "EN_LONG_FROZEN_AMOUNT",
                       "EN_ENABLE_AMOUNT"});
    return BuildTextInsert("TCounterFUNDSHARE", c);
}

}  // namespace gtquery
