// Batched writes of a counter page: the same rows and statements as the per-row imports, sent as one
// identity read and one block; known rows are left out, a row that cannot be stored fails after the
// rows before it.
#include <gtest/gtest.h>

#include "counter/account_context.h"
#include "counter/batch_import.h"
#include "counter/deal_import.h"
#include "counter/entrust_import.h"
#include "counter/share_import.h"
#include "counter/sql_values.h"
#include "counter/unpack.h"
#include "fake_row_store.h"

namespace gtquery {
namespace {

using testing::FakeRowStore;
using testing::ReplyRow;
using Cells = std::vector<std::pair<std::string, std::string>>;

AccountContext Account() { return {"101", "10000001", "1", 20240315}; }

Cells Entrust(const std::string& entrustNo, const std::string& allotNo = "A01") {
    Cells c = {{"business_flag", "022"}, {"entrust_status", "8"}, {"entrust_no", entrustNo}, {"allotno", allotNo},
               {"allotdate", "20240315"}};
    for (const char* name : {"other_stkacco", "allot_date", "business_name", "bflag_name", "money_type", "balance",
                             "shares", "trans_code", "hope_date", "fund_company", "fare_sx", "fund_code", "fund_name",
                             "deal_share", "deal_shares", "deal_balance", "position_str", "status_name",
                             "entrust_name", "exchange_name", "bonus_type", "bonus_name"})
        c.emplace_back(name, std::string("v_") + name + "_" + entrustNo);
    return c;
}

Cells Deal(const std::string& flag, const std::string& deliverNo, const std::string& allotNo,
           const std::string& fund = "000001") {
    Cells c = {{"business_flag", flag}, {"deliver_no", deliverNo}, {"allotno", allotNo}, {"allotdate", "20240315"},
               {"fund_code", fund}, {"trans_code", "000002"}};
    for (const char* name : {"allot_date", "business_name", "bflag_name", "balance", "shares", "switch_balance",
                             "hope_date", "hopedate", "fund_company", "fund_name", "fare_sx", "ta_fare", "stamp_tax",
                             "other_fare", "tafare", "stamptax", "otherfare", "exchange_name", "nav", "switch_nav"})
        c.emplace_back(name, std::string("v_") + name);
    return c;
}

Cells Share(const std::string& fund) {
    Cells c;
    for (const char* name : {"fund_company", "fund_code", "status", "status_name", "begin_share", "current_share",
                             "business_frozen_share", "frozen_share", "long_frozen_share", "allot_date", "allotno",
                             "position_str", "exchange_name", "fund_name", "nav", "market_value", "enable_shares",
                             "charge_type", "type_name", "auto_buy", "auto_buy_name", "begin_amount",
                             "current_amount", "business_frozen_amount", "frozen_amount", "long_frozen_amount",
                             "enable_amount", "allotdate"})
        c.emplace_back(name, std::string(name) == "fund_code" ? fund : std::string("v_") + name);
    return c;
}

// A page of rows with the columns of the first row (without `drop`).
class Page {
public:
    explicit Page(const std::vector<Cells>& rows, const std::string& drop = "") : reader_(true) {
        std::vector<std::string> names;
        for (const auto& c : rows.at(0))
            if (c.first != drop) names.push_back(c.first);
        std::string packet = std::to_string(names.size()) + kUnpackTerminator + std::to_string(rows.size()) + kUnpackTerminator;
        for (const auto& n : names) packet += n + kUnpackTerminator;
        for (const auto& row : rows)
            for (const auto& c : row)
                if (c.first != drop) packet += c.second + kUnpackTerminator;
        reader_.Unpack(packet);
        reader_.First();
    }
    TUnPackEx& Reader() { return reader_; }

private:
    TUnPackEx reader_;
};

// The statements the per-row import sends for one row, against a store that knows nothing.
std::vector<std::string> PerRow(BatchRows kind, const Cells& cells, const std::string& label) {
    FakeRowStore store;
    ReplyRow row(cells);
    if (kind == BatchRows::Entrusts) ImportEntrustRow(store, row.Reader(), Account(), label);
    if (kind == BatchRows::Deals) ImportDealRow(store, row.Reader(), Account(), label);
    if (kind == BatchRows::Shares) ImportShareRow(store, row.Reader(), Account());
    return store.run;
}

// Adds the page's rows as the synchronisation does; the failure text of Send, empty when none.
std::string SendPage(TPageBatch& batch, FakeRowStore& store, Page& page) {
    TUnPackEx& r = page.Reader();
    for (int n = 1; !r.Eof(); ++n, r.Next())
        if (!batch.Add(store, r, n)) break;
    try {
        batch.Send(store);
    } catch (const Failure& f) {
        return f.message();
    }
    return "";
}

const std::string kLabel = "当日委托流水查询插入sql：";

TEST(PageBatchTest, EntrustsKnownByTheReadAreLeftOutAndTheRestGoAsOneBlockOfTheSameInserts) {
    // 5001 is stored; 5002 comes twice in the page; 5003 has no allotment number, stored as null.
    Page page({Entrust("5001"), Entrust("5002"), Entrust("5002"), Entrust("5003", ""), Entrust("5004", "")});
    FakeRowStore store;
    store.storedRows = {{"20240315", "101", "022", "5001", "A01"}, {"20240315", "101", "022", "5003", ""}};
    TPageBatch batch(BatchRows::Entrusts, Account(), kLabel, "资金帐号[10000001]当日委托第1页");
    EXPECT_EQ(SendPage(batch, store, page), "");
    ASSERT_EQ(store.fetched.size(), 1u);
    EXPECT_EQ(store.fetched[0], "select ALLOTDATE,BRANCH_NO,BUSINESS_FLAG,ENTRUST_NO,ALLOTNO from TCOUNTEROPENFUNDENT "
                                "where BRANCH_NO=101 and (ALLOTDATE in (20240315))");
    ASSERT_EQ(store.run.size(), 1u);
    const auto a = PerRow(BatchRows::Entrusts, Entrust("5002"), kLabel);
    const auto b = PerRow(BatchRows::Entrusts, Entrust("5004", ""), kLabel);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(store.run[0], BuildAtomicBlock({a[0], b[0]}));
    EXPECT_EQ(batch.Stored(), 2);

    // A page whose rows are all known sends nothing after its read; a stored value in another form
    // (the branch as the text "0101") counts as unknown: the row goes again, its insert decides.
    FakeRowStore known;
    known.storedRows = {{"20240315", "101", "022", "5001", "A01"}};
    Page one({Entrust("5001")});
    TPageBatch again(BatchRows::Entrusts, Account(), kLabel, "p");
    EXPECT_EQ(SendPage(again, known, one), "");
    EXPECT_TRUE(known.run.empty());
    FakeRowStore other;
    other.storedRows = {{"20240315", "0101", "022", "5001", "A01"}};
    Page same({Entrust("5001")});
    TPageBatch resend(BatchRows::Entrusts, Account(), kLabel, "p");
    EXPECT_EQ(SendPage(resend, other, same), "");
    EXPECT_EQ(other.run.size(), 1u);
}

TEST(PageBatchTest, DealsMatchTheirOptionalIdentityPartsAndASwitchGivesItsTwoRowsInOrder) {
    const std::string label = "当日成交流水查询插入sql：";
    // Stored: a deal of 000001 with deliver 7001. A page deal without deliver and allotment numbers
    // matches it; one with deliver 7002 does not; a switch gives its 137 row (fund 000002) and its 138.
    Page page({Deal("122", "", ""), Deal("122", "7002", "B02"), Deal("136", "7003", "B03"), Deal("122", "7004", "", "000009"),
               Deal("122", "", "", "000009")});
    FakeRowStore store;
    store.storedRows = {{"20240315", "101", "122", "000001", "7001", "B01"}};
    TPageBatch batch(BatchRows::Deals, Account(), label, "p");
    EXPECT_EQ(SendPage(batch, store, page), "");
    ASSERT_EQ(store.fetched.size(), 1u);
    std::vector<std::string> expected;
    for (const Cells& c : {Deal("122", "7002", "B02"), Deal("136", "7003", "B03"), Deal("122", "7004", "", "000009")})
        for (const std::string& s : PerRow(BatchRows::Deals, c, label)) expected.push_back(s);
    ASSERT_EQ(expected.size(), 4u);
    // The last row (000009 without deliver and allotment numbers) matches the page's row before it.
    ASSERT_EQ(store.run.size(), 1u);
    EXPECT_EQ(store.run[0], BuildAtomicBlock(expected));
    EXPECT_EQ(batch.Stored(), 4);
}

TEST(PageBatchTest, SharesGoAsOneBlockOfADeleteAndAnInsertPerFundWithoutARead) {
    Page page({Share("000001"), Share("000'2")});
    FakeRowStore store;
    TPageBatch batch(BatchRows::Shares, Account(), "", "p");
    EXPECT_EQ(SendPage(batch, store, page), "");
    EXPECT_TRUE(store.fetched.empty());
    std::vector<std::string> expected;
    for (const Cells& c : {Share("000001"), Share("000'2")}) {
        const auto one = PerRow(BatchRows::Shares, c, "");
        ASSERT_EQ(one.size(), 1u);
        // The per-row block is begin + the delete + the insert + its end: the same two statements.
        std::string fund;
        ReplyRow row(c);
        const std::string insert = BuildShareInsert(row.Reader(), Account(), fund);
        EXPECT_EQ(one[0], BuildAtomicBlock({BuildShareDelete(Account(), fund), insert}));
        expected.push_back(BuildShareDelete(Account(), fund));
        expected.push_back(insert);
    }
    ASSERT_EQ(store.run.size(), 1u);
    EXPECT_EQ(store.run[0], BuildAtomicBlock(expected));
    EXPECT_EQ(batch.Stored(), 2);
}

TEST(PageBatchTest, ARowThatCannotBeStoredFailsAfterTheRowsBeforeIt) {
    // Row 2's entrust number is no number: the page stops there, row 1 is stored, the failure names row 2.
    {
        Page page({Entrust("5001"), Entrust("x"), Entrust("5003")});
        FakeRowStore store;
        TPageBatch batch(BatchRows::Entrusts, Account(), kLabel, "资金帐号[10000001]当日委托第1页");
        const std::string failure = SendPage(batch, store, page);
        EXPECT_NE(failure.find("资金帐号[10000001]当日委托第1页第2行(position_str=v_position_str_x)导入失败："), std::string::npos)
            << failure;
        EXPECT_NE(failure.find("ENTRUST_NO"), std::string::npos) << failure;
        ASSERT_EQ(store.run.size(), 1u);
        EXPECT_EQ(store.run[0], BuildAtomicBlock(PerRow(BatchRows::Entrusts, Entrust("5001"), kLabel)));
        EXPECT_EQ(batch.Stored(), 1);
    }
    // A page without fund_name: a known row never reads it; the first new row fails, nothing is sent.
    for (bool secondKnown : {true, false}) {
        Page page({Entrust("5001"), Entrust("5002")}, "fund_name");
        FakeRowStore store;
        store.storedRows = {{"20240315", "101", "022", "5001", "A01"}};
        if (secondKnown) store.storedRows.push_back({"20240315", "101", "022", "5002", "A01"});
        TPageBatch batch(BatchRows::Entrusts, Account(), kLabel, "p");
        const std::string failure = SendPage(batch, store, page);
        EXPECT_TRUE(store.run.empty());
        if (secondKnown) {
            EXPECT_EQ(failure, "");
        } else {
            EXPECT_NE(failure.find("p第2行"), std::string::npos) << failure;
            EXPECT_NE(failure.find("fund_name"), std::string::npos) << failure;
        }
    }
}

}  // namespace
}  // namespace gtquery
