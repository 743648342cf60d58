#pragma once
// The columns the counter's replies carry, per query kind, as the tests' pages are built from them.
#include <string>
#include <vector>

namespace gtquery::testing {

inline const std::vector<std::string>& EntrustReplyColumns() {
    static const std::vector<std::string> columns = {
        "business_flag", "entrust_status", "entrust_no",   "allotno",      "allotdate",   "other_stkacco",
        "allot_date",    "business_name",  "bflag_name",   "money_type",   "balance",     "shares",
        "trans_code",    "hope_date",      "fund_company", "fare_sx",      "fund_code",   "fund_name",
        "deal_share",    "deal_shares",    "deal_balance", "position_str", "status_name", "entrust_name",
        "exchange_name", "bonus_type",     "bonus_name"};
    return columns;
}

inline const std::vector<std::string>& DealReplyColumns() {
    static const std::vector<std::string> columns = {
        "business_flag", "deliver_no", "allotno",      "allotdate", "fund_code",      "allot_date",
        "business_name", "bflag_name", "balance",      "shares",    "switch_balance", "trans_code",
        "hope_date",     "hopedate",   "fund_company", "fund_name", "fare_sx",        "ta_fare",
        "stamp_tax",     "other_fare", "tafare",       "stamptax",  "otherfare",      "exchange_name",
        "nav",           "switch_nav", "position_str"};
    return columns;
}

inline const std::vector<std::string>& ShareReplyColumns() {
    static const std::vector<std::string> columns = {"fund_company",
                                                     "fund_code",
                                                     "status",
                                                     "status_name",
                                                     "begin_share",
                                                     "current_share",
                                                     "business_frozen_share",
                                                     "frozen_share",
                                                     "long_frozen_share",
                                                     "allot_date",
                                                     "allotno",
                                                     "position_str",
                                                     "exchange_name",
                                                     "fund_name",
                                                     "nav",
                                                     "market_value",
                                                     "enable_shares",
                                                     "charge_type",
                                                     "type_name",
                                                     "auto_buy",
                                                     "auto_buy_name",
                                                     "begin_amount",
                                                     "current_amount",
                                                     "business_frozen_amount",
                                                     "frozen_amount",
                                                     "long_frozen_amount",
                                                     "enable_amount",
                                                     "allotdate"};
    return columns;
}

}  // namespace gtquery::testing
