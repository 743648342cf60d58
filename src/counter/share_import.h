#pragma once
// Fund shares of the counter into TCounterFUNDSHARE: the stored row of the branch, account and fund is
// replaced by the row just received, in one block that the database applies whole or not at all.
#include <string>

namespace gtquery {

class ICounterRowStore;
class TUnPackEx;
struct AccountContext;

// The number of rows stored (a replace counts as one).
int ImportShareRow(ICounterRowStore& store, const TUnPackEx& row, const AccountContext& account);

// The block that deletes the stored row of the account's fund and inserts `insert` in its place.
std::string BuildShareReplace(const AccountContext& account, const std::string& fundCode, const std::string& insert);
// Its two statements: the delete of the stored row by its key, and the insert of the reader's current
// row (every column read first; fundCode receives the row's fund code).
std::string BuildShareDelete(const AccountContext& account, const std::string& fundCode);
std::string BuildShareInsert(const TUnPackEx& row, const AccountContext& account, std::string& fundCode);

}  // namespace gtquery
