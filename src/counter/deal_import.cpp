#include "counter/deal_import.h"

#include "common/convert.h"
#include "common/gbk_text.h"
#include "counter/account_context.h"
#include "counter/counter_row_store.h"
#include "counter/sql_values.h"
#include "counter/unpack.h"
#include "log/task_log.h"

namespace gtquery {

std::string DealIdentity(const std::string& allotDate, const std::string& branchCode, const std::string& businessFlag,
                         const std::string& deliverNo, const std::string& allotNo, const std::string& fundCode) {
    static constexpr const char* kCheck = "CheckInsertGTDeal";
    std::string cond = "ALLOTDATE=" + SqlNumber(allotDate, "ALLOTDATE", kCheck) +
                       " and BRANCH_NO=" + SqlNumber(branchCode, "BRANCH_NO", kCheck) +
                       " and BUSINESS_FLAG=" + SqlNumber(businessFlag, "BUSINESS_FLAG", kCheck) +
                       // Oracle keeps an empty text as null, which "= ''" never finds.
                       " and " +
                       (fundCode.empty() ? std::string("(FUND_CODE='' or FUND_CODE is null)")
                                         : "FUND_CODE=" + SqlText(fundCode, "FUND_CODE", kCheck));
    if (!Trim(deliverNo).empty()) cond += " and DELIVER_NO=" + SqlNumber(deliverNo, "DELIVER_NO", kCheck);
    if (!Trim(allotNo).empty()) cond += " and ALLOTNO=" + SqlText(allotNo, "ALLOTNO", kCheck);
    return cond;
}

bool CheckInsertGTDeal(ICounterRowStore& store, const std::string& allotDate, const std::string& branchCode,
                       const std::string& businessFlag, const std::string& deliverNo, const std::string& allotNo,
                       const std::string& fundCode) {
    LogTask(1, "s_DELIVER_NO:" + deliverNo);
    LogTask(1, "s_ALLOTNO:" + allotNo);
    const std::string sql = "select count(*) from TCOUNTEROPENFUNDDEAL where " +
                            DealIdentity(allotDate, branchCode, businessFlag, deliverNo, allotNo, fundCode);
    LogTask(5, "CheckInsertGTDeal-sql =" + sql);
    const int32_t count = store.FetchValue(sql).AsInteger();
    LogTask(5, "CheckInsertGTDeal-count =" + IntToStr(count));
    return count == 0;
}

SqlColumns DealColumns(ICounterRowStore& store, const TUnPackEx& row, const AccountContext& account,
                       const std::string& flag, const std::string& deliverNo, const std::string& allotNo,
                       const std::string& allotDate, const std::string& settleDate, bool switchOut) {
    auto col = [&](const char* name) { return row.FieldByName(name).AsString(); };
    SqlColumns c;
    c.reserve(30);
    c.emplace_back("branch_no", account.branchCode);
    c.emplace_back("deliver_no", deliverNo);
    c.emplace_back("allot_date", col("allot_date"));
    c.emplace_back("allotdate", allotDate);
    c.emplace_back("allotno", allotNo);
    c.emplace_back("business_flag", flag);
    c.emplace_back("business_name", col("business_name"));
    c.emplace_back("bflag_name", col("bflag_name"));
    c.emplace_back("balance", col("balance"));
    c.emplace_back("shares", col(switchOut ? "switch_balance" : "shares"));
    c.emplace_back("l_date", IntToStr(account.initDate));
    c.emplace_back("l_time", IntToStr(store.CurrentTime()));
    const std::string transCode = col("trans_code");
    c.emplace_back("trans_code", transCode);
    c.emplace_back("hope_date", col("hope_date"));
    c.emplace_back("hopedate", col("hopedate"));
    c.emplace_back("fund_account", account.capitalAccount);
    c.emplace_back("fund_company", col("fund_company"));
    c.emplace_back("fund_code", switchOut ? transCode : col("fund_code"));
    for (const char* name : {"fund_name", "fare_sx", "ta_fare", "stamp_tax", "other_fare", "tafare", "stamptax",
                             "otherfare", "exchange_name"}) {
        c.emplace_back(name, col(name));
    }
    c.emplace_back("nav", col(switchOut ? "switch_nav" : "nav"));
    c.emplace_back("CLBZ", "0");
    c.emplace_back("l_settle_date", settleDate);
    CheckStoredValues("TCOUNTEROPENFUNDDEAL", c,
                      {"branch_no", "deliver_no", "allotdate", "balance", "shares", "l_date", "l_time", "nav"});
    return c;
}

// The identity is tested again inside the insert, which covers a row that appears between the
// count and this statement.
std::string BuildDealInsert(const SqlColumns& columns, const std::string& identity) {
    return BuildConditionalTextInsert("TCOUNTEROPENFUNDDEAL", columns, identity);
}

int ImportDealRow(ICounterRowStore& store, const TUnPackEx& row, const AccountContext& account,
                  const std::string& label) {
    CheckRowHasNoNul(row, "TCOUNTEROPENFUNDDEAL");
    auto col = [&](const char* name) { return row.FieldByName(name).AsString(); };

    std::string flag = col("business_flag");
    if (flag.empty()) flag = "-1";
    const std::string deliverNo = col("deliver_no");
    const std::string allotNo = col("allotno");
    if (flag == "143" && row.FieldByName("dividend_way").AsInteger() == 1) flag = "443";
    const std::string settleDate = account.interfaceKind == "2" ? col("valid_date") : std::string();
    int stored = 0;

    if (flag == "136") {
        const std::string transCode = col("trans_code");
        const std::string allotDate = col("allotdate");
        if (CheckInsertGTDeal(store, allotDate, account.branchCode, "137", deliverNo, allotNo, transCode)) {
            const std::string sql = BuildDealInsert(
                DealColumns(store, row, account, "137", deliverNo, allotNo, allotDate, settleDate, true),
                DealIdentity(allotDate, account.branchCode, "137", deliverNo, allotNo, transCode));
            LogTask(5, label + sql);
            if (StoreConditionalInsert(store, sql)) ++stored;
        }
        flag = "138";
    }

    const std::string fundCode = col("fund_code");
    const std::string allotDate = col("allotdate");
    if (CheckInsertGTDeal(store, allotDate, account.branchCode, flag, deliverNo, allotNo, fundCode)) {
        const std::string sql =
            BuildDealInsert(DealColumns(store, row, account, flag, deliverNo, allotNo, allotDate, settleDate, false),
                            DealIdentity(allotDate, account.branchCode, flag, deliverNo, allotNo, fundCode));
        LogTask(5, label + sql);
        if (StoreConditionalInsert(store, sql)) ++stored;
    }
    return stored;
}

}  // namespace gtquery
