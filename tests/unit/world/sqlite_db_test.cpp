#include "world/sqlite_db.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "world/sqlite_oracle_rules.h"
#include "world/world_schema.h"

namespace gtquery::world {
namespace {

class SqliteDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = (std::filesystem::temp_directory_path() /
                 ("gtq-sqlite-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db"))
                    .string();
        std::filesystem::remove(path_);
        db_ = SqliteDb::Open(path_, true);
        db_->Exec(TradeSchemaSql());
        StoreAsOracle(*db_);
        db_->Exec("INSERT INTO TSYSINFO VALUES (20240105); INSERT INTO KX_SEQUENCE VALUES ('SEQ_X', 41)");
    }
    void TearDown() override {
        db_.reset();
        for (const char* s : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + s);
    }
    std::string Value(const std::string& sql) { return db_->QueryValue(sql).value_or("<null>"); }

    std::string path_;
    std::unique_ptr<SqliteDb> db_;
};

TEST_F(SqliteDbTest, OracleFunctions) {
    // An empty text counts as null here, as in Oracle.
    EXPECT_EQ(Value("select nvl('', 'x')"), "x");
    EXPECT_EQ(Value("select nvl(NULL, 0)"), "0");
    EXPECT_EQ(Value("select nvl('a', 'x')"), "a");
    EXPECT_EQ(Value("select to_date('20240105 10:11:12', 'yyyymmdd hh24:mi:ss')"), "2024-01-05 10:11:12");
    EXPECT_EQ(Value("select to_date('2024-01-05', 'yyyy-mm-dd')"), "2024-01-05 00:00:00");
    EXPECT_EQ(Value("select to_char(to_date('20240105','yyyymmdd'), 'yyyymmdd')"), "20240105");
    EXPECT_EQ(Value("select to_number(' 12 ')"), "12");
    EXPECT_EQ(Value("select rowidtochar(7)"), "7");
    EXPECT_EQ(Value("select kx_nextval('SEQ_X')"), "42");
    // The lower-case name finds the same sequence, so the count goes on from 42.
    EXPECT_EQ(Value("select kx_nextval('seq_x')"), "43");
    EXPECT_EQ(Value("select sf_init_date from dual"), "20240105");
    // The form "2024-01-05 10:11:12" has 19 characters.
    EXPECT_EQ(Value("select length(sysdate) from dual"), "19");
}

// The reads a pass makes before each write find their rows by index, not by a scan of the table:
// without it a pass grows with the square of the stored days. Statements as the imports build them.
TEST_F(SqliteDbTest, MirrorTableIdentitiesAreSearchedByIndex) {
    // The third read names neither DELIVER_NO nor ALLOTNO, so an index must also serve the shorter
    // set of columns.
    const char* reads[] = {
        "select count(*) from TCOUNTEROPENFUNDENT where ALLOTDATE=20240105 and BRANCH_NO=1001 and "
        "BUSINESS_FLAG='022' and ENTRUST_NO=7 and (ALLOTNO='' or ALLOTNO is null)",
        "select count(*) from TCOUNTEROPENFUNDDEAL where ALLOTDATE=20240105 and BRANCH_NO=1001 and "
        "BUSINESS_FLAG=137 and FUND_CODE='000001' and DELIVER_NO=9 and ALLOTNO='A1'",
        "select count(*) from TCOUNTEROPENFUNDDEAL where ALLOTDATE=20240105 and BRANCH_NO=1001 and "
        "BUSINESS_FLAG=122 and FUND_CODE='000001'",
        "delete from TCounterFUNDSHARE where VC_BRANCH_NO='1001' and VC_FUND_ACCOUNT='8001' and VC_FUND_CODE='000001'",
    };
    for (const char* sql : reads) {
        // EXPLAIN QUERY PLAN only describes the steps, so the delete removes nothing.
        SqliteStatement plan = db_->Prepare(std::string("explain query plan ") + sql);
        // The last column of each plan row holds the step's description.
        std::string steps;
        while (plan.Step()) steps += plan.Text(plan.ColumnCount() - 1) + "\n";
        EXPECT_NE(steps.find(" INDEX TCOUNTER"), std::string::npos) << sql << "\n" << steps;
        // One indexed step is not enough: a scan anywhere in the plan fails the test too.
        EXPECT_EQ(steps.find("SCAN"), std::string::npos) << sql << "\n" << steps;
    }
}

TEST_F(SqliteDbTest, FailuresCarryOracleCodes) {
    struct Case {
        const char* sql;
        const char* code;
    } cases[] = {
        {"select to_number('12x')", "ORA-01722"},
        {"select to_date('2024', 'yyyy')", "ORA-01861"},
        {"select kx_nextval('NO_SUCH_SEQ')", "ORA-02289"},
        {"select * from no_such_table", "ORA-00942"},
        {"select no_such_column from TFLOW", "ORA-00904"},
        {"selec 1", "ORA-00933"},
        {"insert into TCOUNTEROPENFUNDENT (BRANCH_NO, BALANCE) values ('1001', '12.5x')", "ORA-01722"},
    };
    for (const auto& c : cases) {
        try {
            db_->QueryValue(c.sql);
            // Reached only when nothing was thrown; without it a statement that wrongly succeeds
            // would pass unnoticed.
            ADD_FAILURE() << c.sql << " did not fail";
        } catch (const DbError& e) {
            // "ORA-" and five digits make nine characters; the wording after the code is left
            // free.
            EXPECT_EQ(std::string(e.what()).substr(0, 9), c.code) << c.sql << ": " << e.what();
        }
    }
}

TEST_F(SqliteDbTest, NumberColumnsTakeNumbersAndEmptyTexts) {
    // The empty texts for DELIVER_NO and L_SETTLE_DATE must not be refused as the '12.5x' above
    // is.
    db_->Exec(
        "insert into TCOUNTEROPENFUNDDEAL (BRANCH_NO, DELIVER_NO, BALANCE, L_SETTLE_DATE) values ('1001', '', '100.50', '')");
    // The values went in as the texts '1001' and '100.50'; the row is found only if they compare
    // as numbers.
    EXPECT_EQ(Value("select count(*) from TCOUNTEROPENFUNDDEAL where BRANCH_NO = 1001 and BALANCE = 100.5"), "1");
}

TEST_F(SqliteDbTest, BusyDatabaseIsReportedAsResourceBusy) {
    auto other = SqliteDb::Open(path_, false, 0);
    // BEGIN IMMEDIATE takes the write lock and the open transaction holds it, so the other
    // handle's update must fail.
    db_->Exec("BEGIN IMMEDIATE; UPDATE TFLOW SET C_DEAL_FLAG = '1'");
    try {
        other->Exec("UPDATE TFLOW SET C_DEAL_FLAG = '0'");
        ADD_FAILURE() << "the second writer was not refused";
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("ORA-00054"), std::string::npos) << e.what();
    }
    db_->Exec("ROLLBACK");
}

// The world's fixed statements are compiled once and kept: each use starts from the first row with
// no binding left from the one before, a second use while the first is open gets its own statement,
// and the sequences (a kept statement run from inside another statement) count on across rows.
TEST_F(SqliteDbTest, KeptStatementsStartCleanAndServeNestedUses) {
    {
        // Both uses take the same text on purpose: if they shared one statement, binding or
        // stepping the nested one would disturb the outer, which must still deliver its second
        // row, 2.
        auto st = db_->Kept("SELECT ?1 UNION ALL SELECT 2");
        st.Bind(1, int64_t(5));
        ASSERT_TRUE(st.Step());
        EXPECT_EQ(st.Text(0), "5");
        auto nested = db_->Kept("SELECT ?1 UNION ALL SELECT 2");  // the first is still open
        nested.Bind(1, int64_t(7));
        ASSERT_TRUE(nested.Step());
        EXPECT_EQ(nested.Text(0), "7");
        ASSERT_TRUE(st.Step());
        EXPECT_EQ(st.Text(0), "2");
    }  // left before its last row
    // Neither statement was stepped to its end, yet leaving the block must not keep a transaction
    // open.
    EXPECT_FALSE(db_->InTransaction());
    auto again = db_->Kept("SELECT ?1 UNION ALL SELECT 2");
    ASSERT_TRUE(again.Step());
    // SQLite reads an unbound parameter as null, so a leftover 5 or 7 would show here.
    EXPECT_EQ(again.ColumnType(0), SqliteStatement::Type::Null);  // no binding kept from before

    db_->Exec("CREATE TABLE T (A NUMBER, B NUMBER)");
    // Two calls for each of two rows, starting from 41: the first row gets 42 and 43, the second
    // 44 and 45. Both spellings draw on the one sequence.
    db_->Exec("INSERT INTO T SELECT kx_nextval('SEQ_X'), kx_nextval('seq_x') FROM (SELECT 1 UNION ALL SELECT 2)");
    EXPECT_EQ(Value("SELECT group_concat(A || '/' || B, ',') FROM (SELECT A, B FROM T ORDER BY A)"), "42/43,44/45");
    EXPECT_THROW(Value("select kx_nextval('SEQ_NONE')"), DbError);
    EXPECT_EQ(Value("select kx_nextval('SEQ_X')"), "46");  // the failed use left the statement ready
}

TEST_F(SqliteDbTest, KeptTransactionStepsFailAsExecDoesAndLeaveTheHandleUsable) {
    db_->Run("BEGIN IMMEDIATE");
    EXPECT_TRUE(db_->InTransaction());
    db_->Run("ROLLBACK");
    EXPECT_FALSE(db_->InTransaction());
    try {
        db_->Run("COMMIT");  // no transaction is open
        ADD_FAILURE() << "COMMIT without a transaction succeeded";
    } catch (const DbError& e) {
        // Only the "ORA-" prefix is checked, not which code a stray COMMIT gets.
        EXPECT_EQ(std::string(e.what()).substr(0, 4), "ORA-") << e.what();
    }
    // An unknown table already fails when the statement is asked for, before any step.
    EXPECT_THROW(db_->Kept("SELECT * FROM NO_SUCH_TABLE"), DbError);
    // Follows two failures on the same handle: a full transaction must still work, with Run and
    // Exec acting on the same connection.
    db_->Run("BEGIN IMMEDIATE");
    db_->Exec("INSERT INTO KX_SEQUENCE VALUES ('SEQ_Y', 1)");
    db_->Run("COMMIT");
    EXPECT_FALSE(db_->InTransaction());
    EXPECT_EQ(Value("SELECT L_VALUE FROM KX_SEQUENCE WHERE VC_NAME = 'SEQ_Y'"), "1");
}

}  // namespace
}  // namespace gtquery::world
