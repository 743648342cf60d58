// Batched writes of a counter page: the same rows and statements as the per-row imports, sent as one
// identity read and one block; known rows are left out, a row that cannot be stored fails after the
// rows before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "counter/account_context.h"
#include "counter/batch_import.h"
#include "counter/deal_import.h"
#include "counter/entrust_import.h"
#include "counter/share_import.h"
#include "counter/sql_values.h"
#include "counter/unpack.h"
#include "counter_reply_columns.h"
#include "fake_row_store.h"

namespace gtquery {
namespace {

using testing::FakeRowStore;
using testing::ReplyRow;
using Cells = std::vector<std::pair<std::string, std::string>>;

AccountContext Account() { return {"101", "10000001", "1", 20240315}; }

Cells Entrust(const std::string& entrustNo, const std::string& allotNo = "A01") {
    Cells c = {{"business_flag", "022"},
               {"entrust_status", "8"},
               {"entrust_no", entrustNo},
               {"allotno", allotNo},
               {"allotdate", "20240315"}};
    for (const char* name :
         {"other_stkacco", "allot_date",    "business_name", "bflag_name",   "money_type",   "balance",
          "shares",        "trans_code",    "hope_date",     "fund_company", "fare_sx",      "fund_code",
          "fund_name",     "deal_share",    "deal_shares",   "deal_balance", "position_str", "status_name",
          "entrust_name",  "exchange_name", "bonus_type",    "bonus_name"})
        c.emplace_back(name, testing::SampleValue(name, "_" + entrustNo));
    return c;
}

Cells Deal(const std::string& flag, const std::string& deliverNo, const std::string& allotNo,
           const std::string& fund = "000001") {
    Cells c = {{"business_flag", flag},   {"deliver_no", deliverNo}, {"allotno", allotNo},
               {"allotdate", "20240315"}, {"fund_code", fund},       {"trans_code", "000002"}};
    for (const char* name :
         {"allot_date", "business_name", "bflag_name", "balance",       "shares",  "switch_balance", "hope_date",
          "hopedate",   "fund_company",  "fund_name",  "fare_sx",       "ta_fare", "stamp_tax",      "other_fare",
          "tafare",     "stamptax",      "otherfare",  "exchange_name", "nav",     "switch_nav"})
        c.emplace_back(name, testing::SampleValue(name));
    return c;
}

Cells Share(const std::string& fund) {
    Cells c;
    for (const std::string& name : testing::ShareReplyColumns())
        c.emplace_back(name, name == "fund_code" ? fund : testing::SampleValue(name));
    return c;
}

// A page of rows with the columns of the first row (without `drop`).
class Page {
public:
    explicit Page(const std::vector<Cells>& rows, const std::string& drop = "") : reader_(true) {
        std::vector<std::string> names;
        for (const auto& c : rows.at(0))
            if (c.first != drop) names.push_back(c.first);
        std::string packet =
            std::to_string(names.size()) + kUnpackTerminator + std::to_string(rows.size()) + kUnpackTerminator;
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
        if (!batch.Add(r, n)) break;
    try {
        batch.Send(store, r);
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
    EXPECT_EQ(store.fetched[0],
              "select ALLOTDATE,BRANCH_NO,BUSINESS_FLAG,ENTRUST_NO,ALLOTNO from TCOUNTEROPENFUNDENT "
              "where BRANCH_NO=101 and (ALLOTDATE in (20240315)) and (ENTRUST_NO in (5001,5002,5003,5004))");
    ASSERT_EQ(store.run.size(), 1u);
    const auto a = PerRow(BatchRows::Entrusts, Entrust("5002"), kLabel);
    const auto b = PerRow(BatchRows::Entrusts, Entrust("5004", ""), kLabel);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(store.run[0], BuildAtomicBlock({a[0], b[0]}));
    EXPECT_EQ(batch.Stored(), 2);

    // A page whose rows are all known sends nothing after its read; numbers compare as numbers, as the
    // per-row check's do, whatever form the database gives them back in.
    FakeRowStore known;
    known.storedRows = {{"20240315", "101", "022", "5001", "A01"}};
    Page one({Entrust("5001")});
    TPageBatch again(BatchRows::Entrusts, Account(), kLabel, "p");
    EXPECT_EQ(SendPage(again, known, one), "");
    EXPECT_TRUE(known.run.empty());
    for (const std::vector<std::string>& stored :
         {std::vector<std::string>{"20240315", "0101", "022", "5001", "A01"},
          std::vector<std::string>{"20240315.0", "101", "022", "05001", "A01"}}) {
        FakeRowStore other;
        other.storedRows = {stored};
        Page same({Entrust("5001")});
        TPageBatch resend(BatchRows::Entrusts, Account(), kLabel, "p");
        EXPECT_EQ(SendPage(resend, other, same), "");
        EXPECT_TRUE(other.run.empty()) << stored[1] << " " << stored[3];
        EXPECT_EQ(resend.Stored(), 0);
    }
    // A text is compared as a text: a business flag "22" is not the stored "022".
    FakeRowStore flag;
    flag.storedRows = {{"20240315", "101", "22", "5001", "A01"}};
    Page flagged({Entrust("5001")});
    TPageBatch byText(BatchRows::Entrusts, Account(), kLabel, "p");
    EXPECT_EQ(SendPage(byText, flag, flagged), "");
    EXPECT_EQ(flag.run.size(), 1u);
}

// A branch given as "0101" is the stored branch 101, a deal flag "0122" the stored 122, a deliver number
// "07001" the stored 7001; a deal without a fund code (stored as null, read back empty) is found by a read
// that asks for null fund codes too.
TEST(PageBatchTest, DealIdentitiesCompareNumbersAsNumbersAndFindAnEmptyFundCode) {
    AccountContext account = Account();
    account.branchCode = "0101";
    FakeRowStore store;
    store.storedRows = {{"20240315", "101", "122", "000001", "7001", "B01"}, {"20240315", "101", "122", "", "", ""}};
    Page page({Deal("0122", "07001", "B01"), Deal("122", "", "", "")});
    TPageBatch batch(BatchRows::Deals, account, "当日成交流水查询插入sql：", "p");
    EXPECT_EQ(SendPage(batch, store, page), "");
    ASSERT_EQ(store.fetched.size(), 1u);
    EXPECT_EQ(store.fetched[0],
              "select ALLOTDATE,BRANCH_NO,BUSINESS_FLAG,FUND_CODE,DELIVER_NO,ALLOTNO from TCOUNTEROPENFUNDDEAL "
              "where BRANCH_NO=0101 and (ALLOTDATE in (20240315)) and ((DELIVER_NO in (07001)) or "
              "((FUND_CODE in ('')) or FUND_CODE is null))");
    EXPECT_TRUE(store.run.empty());
    EXPECT_EQ(batch.Stored(), 0);
}

TEST(PageBatchTest, DealsMatchTheirOptionalIdentityPartsAndASwitchGivesItsTwoRowsInOrder) {
    const std::string label = "当日成交流水查询插入sql：";
    // Stored: a deal of 000001 with deliver 7001. A page deal without deliver and allotment numbers
    // matches it; one with deliver 7002 does not; a switch gives its 137 row (fund 000002) and its 138.
    Page page({Deal("122", "", ""), Deal("122", "7002", "B02"), Deal("136", "7003", "B03"),
               Deal("122", "7004", "", "000009"), Deal("122", "", "", "000009")});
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
    // The inserts are built from a second walk of the reader; it ends on the page's last row, where
    // the next page's position is read.
    EXPECT_TRUE(page.Reader().Eof());
    EXPECT_EQ(page.Reader().FieldByName("deliver_no").AsString(), "");
    EXPECT_EQ(page.Reader().FieldByName("fund_code").AsString(), "000009");
}

// A store that answers the identity read as the database would: the stored rows whose branch,
// allotment date and (when the read names them) entrust or delivery number are among the read's
// numbers, compared as numbers. With `wide` it ignores the numbers, as the read of every row of the
// page's dates did. Each IN list must hold at most 500 values.
class ReadingStore : public FakeRowStore {
public:
    ReadingStore(BatchRows kind, bool wide) : numberColumn_(kind == BatchRows::Entrusts ? 3 : 4), wide_(wide) {}
    std::vector<std::vector<std::string>> FetchRows(const std::string& sql) override {
        fetched.push_back(sql);
        const auto branch = Lists(sql, "BRANCH_NO=", " ");
        const auto dates = Lists(sql, "ALLOTDATE in (", ")");
        const auto numbers = Lists(sql, numberColumn_ == 3 ? "ENTRUST_NO in (" : "DELIVER_NO in (", ")");
        const auto funds = Texts(sql, "FUND_CODE in (");
        std::vector<std::vector<std::string>> rows;
        for (const auto& r : storedRows)
            if (branch.count(Number(r[1])) && dates.count(Number(r[0])) &&
                (wide_ || (numbers.empty() && funds.empty()) || numbers.count(Number(r[numberColumn_])) ||
                 (numberColumn_ == 4 && funds.count(r[3]))))
                rows.push_back(r);
        returned += rows.size();
        return rows;
    }
    size_t returned = 0;

private:
    static std::string Number(const std::string& text) {
        try {
            size_t end = 0;
            const long long v = std::stoll(text, &end);
            return end == text.size() ? std::to_string(v) : "NaN:" + text;
        } catch (...) {
            return "NaN:" + text;  // null or no number: matches nothing
        }
    }
    // The quoted texts of "open'a','b')" lists (no quote or comma inside the test's values).
    static std::set<std::string> Texts(const std::string& sql, const std::string& open) {
        std::set<std::string> values;
        for (size_t at = sql.find(open); at != std::string::npos; at = sql.find(open, at)) {
            at += open.size();
            const std::string list = sql.substr(at, sql.find(')', at) - at);
            for (size_t b = 0; b < list.size();) {
                size_t e = list.find(',', b);
                if (e == std::string::npos) e = list.size();
                const std::string v = list.substr(b, e - b);
                EXPECT_TRUE(v.size() >= 2 && v.front() == '\'' && v.back() == '\'') << "not a quoted text: " << sql;
                values.insert(v.substr(1, v.size() - 2));
                b = e + 1;
            }
        }
        return values;
    }
    static std::set<std::string> Lists(const std::string& sql, const std::string& open, const std::string& close) {
        std::set<std::string> values;
        for (size_t at = sql.find(open); at != std::string::npos; at = sql.find(open, at)) {
            at += open.size();
            const size_t end = std::min(sql.find(close, at), sql.size());
            const std::string list = sql.substr(at, end - at);
            size_t count = 0;
            for (size_t b = 0; b <= list.size(); ++count) {
                size_t e = list.find(',', b);
                if (e == std::string::npos) e = list.size();
                const std::string v = Number(list.substr(b, e - b));
                EXPECT_EQ(v.rfind("NaN:", 0), std::string::npos) << "not a number in the read: " << sql;
                values.insert(v);
                b = e + 1;
            }
            EXPECT_LE(count, 500u) << open;
        }
        return values;
    }
    size_t numberColumn_;
    bool wide_;
};

// The read names the page's own entrust or delivery numbers (every row of the dates only when a
// deal has no delivery number), and it makes the same "already stored" decisions as the read of
// every row of the page's dates: rows that match stored ones only in part go again.
TEST(PageBatchTest, TheIdentityReadAsksForThePagesNumbersAndDecidesAsTheReadOfTheWholeDay) {
    const std::string head = "select ALLOTDATE,BRANCH_NO,BUSINESS_FLAG,";
    struct Case {
        const char* what;
        BatchRows kind;
        std::vector<Cells> page;
        std::vector<std::vector<std::string>> stored;
        std::string read;         // the statement after head
        size_t returned;          // the stored rows it brings back
        std::vector<Cells> sent;  // the rows the block stores, in page order
    };
    const std::vector<std::vector<std::string>> entrustsStored = {
        {"20240315", "101", "022", "5001", "A01"},  // the page's 5001
        {"20240315", "101", "022", "5002", "A09"},  // 5002 of another allotment number
        {"20240315", "101", "023", "5003", "A01"},  // 5003 of another business flag
        {"20240314", "101", "022", "5004", "A01"},  // 5004 of another day
        {"20240315", "102", "022", "5005", "A01"},  // 5005 of another branch
        {"20240315", "101", "022", "6000", "A01"},  // not on the page
        {"20240315", "101", "022", "6001", "A01"}};
    const std::vector<std::vector<std::string>> dealsStored = {
        {"20240315", "101", "122", "000001", "7001", "B01"},  // the page's 7001
        {"20240315", "101", "122", "000001", "7002", "B09"},  // 7002 of another allotment number
        {"20240315", "101", "122", "000009", "7003", "B03"},  // 7003 of another fund
        {"20240315", "101", "122", "000001", "", "B05"},      // stored without a delivery number
        {"20240315", "101", "122", "000001", "8000", "B08"},  // not on the page
        {"20240315", "101", "122", "000001", "8001", "B08"},
        {"20240315", "101", "122", "000005", "8002", "B08"}};  // another fund, none of the page's
    const std::vector<Case> cases = {
        {"entrusts",
         BatchRows::Entrusts,
         {Entrust("5001"), Entrust("5002"), Entrust("5003"), Entrust("5004"), Entrust("5005"), Entrust(" 5006 ")},
         entrustsStored,
         "ENTRUST_NO,ALLOTNO from TCOUNTEROPENFUNDENT where BRANCH_NO=101 and (ALLOTDATE in (20240315)) and "
         "(ENTRUST_NO in (5001,5002,5003,5004,5005,5006))",
         3,
         {Entrust("5002"), Entrust("5003"), Entrust("5004"), Entrust("5005"), Entrust(" 5006 ")}},
        {"deals, each with a delivery number",
         BatchRows::Deals,
         {Deal("122", "7001", "B01"), Deal("122", "7002", "B02"), Deal("122", "7003", "B03"), Deal("122", "7004", ""),
          Deal("136", "7005", "B05")},
         dealsStored,
         "FUND_CODE,DELIVER_NO,ALLOTNO from TCOUNTEROPENFUNDDEAL where BRANCH_NO=101 and (ALLOTDATE in (20240315)) and "
         "(DELIVER_NO in (7001,7002,7003,7004,7005))",
         3,
         {Deal("122", "7002", "B02"), Deal("122", "7003", "B03"), Deal("122", "7004", ""), Deal("136", "7005", "B05")}},
        {"deals, one without a delivery number",
         BatchRows::Deals,
         {Deal("122", "7002", "B02"), Deal("122", "", "B05"), Deal("122", "", "", "000009")},
         dealsStored,
         "FUND_CODE,DELIVER_NO,ALLOTNO from TCOUNTEROPENFUNDDEAL where BRANCH_NO=101 and (ALLOTDATE in (20240315)) and "
         "((DELIVER_NO in (7002)) or (FUND_CODE in ('000001','000009')))",
         6,
         {Deal("122", "7002", "B02")}},
        {"deals, none with a delivery number",
         BatchRows::Deals,
         {Deal("122", "", "B05"), Deal("122", "", "B08", "000005"), Deal("122", "", "B06", "000007")},
         dealsStored,
         "FUND_CODE,DELIVER_NO,ALLOTNO from TCOUNTEROPENFUNDDEAL where BRANCH_NO=101 and (ALLOTDATE in (20240315)) and "
         "(FUND_CODE in ('000001','000005','000007'))",
         6,
         {Deal("122", "", "B06", "000007")}},
    };
    for (const Case& c : cases) {
        const std::string label = c.kind == BatchRows::Entrusts ? kLabel : "当日成交流水查询插入sql：";
        std::vector<std::string> runs[2];
        for (bool wide : {false, true}) {
            ReadingStore store(c.kind, wide);
            store.storedRows = c.stored;
            Page page(c.page);
            TPageBatch batch(c.kind, Account(), label, "p");
            EXPECT_EQ(SendPage(batch, store, page), "") << c.what;
            ASSERT_EQ(store.fetched.size(), 1u) << c.what;
            EXPECT_EQ(store.fetched[0], head + c.read) << c.what;
            if (!wide) {
                EXPECT_EQ(store.returned, c.returned) << c.what;
            }
            runs[wide] = store.run;
        }
        std::vector<std::string> expected;
        for (const Cells& row : c.sent)
            for (const std::string& s : PerRow(c.kind, row, label)) expected.push_back(s);
        ASSERT_EQ(runs[0].size(), 1u) << c.what;
        EXPECT_EQ(runs[0][0], BuildAtomicBlock(expected)) << c.what;
        EXPECT_EQ(runs[1], runs[0]) << c.what;
    }
}

// A page larger than one IN list splits its numbers over several; a hostile number stops the page
// before it reaches any statement.
TEST(PageBatchTest, TheIdentityReadSplitsLongListsAndTakesOnlyCheckedNumbers) {
    std::vector<Cells> rows;
    for (int n = 0; n < 1200; ++n) rows.push_back(Entrust(std::to_string(100000 + n)));
    ReadingStore store(BatchRows::Entrusts, false);
    store.storedRows = {{"20240315", "101", "022", "100000", "A01"}, {"20240315", "101", "022", "101199", "A01"}};
    Page page(rows);
    TPageBatch batch(BatchRows::Entrusts, Account(), kLabel, "p");
    EXPECT_EQ(SendPage(batch, store, page), "");
    ASSERT_EQ(store.fetched.size(), 1u);
    EXPECT_EQ(store.returned, 2u);
    EXPECT_NE(store.fetched[0].find(" or ENTRUST_NO in (100500,"), std::string::npos);
    EXPECT_EQ(batch.Stored(), 1198);

    for (const char* hostile : {"5002) or (1=1", "5002'", "5002 or ENTRUST_NO>0"}) {
        for (BatchRows kind : {BatchRows::Entrusts, BatchRows::Deals}) {
            Page bad(kind == BatchRows::Entrusts
                         ? std::vector<Cells>{Entrust("5001"), Entrust(hostile)}
                         : std::vector<Cells>{Deal("122", "7001", "B01"), Deal("122", hostile, "B02")});
            ReadingStore s(kind, false);
            TPageBatch b(kind, Account(), kLabel, "p");
            const std::string failure = SendPage(b, s, bad);
            EXPECT_NE(failure.find("p第2行"), std::string::npos) << hostile << ": " << failure;
            ASSERT_EQ(s.fetched.size(), 1u) << hostile;
            EXPECT_EQ(s.fetched[0].find(hostile), std::string::npos) << s.fetched[0];
            EXPECT_NE(
                s.fetched[0].find(kind == BatchRows::Entrusts ? "(ENTRUST_NO in (5001))" : "(DELIVER_NO in (7001))"),
                std::string::npos)
                << s.fetched[0];
            EXPECT_EQ(b.Stored(), 1) << hostile;
        }
    }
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
        EXPECT_NE(failure.find("资金帐号[10000001]当日委托第1页第2行(position_str=v_position_str_x)导入失败："),
                  std::string::npos)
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
