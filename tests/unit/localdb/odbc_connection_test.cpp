/*
 * Checks OdbcConnection on a temporary SQLite file: row counts from Execute, typed rows from
 * Query, and the state of the connection after a failure. The fixture connects and creates table t
 * before each of its tests, while the OdbcConnect tests manage their own connections. Query hands
 * back a row set that is read without any further call on the connection, and a statement that
 * fails or stops early must not disturb the next one.
 */
#include "localdb/odbc_connection.h"

#include <gtest/gtest.h>

#include "common/failure.h"
#include "unit/localdb/temp_sqlite.h"

namespace gtquery {
namespace {

using testing::TempSqlite;

class OdbcConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        db.Connect(file.ConnectionString());
        db.Execute(
            "CREATE TABLE t(id INTEGER, big BIGINT, name VARCHAR(40), amount DOUBLE, "
            "price DECIMAL(10,2), d TIMESTAMP)");
    }
    // The file is declared first so that the connection, destroyed in reverse order, is gone
    // before it.
    TempSqlite file;
    OdbcConnection db;
};

TEST_F(OdbcConnectionTest, RowsAffectedCountsEveryRowAndZeroForNoMatch) {
    EXPECT_EQ(db.Execute("INSERT INTO t(id, name) VALUES(1, 'a')"), 1);
    EXPECT_EQ(db.Execute("INSERT INTO t(id, name) VALUES(2, 'b')"), 1);
    EXPECT_EQ(db.Execute("UPDATE t SET name = 'x'"), 2);
    EXPECT_EQ(db.Execute("UPDATE t SET name = 'y' WHERE id = 99"), 0);
    EXPECT_EQ(db.Execute("DELETE FROM t WHERE id = 1"), 1);
}

TEST_F(OdbcConnectionTest, ValuesArriveTypedWithNullsAndColumnNames) {
    db.Execute("INSERT INTO t VALUES(7, 5000000000, 'abc', 12.5, 3.25, '2024-03-15 10:20:30')");
    db.Execute("INSERT INTO t(id) VALUES(NULL)");
    // SQLite sorts NULL as the smallest value, so the descending order puts id 7 in rows[0] and
    // the all-null row in rows[1].
    OdbcRowSet set = db.Query("SELECT id, big, name, amount, price, d FROM t ORDER BY id DESC");
    ASSERT_EQ(set.columns, (std::vector<std::string>{"id", "big", "name", "amount", "price", "d"}));
    ASSERT_EQ(set.rows.size(), 2u);
    const auto& r = set.rows[0];
    EXPECT_EQ(r[0], Variant(int32_t(7)));
    // 5000000000 does not fit in 32 bits, so a BIGINT read through a 32-bit value would arrive
    // changed.
    EXPECT_EQ(r[1], Variant(int64_t(5000000000LL)));
    EXPECT_EQ(r[2], Variant("abc"));
    EXPECT_EQ(r[3], Variant(12.5));
    // Compared through AsFloat, so the test fixes the number of a DECIMAL column but not the kind
    // of Variant that carries it.
    EXPECT_EQ(r[4].AsFloat(), 3.25);
    EXPECT_EQ(r[5].AsString(), "2024-03-15 10:20:30");
    for (const auto& v : set.rows[1]) EXPECT_TRUE(v.IsNull());
}

TEST_F(OdbcConnectionTest, GbkBytesAndQuotesRoundTripUnchanged) {
    const std::string value = "\xB2\xE2\xCA\xD4'\xD6\xB5";  // GBK text with a quote inside
    db.Execute("INSERT INTO t(id, name) VALUES(1, 'x')");
    // The doubled quote is SQL escaping and is stored as one, which is why the expected value has
    // a single quote. The other bytes are not valid UTF-8, so any character conversion on the way
    // in or out would alter them.
    db.Execute("UPDATE t SET name = '" + std::string("\xB2\xE2\xCA\xD4''\xD6\xB5") + "'");
    OdbcRowSet set = db.Query("SELECT name FROM t");
    ASSERT_EQ(set.rows.size(), 1u);
    EXPECT_EQ(set.rows[0][0].AsString(), value);
}

TEST_F(OdbcConnectionTest, LongTextArrivesWhole) {
    // The text is 10003 bytes while the column is declared VARCHAR(40). SQLite does not enforce
    // that length, so a fetch that trusted the declared width would cut the value; the "end"
    // marker shows that the tail arrives too.
    std::string longText(10000, 'z');
    longText += "end";
    db.Execute("INSERT INTO t(id, name) VALUES(1, '" + longText + "')");
    EXPECT_EQ(db.Query("SELECT name FROM t").rows.at(0).at(0).AsString(), longText);
}

TEST_F(OdbcConnectionTest, MaxRowsStopsTheFetch) {
    for (int i = 0; i < 5; ++i) db.Execute("INSERT INTO t(id) VALUES(" + std::to_string(i) + ")");
    EXPECT_EQ(db.Query("SELECT id FROM t", 1).rows.size(), 1u);
    EXPECT_EQ(db.Query("SELECT id FROM t").rows.size(), 5u);
}

// A statement leaves no cursor behind, even one stopped early or one that failed: SQLite refuses to
// drop a table that an open cursor still reads, and another connection could not write the file.
TEST_F(OdbcConnectionTest, NoStatementLeavesAnOpenCursorBehind) {
    for (int i = 0; i < 5; ++i) db.Execute("INSERT INTO t(id) VALUES(" + std::to_string(i) + ")");
    EXPECT_EQ(db.Query("SELECT id FROM t", 1).rows.size(), 1u);
    EXPECT_THROW(db.Query("SELECT id FROM t WHERE no_such_column = 1"), Failure);
    EXPECT_THROW(db.Query("UPDATE t SET id = id"), Failure);  // ran, but gives no result set
    EXPECT_EQ(db.Query("SELECT count(*) FROM t").rows.at(0).at(0), Variant(int32_t(5)));
    OdbcConnection other;
    other.Connect(file.ConnectionString());
    EXPECT_EQ(other.Execute("INSERT INTO t(id) VALUES(9)"), 1);
    // Stops after 2 of the 6 rows now in the table, immediately before the DROP, which would fail
    // if this read still held its cursor.
    EXPECT_EQ(db.Query("SELECT id FROM t", 2).rows.size(), 2u);
    db.Execute("DROP TABLE t");
    EXPECT_THROW(db.Query("SELECT id FROM t"), Failure);
    db.Execute("CREATE TABLE t(id INTEGER)");
    EXPECT_EQ(db.Query("SELECT count(*) FROM t").rows.at(0).at(0), Variant(int32_t(0)));
}

TEST_F(OdbcConnectionTest, FailuresCarryTheDriverTextAndLeaveTheConnectionUsable) {
    // Caught by hand rather than with EXPECT_THROW because the message itself is checked: it has
    // to name the missing table.
    try {
        db.Query("SELECT x FROM no_such_table");
        FAIL() << "query on a missing table succeeded";
    } catch (const Failure& f) {
        EXPECT_NE(std::string(f.what()).find("no_such_table"), std::string::npos) << f.what();
    }
    EXPECT_THROW(db.Query("DELETE FROM t"), Failure);  // no result set
    EXPECT_EQ(db.Execute("INSERT INTO t(id) VALUES(1)"), 1);
}

TEST(OdbcConnect, BadDriverOrClosedConnectionFails) {
    OdbcConnection db;
    EXPECT_FALSE(db.Connected());
    EXPECT_THROW(db.Execute("SELECT 1"), Failure);
    try {
        db.Connect("DRIVER=NoSuchDriverGtq;Database=/nonexistent");
        FAIL() << "connected through a missing driver";
    } catch (const Failure& f) {
        EXPECT_FALSE(std::string(f.what()).empty());
    }
    EXPECT_FALSE(db.Connected());
    EXPECT_THROW(db.Connect(""), Failure);
}

TEST(OdbcConnect, TwoConnectionsShareOneFile) {
    TempSqlite file;
    OdbcConnection a, b;
    a.Connect(file.ConnectionString());
    b.Connect(file.ConnectionString());
    a.Execute("CREATE TABLE k(v VARCHAR(10))");
    a.Execute("INSERT INTO k VALUES('one')");
    // b connected before the table existed, so this read succeeds only if a's statements were
    // already committed when Execute returned.
    EXPECT_EQ(b.Query("SELECT v FROM k").rows.at(0).at(0), Variant("one"));
    b.Disconnect();
    EXPECT_FALSE(b.Connected());
    EXPECT_THROW(b.Query("SELECT v FROM k"), Failure);
}

}  // namespace
}  // namespace gtquery
