#include <gtest/gtest.h>

#include <algorithm>

#include "counter/account_context.h"
#include "counter/deal_import.h"
#include "counter/entrust_import.h"
#include "counter/share_import.h"
#include "counter/sql_values.h"
#include "counter_reply_columns.h"
#include "fake_row_store.h"

namespace gtquery {
namespace {

using testing::FakeRowStore;
using testing::ParseInsert;
using testing::ReplyRow;
using Cells = std::vector<std::pair<std::string, std::string>>;

// The branch code has a leading zero, which shows how it is written into SQL: unquoted, as a
// number, in the entrust and deal identities (BRANCH_NO=0101), but as the text '0101' in the share
// delete. Only the settlement date test passes another kind.
AccountContext Account(std::string kind = "1") { return {"0101", "10000001", std::move(kind), 20240315}; }

Cells EntrustCells() {
    Cells c = {{"business_flag", "022"},
               {"entrust_status", "8"},
               {"entrust_no", "5001"},
               {"allotno", "A01"},
               {"allotdate", "20240315"}};
    const char* rest[] = {"other_stkacco", "allot_date",   "business_name", "bflag_name",   "money_type",
                          "balance",       "shares",       "trans_code",    "hope_date",    "fund_company",
                          "fare_sx",       "fund_code",    "fund_name",     "deal_share",   "deal_shares",
                          "deal_balance",  "position_str", "status_name",   "entrust_name", "exchange_name",
                          "bonus_type",    "bonus_name"};
    for (const char* name : rest) c.emplace_back(name, testing::SampleValue(name));
    return c;
}

// Overwrites the first cell of that name, or appends one when there is none, which is how tests
// add columns the default rows lack, such as dividend_way. Call it before building the ReplyRow,
// which packs the cells in its constructor.
void Set(Cells& cells, const std::string& name, const std::string& value) {
    for (auto& c : cells)
        if (c.first == name) {
            c.second = value;
            return;
        }
    cells.emplace_back(name, value);
}

// Takes the whole column out of the reply, which is not the same as an empty value: reading a
// missing column fails with its name.
void Drop(Cells& cells, const std::string& name) {
    cells.erase(std::remove_if(cells.begin(), cells.end(), [&](auto& c) { return c.first == name; }), cells.end());
}

// Gives the message of the Failure that f throws, or an empty text when f returns normally, so
// comparing with a message also proves that something was thrown. Other exception types pass
// through and fail the test.
std::string FailureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Failure& e) {
        return e.message();
    }
    return "";
}

// ---- entrusts ----------------------------------------------------------------------------------------

TEST(EntrustImportTest, NewEntrustIsCheckedThenStoredWithAllColumnsInOrder) {
    Cells cells = EntrustCells();
    // An empty flag is counted and stored as '-1', so the identity and the business_flag column
    // below must both show that value.
    Set(cells, "business_flag", "");
    Set(cells, "fund_name", "O'Brien 成长");
    ReplyRow row(cells);
    FakeRowStore store;
    EXPECT_EQ(ImportEntrustRow(store, row.Reader(), Account(), "当日委托流水查询插入sql："), 1);

    // Date, branch and entrust number stand unquoted and are compared as numbers, while the flag
    // and allotment number are quoted texts. The count and the insert must carry this same
    // condition, or they could disagree about which row is a duplicate.
    const std::string identity =
        "ALLOTDATE=20240315 and BRANCH_NO=0101 and BUSINESS_FLAG='-1' and ENTRUST_NO=5001 and ALLOTNO='A01'";
    ASSERT_EQ(store.fetched.size(), 1u);
    EXPECT_EQ(store.fetched[0], "select count(*) from TCOUNTEROPENFUNDENT where " + identity);
    ASSERT_EQ(store.run.size(), 1u);
    auto ins = ParseInsert(store.run[0]);
    EXPECT_EQ(ins.table, "TCOUNTEROPENFUNDENT");
    // A resend after a lost reply stores nothing: the insert carries the identity of the check.
    EXPECT_TRUE(ins.conditional);
    EXPECT_EQ(ins.identity, identity);
    const std::vector<std::string> order = {
        "branch_no",    "l_date",         "l_time",        "entrust_no",    "other_stkacco",
        "allot_date",   "allotdate",      "business_flag", "business_name", "bflag_name",
        "money_type",   "balance",        "shares",        "trans_code",    "hope_date",
        "hopedate",     "fund_account",   "fund_company",  "fare_sx",       "fund_code",
        "fund_name",    "allotno",        "deal_share",    "deal_shares",   "deal_balance",
        "position_str", "entrust_status", "status_name",   "entrust_name",  "exchange_name",
        "bonus_type",   "bonus_name",     "CLBZ"};
    // Stops the test on a different column count, since the loop below uses one index for both
    // lists.
    ASSERT_EQ(ins.columns.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(ins.columns[i].first, order[i]);
    EXPECT_EQ(ins.Value("branch_no"), "0101");
    EXPECT_EQ(ins.Value("l_date"), "20240315");
    // 93015 is the fixed answer of FakeRowStore::CurrentTime, so the time comes from the store and
    // neither from the reply nor from the local clock.
    EXPECT_EQ(ins.Value("l_time"), "93015");
    EXPECT_EQ(ins.Value("business_flag"), "-1");
    EXPECT_EQ(ins.Value("fund_account"), "10000001");
    EXPECT_EQ(ins.Value("fund_name"), "O'Brien 成长");
    EXPECT_EQ(ins.Value("hope_date"), "v_hope_date");
    // The entrust reply has no hopedate cell; both columns are filled from hope_date. The deal
    // import differs: its reply has a hopedate of its own.
    EXPECT_EQ(ins.Value("hopedate"), "v_hope_date");
    EXPECT_EQ(ins.Value("entrust_status"), "8");
    EXPECT_EQ(ins.Value("position_str"), "v_position_str");
    EXPECT_EQ(ins.Value("CLBZ"), "0");
}

TEST(EntrustImportTest, KnownEntrustReadsOnlyTheIdentityColumns) {
    // A duplicate never reads the other columns: a reply without them is accepted.
    const Cells all = EntrustCells();
    // Keeps business_flag, entrust_status, entrust_no, allotno and allotdate. This depends on
    // EntrustCells listing them first, so a cell added in front of them would change what is left.
    Cells cells(all.begin(), all.begin() + 5);
    ReplyRow row(cells);
    FakeRowStore store;
    // Answers 1 to whatever count is asked, which makes the row a known one; the same reader is
    // used again below with the answer 0.
    store.defaultCount = 1;
    ImportEntrustRow(store, row.Reader(), Account(), "x");
    EXPECT_TRUE(store.run.empty());
    // The same reply row of a new entrust fails on the first column the insert reads.
    store.defaultCount = 0;
    // other_stkacco is the first to fail because the columns before it in the insert are
    // available: branch, date and time come from the account and the store, and entrust_no is
    // among the five cells kept.
    EXPECT_EQ(FailureOf([&] { ImportEntrustRow(store, row.Reader(), Account(), "x"); }), "找不到列 other_stkacco");
    EXPECT_TRUE(store.run.empty());
}

TEST(EntrustImportTest, QuotesInIdentityTextsAreDoubled) {
    Cells cells = EntrustCells();
    Set(cells, "allotno", "A'1");
    // An entrust's flag is compared as text, so a quote in it is accepted and doubled. A deal's
    // flag is compared as a number, and there the value 1' is refused.
    Set(cells, "business_flag", "0'2");
    ReplyRow row(cells);
    FakeRowStore store;
    store.defaultCount = 1;
    ImportEntrustRow(store, row.Reader(), Account(), "x");
    EXPECT_NE(store.fetched.at(0).find("BUSINESS_FLAG='0''2' and ENTRUST_NO=5001 and ALLOTNO='A''1'"),
              std::string::npos);
}

TEST(EntrustImportTest, EmptyAllotmentNumberAlsoMatchesAStoredNull) {
    Cells cells = EntrustCells();
    Set(cells, "allotno", "");
    ReplyRow row(cells);
    FakeRowStore store;
    store.defaultCount = 1;
    ImportEntrustRow(store, row.Reader(), Account(), "x");
    // Oracle keeps an empty text as null, and a comparison with null is not true. Without the "is
    // null" part a stored entrust that has no allotment number would not be found and would be
    // inserted again.
    EXPECT_NE(store.fetched.at(0).find(" and ENTRUST_NO=5001 and (ALLOTNO='' or ALLOTNO is null)"), std::string::npos);
}

TEST(EntrustImportTest, ValuesComparedAsNumbersMustBeNumbers) {
    struct Case {
        const char* column;
        const char* value;
        const char* named;
    };
    // These values go into the statement without quotes, so "1 or 1=1" would become part of the
    // condition if it were not refused. An empty entrust number is refused too, unlike an empty
    // allotment number, which has a condition of its own.
    const Case cases[] = {{"allotdate", "2024-03-15", "ALLOTDATE"},
                          {"entrust_no", "1 or 1=1", "ENTRUST_NO"},
                          {"entrust_no", "", "ENTRUST_NO"}};
    for (const auto& c : cases) {
        Cells cells = EntrustCells();
        Set(cells, c.column, c.value);
        ReplyRow row(cells);
        FakeRowStore store;
        std::string text = FailureOf([&] { ImportEntrustRow(store, row.Reader(), Account(), "x"); });
        // The message names the database column, not the reply column, and repeats the value as
        // received. For the first case it says that ALLOTDATE has the value '2024-03-15', which is
        // no number.
        EXPECT_EQ(text, std::string("CheckInsertGTEnt: ") + c.named + " 的值 '" + c.value + "' 不是数字");
        // No count was asked either, so the check runs before the first statement and not only
        // before the insert.
        EXPECT_TRUE(store.fetched.empty());
        EXPECT_TRUE(store.run.empty());
    }
    FakeRowStore store;
    AccountContext account = Account();
    // The branch code comes from the account and not from the reply, yet it passes the same number
    // check. The row itself is left unchanged, so only the branch can cause the failure.
    account.branchCode = "01'";
    ReplyRow row(EntrustCells());
    EXPECT_EQ(FailureOf([&] { ImportEntrustRow(store, row.Reader(), account, "x"); }),
              "CheckInsertGTEnt: BRANCH_NO 的值 '01'' 不是数字");
}

TEST(EntrustImportTest, MissingIdentityColumnAborts) {
    // entrust_status is not part of the identity condition but is read along with it, so a reply
    // without it fails before the count, even for an entrust that is already stored.
    for (const char* name : {"business_flag", "entrust_status", "entrust_no", "allotno", "allotdate"}) {
        Cells cells = EntrustCells();
        Drop(cells, name);
        ReplyRow row(cells);
        FakeRowStore store;
        EXPECT_EQ(FailureOf([&] { ImportEntrustRow(store, row.Reader(), Account(), "x"); }),
                  std::string("找不到列 ") + name);
        EXPECT_TRUE(store.fetched.empty());
    }
}

// ---- deals -------------------------------------------------------------------------------------------

Cells DealCells() {
    Cells c = {{"business_flag", "122"},
               {"deliver_no", "7001"},
               {"allotno", "B01"},
               {"allotdate", "20240315"},
               {"fund_code", "000001"}};
    const char* rest[] = {"allot_date",    "business_name", "bflag_name", "balance",      "shares",    "switch_balance",
                          "trans_code",    "hope_date",     "hopedate",   "fund_company", "fund_name", "fare_sx",
                          "ta_fare",       "stamp_tax",     "other_fare", "tafare",       "stamptax",  "otherfare",
                          "exchange_name", "nav",           "switch_nav"};
    for (const char* name : rest) c.emplace_back(name, testing::SampleValue(name));
    return c;
}

// The identity expected for a deal. The flag is a number here and stands unquoted, while the fund
// code is a quoted text that keeps its leading zeros. Passing false for deliver or allot leaves
// that part out, as the import does when the value is blank.
std::string DealIdentityText(const std::string& flag, const std::string& fund, bool deliver = true, bool allot = true) {
    std::string sql =
        "ALLOTDATE=20240315 and BRANCH_NO=0101 and BUSINESS_FLAG=" + flag + " and FUND_CODE='" + fund + "'";
    if (deliver) sql += " and DELIVER_NO=7001";
    if (allot) sql += " and ALLOTNO='B01'";
    return sql;
}

// Also serves as a key of FakeRowStore::counts, which is looked up by the whole statement. A text
// that differs by one space is not found there and gets the default count.
std::string DealCheck(const std::string& flag, const std::string& fund, bool deliver = true, bool allot = true) {
    return "select count(*) from TCOUNTEROPENFUNDDEAL where " + DealIdentityText(flag, fund, deliver, allot);
}

TEST(DealImportTest, NormalDealIsStoredWithItsThirtyColumns) {
    ReplyRow row(DealCells());
    FakeRowStore store;
    EXPECT_EQ(ImportDealRow(store, row.Reader(), Account(), "当日成交流水查询插入sql："), 1);
    ASSERT_EQ(store.fetched, std::vector<std::string>{DealCheck("122", "000001")});
    ASSERT_EQ(store.run.size(), 1u);
    auto ins = ParseInsert(store.run[0]);
    EXPECT_EQ(ins.table, "TCOUNTEROPENFUNDDEAL");
    EXPECT_TRUE(ins.conditional);
    EXPECT_EQ(ins.identity, DealIdentityText("122", "000001"));
    const std::vector<std::string> order = {
        "branch_no",     "deliver_no", "allot_date",    "allotdate",    "allotno",      "business_flag",
        "business_name", "bflag_name", "balance",       "shares",       "l_date",       "l_time",
        "trans_code",    "hope_date",  "hopedate",      "fund_account", "fund_company", "fund_code",
        "fund_name",     "fare_sx",    "ta_fare",       "stamp_tax",    "other_fare",   "tafare",
        "stamptax",      "otherfare",  "exchange_name", "nav",          "CLBZ",         "l_settle_date"};
    ASSERT_EQ(ins.columns.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(ins.columns[i].first, order[i]);
    EXPECT_EQ(ins.Value("shares"), testing::SampleValue("shares"));
    EXPECT_EQ(ins.Value("nav"), testing::SampleValue("nav"));
    EXPECT_EQ(ins.Value("hopedate"), "v_hopedate");
    EXPECT_EQ(ins.Value("l_settle_date"), "");
    EXPECT_EQ(ins.Value("l_date"), "20240315");
    EXPECT_EQ(ins.Value("CLBZ"), "0");
}

TEST(DealImportTest, DividendDealFlag) {
    struct Case {
        const char* dividendWay;
        const char* stored;
    };
    // The value is compared as a number: "1" and "1.0" both turn flag 143 into 443. Everything
    // else here keeps 143, and even "abc" does not fail, unlike a bad number in the identity.
    const Case cases[] = {{"1", "443"}, {"1.0", "443"}, {"0", "143"}, {"", "143"}, {"abc", "143"}, {"2", "143"}};
    for (const auto& c : cases) {
        Cells cells = DealCells();
        Set(cells, "business_flag", "143");
        Set(cells, "dividend_way", c.dividendWay);
        ReplyRow row(cells);
        FakeRowStore store;
        ImportDealRow(store, row.Reader(), Account(), "x");
        // The count must already use the converted flag. If it asked for 143 while the row is
        // stored as 443, the next import of the same deal would not find it.
        EXPECT_EQ(store.fetched, std::vector<std::string>{DealCheck(c.stored, "000001")}) << c.dividendWay;
        ASSERT_EQ(store.run.size(), 1u);
        EXPECT_EQ(ParseInsert(store.run[0]).Value("business_flag"), c.stored);
    }
    // Without a 143 row the reply needs no dividend_way; with one it does.
    ReplyRow plain(DealCells());
    FakeRowStore store;
    EXPECT_NO_THROW(ImportDealRow(store, plain.Reader(), Account(), "x"));
    Cells cells = DealCells();
    Set(cells, "business_flag", "143");
    ReplyRow dividend(cells);
    EXPECT_EQ(FailureOf([&] { ImportDealRow(store, dividend.Reader(), Account(), "x"); }), "找不到列 dividend_way");
}

TEST(DealImportTest, SwitchBecomesTheOtherFundsRowThenItsOwn) {
    Cells cells = DealCells();
    Set(cells, "business_flag", "136");
    Set(cells, "trans_code", "000002");
    ReplyRow row(cells);
    FakeRowStore store;
    EXPECT_EQ(ImportDealRow(store, row.Reader(), Account(), "x"), 2);
    EXPECT_EQ(store.fetched, (std::vector<std::string>{DealCheck("137", "000002"), DealCheck("138", "000001")}));
    ASSERT_EQ(store.run.size(), 2u);
    auto out = ParseInsert(store.run[0]);
    auto in = ParseInsert(store.run[1]);
    // Each of the two rows is guarded by its own identity.
    EXPECT_EQ(out.identity, DealIdentityText("137", "000002"));
    EXPECT_EQ(in.identity, DealIdentityText("138", "000001"));
    EXPECT_EQ(out.Value("business_flag"), "137");
    EXPECT_EQ(out.Value("fund_code"), "000002");
    EXPECT_EQ(out.Value("shares"), testing::SampleValue("switch_balance"));
    EXPECT_EQ(out.Value("nav"), testing::SampleValue("switch_nav"));
    EXPECT_EQ(in.Value("business_flag"), "138");
    EXPECT_EQ(in.Value("fund_code"), "000001");
    EXPECT_EQ(in.Value("shares"), testing::SampleValue("shares"));
    EXPECT_EQ(in.Value("nav"), testing::SampleValue("nav"));
    for (const char* same : {"deliver_no", "allotno", "balance", "trans_code"})
        EXPECT_EQ(out.Value(same), in.Value(same));

    // A switch whose 137 row is known still gets its 138 row.
    FakeRowStore half;
    half.counts[DealCheck("137", "000002")] = 1;
    EXPECT_EQ(ImportDealRow(half, row.Reader(), Account(), "x"), 1);
    ASSERT_EQ(half.run.size(), 1u);
    EXPECT_EQ(ParseInsert(half.run[0]).Value("business_flag"), "138");
}

TEST(DealImportTest, BlankDeliverAndAllotNumbersLeaveTheIdentity) {
    Cells cells = DealCells();
    // A single space counts as blank, so the delivery number leaves the identity instead of
    // failing the number check. With the allotment number gone too, the date, branch, flag and
    // fund alone decide, and a stored deal that agrees in these four counts as the same one.
    Set(cells, "deliver_no", " ");
    Set(cells, "allotno", "");
    ReplyRow row(cells);
    FakeRowStore store;
    ImportDealRow(store, row.Reader(), Account(), "x");
    EXPECT_EQ(store.fetched, std::vector<std::string>{DealCheck("122", "000001", false, false)});
    EXPECT_EQ(ParseInsert(store.run.at(0)).Value("deliver_no"), " ");  // stored untrimmed
    EXPECT_EQ(ParseInsert(store.run.at(0)).identity, DealIdentityText("122", "000001", false, false));
}

TEST(DealImportTest, SettlementDateOnlyForInterfaceKindTwo) {
    Cells cells = DealCells();
    ReplyRow noValid(cells);
    FakeRowStore store;
    ImportDealRow(store, noValid.Reader(), Account("1"), "x");
    EXPECT_EQ(ParseInsert(store.run.at(0)).Value("l_settle_date"), "");
    // The fake does not remember inserts, so this second import of the same row is again taken as
    // new and gets as far as reading valid_date.
    EXPECT_EQ(FailureOf([&] { ImportDealRow(store, noValid.Reader(), Account("2"), "x"); }), "找不到列 valid_date");
    // Still the one insert of the kind 1 import: the failed one sent nothing.
    EXPECT_EQ(store.run.size(), 1u);

    Set(cells, "valid_date", "20240318");
    ReplyRow withValid(cells);
    FakeRowStore kind2;
    ImportDealRow(kind2, withValid.Reader(), Account("2"), "x");
    EXPECT_EQ(ParseInsert(kind2.run.at(0)).Value("l_settle_date"), "20240318");
    FakeRowStore kind3;
    // The kind is compared without trimming, so " 2" is not kind 2. The settlement date stays
    // empty although the reply has a valid_date.
    ImportDealRow(kind3, withValid.Reader(), Account(" 2"), "x");
    EXPECT_EQ(ParseInsert(kind3.run.at(0)).Value("l_settle_date"), "");
}

// Oracle keeps an empty text as null: an empty fund code (or the trans_code of a switch's 137 row)
// matches a stored null as well, or the deal would be stored again on every pass.
TEST(DealImportTest, EmptyFundCodeAlsoMatchesAStoredNull) {
    Cells cells = DealCells();
    Set(cells, "fund_code", "");
    Set(cells, "business_flag", "136");
    Set(cells, "trans_code", "");
    ReplyRow row(cells);
    FakeRowStore store;
    store.defaultCount = 1;
    EXPECT_EQ(ImportDealRow(store, row.Reader(), Account(), "x"), 0);
    ASSERT_EQ(store.fetched.size(), 2u);
    for (const char* flag : {"137", "138"})
        EXPECT_NE(std::find(store.fetched.begin(), store.fetched.end(),
                            "select count(*) from TCOUNTEROPENFUNDDEAL where ALLOTDATE=20240315 and BRANCH_NO=0101 and "
                            "BUSINESS_FLAG=" +
                                std::string(flag) +
                                " and (FUND_CODE='' or FUND_CODE is null) and DELIVER_NO=7001 and ALLOTNO='B01'"),
                  store.fetched.end())
            << flag;
    // A blank code is a text of its own, not null.
    Set(cells, "business_flag", "122");
    Set(cells, "fund_code", " ");
    ReplyRow blank(cells);
    FakeRowStore other;
    other.defaultCount = 1;
    ImportDealRow(other, blank.Reader(), Account(), "x");
    EXPECT_NE(other.fetched.at(0).find(" and FUND_CODE=' ' and "), std::string::npos) << other.fetched.at(0);
}

TEST(DealImportTest, NumbersAreCheckedBeforeTheCount) {
    struct Case {
        const char* column;
        const char* value;
        const char* named;
    };
    // An empty allotdate is an error because the date is a fixed part of the identity, whereas a
    // blank deliver_no would just be left out. One that is not blank, such as "7x", must be a
    // number.
    const Case cases[] = {
        {"deliver_no", "7x", "DELIVER_NO"}, {"business_flag", "1'", "BUSINESS_FLAG"}, {"allotdate", "", "ALLOTDATE"}};
    for (const auto& c : cases) {
        Cells cells = DealCells();
        Set(cells, c.column, c.value);
        ReplyRow row(cells);
        FakeRowStore store;
        EXPECT_EQ(FailureOf([&] { ImportDealRow(store, row.Reader(), Account(), "x"); }),
                  std::string("CheckInsertGTDeal: ") + c.named + " 的值 '" + c.value + "' 不是数字");
        EXPECT_TRUE(store.fetched.empty());
    }
}

// ---- a row another session stored between the check and the insert --------------------------------

// Refuses every statement with the given database message, as a refusing database would.
class RefusingRowStore : public FakeRowStore {
public:
    explicit RefusingRowStore(std::string message) : message_(std::move(message)) {}
    void RunSQL(const std::string& sql) override {
        FakeRowStore::RunSQL(sql);
        throw StoreFailure(" 执行sql失败:" + message_ + " sql: " + sql, message_);
    }

private:
    std::string message_;
};

TEST(ConcurrentStoreTest, AUniqueKeyRefusalCountsAsAlreadyStoredAndAnyOtherTravelsOn) {
    const std::string duplicate = "ORA-00001: unique constraint (TRADE.UK_COUNTER_ENT) violated";
    {
        RefusingRowStore store(duplicate);
        ReplyRow row(EntrustCells());
        EXPECT_EQ(ImportEntrustRow(store, row.Reader(), Account(), "x"), 0);
        EXPECT_EQ(store.run.size(), 1u);
    }
    {
        // Each of a switch's two rows is its own insert: both are sent, neither counts.
        Cells cells = DealCells();
        Set(cells, "business_flag", "136");
        Set(cells, "trans_code", "000002");
        RefusingRowStore store(duplicate);
        ReplyRow row(cells);
        EXPECT_EQ(ImportDealRow(store, row.Reader(), Account(), "x"), 0);
        EXPECT_EQ(store.run.size(), 2u);
    }
    for (const char* other :
         {"ORA-01653: unable to extend table", "ORA-01438: value larger than specified precision", "gateway down"}) {
        RefusingRowStore store(other);
        ReplyRow row(EntrustCells());
        EXPECT_THROW(ImportEntrustRow(store, row.Reader(), Account(), "x"), StoreFailure) << other;
    }
}

TEST(ConcurrentStoreTest, RefusalsAreToldApartByTheirFirstOracleCode) {
    const std::pair<const char*, StoreRefusal> cases[] = {
        {"ORA-00001: unique constraint violated", StoreRefusal::Locked},  // a block rolled back whole
        {"ORA-00054: resource busy", StoreRefusal::Locked},
        {"ORA-01438: value larger than specified precision", StoreRefusal::RowValue},
        {"ORA-01653: unable to extend table", StoreRefusal::Database},
        {"ORA-12899 ... ORA-00001 quoted later", StoreRefusal::RowValue},
        {"no code at all", StoreRefusal::Database},
        {"ORA-0", StoreRefusal::Database},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ClassifyStoreRefusal(text), expected) << text;
}

// ---- shares ------------------------------------------------------------------------------------------

Cells ShareCells() {
    Cells c;
    for (const std::string& name : testing::ShareReplyColumns()) c.emplace_back(name, testing::SampleValue(name));
    Set(c, "fund_code", "000'1");
    return c;
}

TEST(ShareImportTest, DeletesTheStoredRowAndInsertsTheNewOneInOneBlock) {
    ReplyRow row(ShareCells());
    FakeRowStore store;
    EXPECT_EQ(ImportShareRow(store, row.Reader(), Account()), 1);
    EXPECT_TRUE(store.fetched.empty());
    // One statement that the database applies whole or not at all: a refused insert keeps the row.
    ASSERT_EQ(store.run.size(), 1u);
    const std::string del =
        "delete from TCounterFUNDSHARE where VC_BRANCH_NO='0101' and VC_FUND_ACCOUNT='10000001' and "
        "VC_FUND_CODE='000''1'";
    const std::string& block = store.run[0];
    const std::string head = "begin\r\n  " + del + ";\r\n  ";
    const std::string tail = ";\r\n  commit;\r\nexception\r\n  when others then\r\n    rollback;\r\n    raise;\r\nend;";
    ASSERT_EQ(block.rfind(head, 0), 0u) << block;
    ASSERT_GT(block.size(), head.size() + tail.size());
    ASSERT_EQ(block.compare(block.size() - tail.size(), tail.size(), tail), 0) << block;
    auto ins = ParseInsert(block.substr(head.size(), block.size() - head.size() - tail.size()));
    EXPECT_FALSE(ins.conditional);
    EXPECT_EQ(ins.table, "TCounterFUNDSHARE");
    ASSERT_EQ(ins.columns.size(), 31u);
    EXPECT_EQ(ins.columns[0], (std::pair<std::string, std::string>{"VC_BRANCH_NO", "0101"}));
    EXPECT_EQ(ins.columns[1], (std::pair<std::string, std::string>{"VC_FUND_ACCOUNT", "10000001"}));
    EXPECT_EQ(ins.columns[3], (std::pair<std::string, std::string>{"VC_FUND_CODE", "000'1"}));
    EXPECT_EQ(ins.columns[5], (std::pair<std::string, std::string>{"l_date", "20240315"}));
    EXPECT_EQ(ins.columns[30], (std::pair<std::string, std::string>{"L_ALLOTDATE", "v_allotdate"}));
    EXPECT_EQ(ins.Value("EN_ENABLE_AMOUNT"), testing::SampleValue("enable_amount"));
    EXPECT_EQ(ins.Value("C_CHARGE_TYPE"), "v_charge_type");
}

TEST(ShareImportTest, MissingColumnKeepsTheStoredRow) {
    Cells cells = ShareCells();
    Drop(cells, "enable_amount");
    ReplyRow row(cells);
    FakeRowStore store;
    EXPECT_EQ(FailureOf([&] { ImportShareRow(store, row.Reader(), Account()); }), "找不到列 enable_amount");
    // The insert text is built in full before anything is sent, so a missing column is noticed
    // while the old row is still there. Sending the delete first would lose that row.
    EXPECT_TRUE(store.run.empty());
}

TEST(SqlValuesTest, ConditionalInsertAndAtomicBlock) {
    // The first value holds a complete statement behind a quote. With the quote doubled it stays
    // inside the literal and is stored as plain text.
    const SqlColumns columns = {{"a", "x'; delete from T; --"}, {"b", ""}};
    // The condition K=1 is copied in as it stands, without any quoting, so the caller has to build
    // it from checked numbers and quoted texts.
    EXPECT_EQ(BuildConditionalTextInsert("T", columns, "K=1"),
              "insert into T(a,b) select 'x''; delete from T; --','' from dual where not exists "
              "(select 1 from T where K=1)");
    // The block adds the semicolon after each statement itself; the statements passed in must not
    // end with one.
    EXPECT_EQ(BuildAtomicBlock({"delete from T where K=1", "insert into T(K) values('1')"}),
              "begin\r\n  delete from T where K=1;\r\n  insert into T(K) values('1');\r\n  commit;\r\n"
              "exception\r\n  when others then\r\n    rollback;\r\n    raise;\r\nend;");
}

TEST(SqlValuesTest, Numbers) {
    for (const char* yes : {"0", "12", "-1", "+5", " 20240315 ", "1.50", "0001"}) EXPECT_TRUE(IsSqlNumber(yes)) << yes;
    for (const char* no : {"", " ", "1.", ".5", "1e3", "0x10", "1 2", "--1", "1;", "abc"})
        EXPECT_FALSE(IsSqlNumber(no)) << no;
    EXPECT_EQ(SqlNumber(" 42 ", "C", "K"), "42");
    // A NUMBER holds magnitudes below 1e126; leading zeros and fraction digits do not count.
    EXPECT_EQ(SqlNumber(std::string(200, '0') + "1." + std::string(300, '9'), "C", "K").size(), 502u);
    EXPECT_EQ(SqlNumber("-9" + std::string(125, '9'), "C", "K").size(), 127u);
    const std::string big = "1" + std::string(126, '0');
    EXPECT_EQ(FailureOf([&] { SqlNumber(big, "C", "K"); }), "K: C 的值 '" + big + "' 超出数值范围(绝对值须小于1e126)");
    EXPECT_EQ(FailureOf([&] { SqlNumber("1\x08", "C", "K"); }), "K: C 的值含有控制字符0x08");
}

TEST(SqlValuesTest, StorableNumbersAreFiniteDecimalsBelow1e126) {
    for (const char* yes : {"", " ", "0", "-1.5", "+5", " 12.50 ", ".5", "5.", "1e125", "9.99e125", "-9.9E+125",
                            "1E-300", "0e999999999999", "0.001e128", "00000000000000000000001"})
        EXPECT_TRUE(IsStorableNumber(yes)) << yes;
    for (const char* no : {"1e126",    "1e400", "1e309", "-1e309", "10e125", "1e999999999999999999",
                           "NaN",      "nan",   "inf",   "-inf",   "-nan",   "Infinity",
                           "1,234.00", "0x10",  "1e",    "e5",     "1e+",    ".",
                           "-",        "1 2",   "1..2",  "5%",     "1e5.5"})
        EXPECT_FALSE(IsStorableNumber(no)) << no;
    EXPECT_FALSE(IsStorableNumber("1" + std::string(126, '0')));
    EXPECT_TRUE(IsStorableNumber(std::string(126, '9')));  // 126 digits: just below 1e126
    EXPECT_TRUE(IsStorableNumber("0." + std::string(400, '0') + "1"));
}

TEST(SqlValuesTest, CanonicalNumbers) {
    const std::pair<const char*, const char*> cases[] = {
        {"0101", "101"}, {"+101.0", "101"},  {" 101 ", "101"}, {"-0.000", "0"}, {"000", "0"},
        {"0.50", "0.5"}, {"-07.10", "-7.1"}, {"1e3", "1e3"},   {"abc", "abc"},  {"", ""}};
    for (const auto& [in, out] : cases) EXPECT_EQ(CanonicalNumber(in), out) << in;
}

TEST(SqlValuesTest, PacketBytes) {
    for (char c : {'\0', '\x01', '\x02', '\x08'}) EXPECT_TRUE(HasPacketByte(std::string("a") + c + "b")) << int(c);
    for (const char* ok : {"a\tb", "a\r\nb", "", "\xD6\xD0"}) EXPECT_FALSE(HasPacketByte(ok)) << ok;
    EXPECT_EQ(SqlText("it's", "C", "K"), "'it''s'");
    EXPECT_EQ(FailureOf([] { SqlText(std::string("a\0b", 3), "C", "K"); }), "K: C 的值含有控制字符0x00");
}

// A value that the database could not hold as a number, or that holds a byte of the gateway's reply
// packet, fails the row before its insert is sent (the identity's values before the count); tab, CR and
// LF are ordinary text.
TEST(ImportValuesTest, OutOfRangeNumbersAndPacketBytesAreRefusedBeforeSending) {
    enum Kind { Entrust, Deal, Share };
    struct Case {
        Kind kind;
        const char* column;
        std::string value;
        std::string failure;  // empty: stored
        bool counted;         // the duplicate count went out before the refusal
    };
    const Case cases[] = {
        {Deal, "shares", "1e400",
         "TCOUNTEROPENFUNDDEAL: shares 的值 '1e400' 不是有效数字(须为有限的十进制数，绝对值小于1e126)", true},
        {Deal, "nav", "-1e309",
         "TCOUNTEROPENFUNDDEAL: nav 的值 '-1e309' 不是有效数字(须为有限的十进制数，绝对值小于1e126)", true},
        {Deal, "balance", "1,234.00",
         "TCOUNTEROPENFUNDDEAL: balance 的值 '1,234.00' 不是有效数字(须为有限的十进制数，绝对值小于1e126)", true},
        {Deal, "allotno", "B\x08", "CheckInsertGTDeal: ALLOTNO 的值含有控制字符0x08", false},
        {Deal, "fund_code", "0\x02", "CheckInsertGTDeal: FUND_CODE 的值含有控制字符0x02", false},
        {Deal, "deliver_no", "1" + std::string(130, '0'),
         "CheckInsertGTDeal: DELIVER_NO 的值 '1" + std::string(130, '0') + "' 超出数值范围(绝对值须小于1e126)", false},
        {Deal, "fund_name", "a\tb\r\nc", "", true},
        {Entrust, "shares", "1e309",
         "TCOUNTEROPENFUNDENT: shares 的值 '1e309' 不是有效数字(须为有限的十进制数，绝对值小于1e126)", true},
        {Entrust, "balance", "NaN",
         "TCOUNTEROPENFUNDENT: balance 的值 'NaN' 不是有效数字(须为有限的十进制数，绝对值小于1e126)", true},
        {Entrust, "business_flag", "0\x08", "CheckInsertGTEnt: BUSINESS_FLAG 的值含有控制字符0x08", false},
        {Entrust, "allotno", "A\x02", "CheckInsertGTEnt: ALLOTNO 的值含有控制字符0x02", false},
        {Entrust, "bonus_name", std::string("b\0c", 3), "TCOUNTEROPENFUNDENT: bonus_name 的值含有控制字符0x00", false},
        {Deal, "nav", std::string("1\0", 2), "TCOUNTEROPENFUNDDEAL: nav 的值含有控制字符0x00", false},
        {Share, "fund_name", std::string("\0", 1), "TCounterFUNDSHARE: fund_name 的值含有控制字符0x00", false},
        {Entrust, "balance", "1.5e3", "", true},
        {Share, "nav", "1e126",
         "TCounterFUNDSHARE: EN_NAV 的值 '1e126' 不是有效数字(须为有限的十进制数，绝对值小于1e126)", false},
        {Share, "fund_name", "x\x08", "TCounterFUNDSHARE: VC_FUND_NAME 的值含有控制字符0x08", false},
        {Share, "enable_amount", "", "", false},
    };
    for (const Case& c : cases) {
        Cells cells = c.kind == Entrust ? EntrustCells() : c.kind == Deal ? DealCells() : ShareCells();
        Set(cells, c.column, c.value);
        ReplyRow row(cells);
        FakeRowStore store;
        const std::string failure = FailureOf([&] {
            if (c.kind == Entrust)
                ImportEntrustRow(store, row.Reader(), Account(), "x");
            else if (c.kind == Deal)
                ImportDealRow(store, row.Reader(), Account(), "x");
            else
                ImportShareRow(store, row.Reader(), Account());
        });
        EXPECT_EQ(failure, c.failure) << c.column << "=" << c.value;
        EXPECT_EQ(store.run.size(), c.failure.empty() ? 1u : 0u) << c.column << "=" << c.value;
        EXPECT_EQ(store.fetched.size(), c.counted ? 1u : 0u) << c.column << "=" << c.value;
    }
}

}  // namespace
}  // namespace gtquery
