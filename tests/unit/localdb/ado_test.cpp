/*
 * Exercises TADOQuery and TLockAdoConnection on a temporary SQLite file and checks the states a
 * caller can see: rows, nulls, end of result, closed and failed. The fixture's one query creates
 * table p in SetUp and is then reused by the test body, so the tests also rely on ExecSQL leaving
 * it ready for another statement. The order is connection string, then SQL text, then Open for a
 * result set or ExecSQL for a row count.
 */
#include "localdb/ado.h"

#include <gtest/gtest.h>

#include "common/failure.h"
#include "unit/localdb/temp_sqlite.h"

namespace gtquery {
namespace {

using testing::TempSqlite;

class AdoQueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        q.SetConnectionString(file.ConnectionString());
        q.SetSQL("CREATE TABLE p(l_serial_no INTEGER, VC_VALUE VARCHAR(20))");
        q.ExecSQL();
    }
    // Declared before q, so q is destroyed first and no longer uses the database when this object
    // goes.
    TempSqlite file;
    TADOQuery q;
};

TEST_F(AdoQueryTest, WalksRowsAndReadsFieldsByPositionAndName) {
    q.SetSQL("INSERT INTO p VALUES(1, 'a')");
    EXPECT_EQ(q.ExecSQL(), 1);
    q.SetSQL("INSERT INTO p VALUES(2, NULL)");
    EXPECT_EQ(q.ExecSQL(), 1);
    q.SetSQL("SELECT l_serial_no, VC_VALUE FROM p ORDER BY l_serial_no");
    q.Open();
    EXPECT_TRUE(q.Active());
    EXPECT_EQ(q.RecordCount(), 2);
    std::vector<std::string> seen;
    // The null in row 2 reads as empty text, so the IsNull suffix is what tells it from a stored
    // empty string: "2:" + "" + "(null)".
    for (q.First(); !q.Eof(); q.Next())
        seen.push_back(q.FieldValue(0).AsString() + ":" + q.FieldByName("vc_value").AsString() +
                       (q.FieldByName("VC_VALUE").IsNull() ? "(null)" : ""));
    EXPECT_EQ(seen, (std::vector<std::string>{"1:a", "2:(null)"}));
    EXPECT_TRUE(q.FieldValue(0).IsNull());  // past the last row
    // With two columns, index 2 is out of range and throws, even past the last row, where a valid
    // index answers null.
    EXPECT_THROW(q.FieldValue(2), Failure);
    EXPECT_THROW(q.FieldByName("missing"), Failure);
    q.Close();
    EXPECT_FALSE(q.Active());
    EXPECT_EQ(q.RecordCount(), 0);
    EXPECT_TRUE(q.Eof());
    EXPECT_THROW(q.FieldValue(0), Failure);
}

TEST_F(AdoQueryTest, EmptyResultHasNoCurrentRow) {
    q.SetSQL("SELECT VC_VALUE FROM p");
    q.Open();
    EXPECT_EQ(q.RecordCount(), 0);
    EXPECT_TRUE(q.Eof());
    EXPECT_TRUE(q.FieldValue(0).IsNull());
}

TEST_F(AdoQueryTest, SettingSqlClosesTheOpenResult) {
    q.SetSQL("SELECT VC_VALUE FROM p");
    q.Open();
    q.SetSQL("SELECT 1");
    EXPECT_FALSE(q.Active());
}

TEST_F(AdoQueryTest, EmptyConnectionStringDropsTheConnectionAndSettingItAgainReconnects) {
    q.SetConnectionString("");
    q.SetSQL("SELECT VC_VALUE FROM p");
    EXPECT_THROW(q.Open(), Failure);
    EXPECT_THROW(q.ExecSQL(), Failure);
    q.SetConnectionString(file.ConnectionString());
    q.Open();
    EXPECT_EQ(q.RecordCount(), 0);
}

TEST_F(AdoQueryTest, FailedStatementLeavesTheQueryUsable) {
    q.SetSQL("SELECT x FROM missing_table");
    EXPECT_THROW(q.Open(), Failure);
    EXPECT_FALSE(q.Active());
    q.SetSQL("SELECT COUNT(*) FROM p");
    q.Open();
    EXPECT_EQ(q.FieldValue(0).AsInteger(), 0);
}

TEST(AdoConnection, OpensWithItsConnectionStringAndClosesOnChange) {
    TempSqlite file;
    TLockAdoConnection c;
    EXPECT_STREQ(c.ClassName(), "TLockAdoConnection");
    c.SetConnectionString(file.ConnectionString());
    c.Open();
    EXPECT_TRUE(c.Connected());
    EXPECT_EQ(c.Execute("CREATE TABLE z(a INTEGER)"), 0);
    c.SetConnectionString("");
    EXPECT_FALSE(c.Connected());
    EXPECT_THROW(c.Open(), Failure);
}

}  // namespace
}  // namespace gtquery
