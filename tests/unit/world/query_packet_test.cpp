// The gateway's packet of a query, written while the rows are stepped: a column's type and width and
// every cell's text as the rows decide them, the last row included (an expression's type is known only
// then, and cells written before it are put right).
#include "services/query_packet.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../../integration/world/packet_reader.h"
#include "world/sqlite_db.h"

namespace gtquery::world {
namespace {

using Cells = std::vector<std::optional<std::string>>;

class QueryPacketTest : public ::testing::Test {
protected:
    void SetUp() override {
        db_ = SqliteDb::Open(":memory:", true);
        db_->Exec(
            "CREATE TABLE T (N NUMBER(10), X NUMBER(10,2), S VARCHAR2(8), D DATE, I INTEGER);"
            "INSERT INTO T VALUES (5.0, 2, 'ab', '2024-01-05 10:11:12', 1);"
            "INSERT INTO T VALUES (7, 2.5, NULL, 20240106, 3000000000);"
            // NUMBER columns kept as their exact texts.
            "CREATE TABLE E (W NUMBER TEXT(10), F NUMBER TEXT(19,2));"
            "INSERT INTO E VALUES ('12', '12.50'), ('-3', '7');");
    }
    testing::GatewayPacket Packet(const std::string& sql) {
        auto st = db_->Prepare(sql);
        return testing::ReadGatewayPacket(QueryPacket(st));
    }
    std::unique_ptr<SqliteDb> db_;
};

TEST_F(QueryPacketTest, ColumnsAndCellsFollowTheDeclarationsAndTheValues) {
    struct Case {
        const char* sql;
        std::vector<std::string> types;
        std::vector<int> widths;  // for the string columns, else 0
        std::vector<Cells> rows;
    } cases[] = {
        {"SELECT N, X, S, D, I FROM T ORDER BY rowid",
         {"i4", "r8", "string", "dateTime", "r8"},
         {0, 0, 8, 0, 0},
         {{"5", "2", "ab", "20240105 10:11:12", "1"}, {"7", "2.5", std::nullopt, "20240106", "3000000000"}}},
        // Expressions: whole numbers, fractions, all nulls.
        {"SELECT 1 a, 2.5 b, NULL c", {"i4", "r8", "string"}, {0, 0, 1}, {{"1", "2.5", std::nullopt}}},
        // Texts that all look like dates turn the column into dates: the first cells are rewritten.
        {"SELECT '2024-01-05' v UNION ALL SELECT '2024-01-06 10:11:12'",
         {"dateTime"},
         {0},
         {{"20240105"}, {"20240106 10:11:12"}}},
        // A text after a float makes the column text: the float's cell is SQLite's text of it.
        {"SELECT 1e20 v UNION ALL SELECT 'abc' UNION ALL SELECT 3", {"string"}, {7}, {{"1.0e+20"}, {"abc"}, {"3"}}},
        {"SELECT 'abc' v UNION ALL SELECT 1e20", {"string"}, {7}, {{"abc"}, {"1.0e+20"}}},
        // Without a text the float stays a number; one beyond 32 bits makes the column a float.
        {"SELECT 1e20 v UNION ALL SELECT 3", {"r8"}, {0}, {{"1E20"}, {"3"}}},
        {"SELECT 3000000000 v", {"r8"}, {0}, {{"3000000000"}}},
        {"SELECT S FROM T WHERE 0", {"string"}, {8}, {}},
        {"SELECT W, F FROM E ORDER BY rowid", {"i4", "r8"}, {0, 0}, {{"12", "12.50"}, {"-3", "7"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto p = Packet(c.sql);
        ASSERT_TRUE(p.error.empty()) << p.error;
        ASSERT_EQ(p.columns.size(), c.types.size());
        for (size_t i = 0; i < c.types.size(); ++i) {
            EXPECT_EQ(p.columns[i].type, c.types[i]) << i;
            if (c.types[i] == "string") {
                EXPECT_EQ(p.columns[i].width, c.widths[i]) << i;
            }
        }
        EXPECT_EQ(p.rows, c.rows);
    }
}

TEST_F(QueryPacketTest, AValueThePacketCannotCarryFailsTheQuery) {
    for (const char* sql : {"SELECT 'a' || char(1) || 'b'", "SELECT 'x' UNION ALL SELECT char(8)"}) {
        auto st = db_->Prepare(sql);
        EXPECT_THROW(QueryPacket(st), std::exception) << sql;
    }
}

TEST_F(QueryPacketTest, ManyRowsArriveWhole) {
    db_->Exec("CREATE TABLE M (K INTEGER, V VARCHAR2(40))");
    db_->Exec(
        "WITH RECURSIVE r(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM r WHERE k < 20000) "
        "INSERT INTO M SELECT k, 'value ' || k FROM r");
    auto p = Packet("SELECT K, V, K * 0.5 FROM M ORDER BY K");
    ASSERT_TRUE(p.error.empty()) << p.error;
    ASSERT_EQ(p.rows.size(), 20000u);
    EXPECT_EQ(p.rows[19999], (Cells{"20000", "value 20000", "10000"}));
    EXPECT_EQ(p.rows[0], (Cells{"1", "value 1", "0.5"}));
    EXPECT_EQ(p.columns[2].type, "r8");
}

}  // namespace
}  // namespace gtquery::world
