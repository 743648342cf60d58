#pragma once
// The values of the current account row that the entrust, deal and share import store with each row.
#include <cstdint>
#include <string>

namespace gtquery {

struct AccountContext {
    std::string branchCode;      // VC_BRANCH_CODE: branch_no / VC_BRANCH_NO of every stored row
    std::string capitalAccount;  // VC_CAPITAL_ACCOUNT: fund_account / VC_FUND_ACCOUNT
    std::string interfaceKind;   // c_outfund_interface: "2" means deals carry a settlement date
    int32_t initDate = 0;        // business date; its decimal text is l_date of every stored row
};

}  // namespace gtquery
