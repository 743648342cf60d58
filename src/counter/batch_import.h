#pragma once
// Batched writes of one counter page ([Counter] BatchWrites=1 of the task's settings file): instead
// of a duplicate check and an insert per row, one read of the stored identities that the page's rows
// could match, then one block that inserts the page's new rows, each insert still conditional on its
// identity (a resend changes nothing), applied whole or not at all. Share rows go as one block of a
// delete and an insert per fund. The rows, the columns and the statements are those of the per-row
// imports; the level-5 log keeps one line per statement.
#include <memory>
#include <string>
#include <vector>

#include "counter/account_context.h"
#include "counter/sql_values.h"

namespace gtquery {

class ICounterRowStore;
class TUnPackEx;

enum class BatchRows { Entrusts, Deals, Shares };

// One page's batch, on the pass's thread; the store and the reader are borrowed for each call only.
class TPageBatch {
public:
    // label: the insert label of the query (entrusts and deals); where: the page's place in the pass
    // for failure texts ("资金帐号[..]当日委托第1页").
    TPageBatch(BatchRows rows, const AccountContext& account, std::string label, std::string where);
    ~TPageBatch();
    TPageBatch(const TPageBatch&) = delete;
    TPageBatch& operator=(const TPageBatch&) = delete;

    // Takes the reader's current row (row number rowNo of the page, counted from 1 at the reader's
    // first row) with the per-row import's reads and checks of its identity. False when the row cannot
    // be read: the page stops there, and Send stores the rows before it and then raises that row's
    // failure.
    bool Add(const TUnPackEx& row, int rowNo);
    // Sends the rows added: the identity read (entrusts, deals), then one block of the new rows, in
    // page order. Only a new row's other columns are read (reader: the page's reader that Add took
    // the rows from, walked again from its first row and left past its last); a new row that cannot
    // be stored raises its text after the rows before it are stored, as does the block's failure.
    // Nothing is sent for a page whose rows are all known.
    void Send(ICounterRowStore& store, TUnPackEx& reader);
    // Rows stored by Send (also when it raised).
    int Stored() const { return stored_; }

    // The read of the stored identities that the branch's rows of these allotment dates (checked
    // numbers) could match; with `numbers` (checked entrust numbers, or delivery numbers for deals)
    // only the rows of those numbers, and for deals also every row of the funds in `anyNumberFunds`
    // (those of the page's deals without a delivery number, which match any); with neither, every
    // row of those dates.
    static std::string IdentityRead(BatchRows rows, const std::string& branchNumber,
                                    const std::vector<std::string>& dates, const std::vector<std::string>& numbers = {},
                                    const std::vector<std::string>& anyNumberFunds = {});

private:
    struct Row;
    std::string RowFailure(const TUnPackEx& row, int rowNo) const;
    std::string BuildInsert(ICounterRowStore& store, const TUnPackEx& row, const Row& r) const;
    // logged: the statements the log shows, which may be `statements` itself; both are emptied.
    void SendBlock(ICounterRowStore& store, std::vector<std::string>& statements, std::vector<std::string>& logged);

    // Constant after construction.
    BatchRows rows_;
    const AccountContext account_;  // a copy: a batch may outlive the caller's record
    std::string label_, where_;
    // What Add gathered and Send stored.
    std::vector<Row> pending_;
    std::string stop_;  // the failure of a row that could not be read
    int stored_ = 0;
};

}  // namespace gtquery
