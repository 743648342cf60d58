#pragma once
// Fund shares of the counter into TCounterFUNDSHARE: the stored row of the branch, account and fund is
// replaced by the row just received.
namespace gtquery {

class ICounterRowStore;
class TUnPackEx;
struct AccountContext;

void ImportShareRow(ICounterRowStore& store, const TUnPackEx& row, const AccountContext& account);

}  // namespace gtquery
