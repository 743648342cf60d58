#include "world/sql_literals.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "world/oracle_rules.h"
#include "world/oracle_sql.h"
#include "world/sqlite_db.h"
#include "world/sqlite_oracle_rules.h"

namespace gtquery::world {
namespace {

// ---- which literals become parameters

TEST(LiftLiteralsTest, ValuesOfOneWriteBecomeParameters) {
    const struct {
        const char* sql;
        const char* lifted;  // nullptr: not lifted
        const char* values;  // kind letter and text of each value, '|' apart
    } cases[] = {
        {"INSERT INTO T (K, N) VALUES (12, 'it''s')", "INSERT INTO T (K, N) VALUES (:kx_lit1, :kx_lit2)", "i12|tit's"},
        {"update T set A = -1.50e2, B = .5 where K = 7;", "update T set A = -:kx_lit1, B = :kx_lit2 where K = :kx_lit3",
         "r1.50e2|r.5|i7"},
        // a 20-digit integer, hex, blob and prefixed texts, quoted names, comments, ORDER BY 1 and the
        // statement's own parameters are kept as written
        {"INSERT INTO \"T 1\" (K) SELECT 12345678901234567890 FROM D ORDER BY 1 -- 'x' 3", nullptr, ""},
        {"DELETE FROM T1 WHERE K = 0x1F OR B = x'41' OR C = N'z' OR D = :name /* 'y' */ OR E = 'q'",
         "DELETE FROM T1 WHERE K = 0x1F OR B = x'41' OR C = N'z' OR D = :name /* 'y' */ OR E = :kx_lit1", "tq"},
        {"INSERT INTO T SELECT 1, 2 FROM D GROUP BY 2", "INSERT INTO T SELECT :kx_lit1, :kx_lit2 FROM D GROUP BY 2",
         "i1|i2"},
        // only a single INSERT, UPDATE or DELETE
        {"SELECT 1 FROM T WHERE K = 2", nullptr, ""},
        {"INSERT INTO T VALUES (1); DELETE FROM T", nullptr, ""},
        {"CREATE TABLE T (K NUMBER(20) DEFAULT '0')", nullptr, ""},
        {"DELETE FROM T", nullptr, ""},
        {"INSERT INTO T VALUES ('unterminated)", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto lifted = LiftLiterals(c.sql);
        if (!c.lifted) {
            if (lifted) ADD_FAILURE() << "lifted: " << lifted->text;
            continue;
        }
        ASSERT_TRUE(lifted);
        EXPECT_EQ(lifted->text, c.lifted);
        std::string values;
        for (const auto& v : lifted->values) {
            if (!values.empty()) values += '|';
            values += v.kind == SqlLiteral::Kind::Text ? 't' : v.kind == SqlLiteral::Kind::Integer ? 'i' : 'r';
            values += v.text;
        }
        EXPECT_EQ(values, c.values);
    }
}

// ---- a lifted write stores and refuses exactly what the same text compiled as it is does

const char* const kDdl = R"SQL(
CREATE TABLE T (K NUMBER(20) PRIMARY KEY, AMOUNT NUMBER(19,2), FLAG NUMBER(10), NAME VARCHAR2(8),
  MUST VARCHAR2(4) NOT NULL DEFAULT 'x');
)SQL";

class LiftedWriteTest : public ::testing::Test {
protected:
    std::unique_ptr<SqliteDb> Make(const char* name) {
        const std::string path =
            (std::filesystem::temp_directory_path() /
             ("gtq-lifted-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + name + ".db"))
                .string();
        for (const char* s : {"", "-wal", "-shm"}) std::filesystem::remove(path + s);
        paths_.push_back(path);
        auto db = SqliteDb::Open(path, true);
        db->Exec(SqliteDdlFromOracle(kDdl) + SqliteOracleCheckTriggers(ParseOracleTables(kDdl)));
        StoreAsOracle(*db);
        return db;
    }
    void TearDown() override {
        asText_.reset();
        lifted_.reset();
        for (const auto& p : paths_)
            for (const char* s : {"", "-wal", "-shm"}) std::filesystem::remove(p + s);
    }
    // "" or the error text of the write.
    static std::string Run(SqliteDb& db, const std::string& sql, bool lift) {
        try {
            auto st = lift ? db.PrepareLifted(sql) : std::nullopt;
            if (lift && !st) return "<not lifted>";
            if (!st) st.emplace(db.Prepare(sql));
            while (st->Step()) {
            }
            return "";
        } catch (const DbError& e) {
            return e.what();
        }
    }
    static std::string Dump(SqliteDb& db) {
        std::string out;
        auto st = db.Prepare(
            "SELECT quote(K) || ' ' || quote(AMOUNT) || ' ' || quote(FLAG) || ' ' || quote(NAME) || ' ' || "
            "quote(MUST) FROM T ORDER BY rowid");
        while (st.Step()) out += st.Text(0) + "\n";
        return out;
    }
    std::vector<std::string> paths_;
    std::unique_ptr<SqliteDb> asText_ = Make("text"), lifted_ = Make("lifted");
};

TEST_F(LiftedWriteTest, StoresAndRefusesAsTheTextDoes) {
    const char* writes[] = {
        "INSERT INTO T (K, AMOUNT, FLAG, NAME) VALUES (1, 100.00, 122, 'abc')",
        "INSERT INTO T (K, AMOUNT, FLAG, NAME) VALUES (2, 1.235, -7, '')",
        "INSERT INTO T (K, AMOUNT, NAME) VALUES ('12345678901234567890', ' 0012.50', 12345)",
        "INSERT INTO T (K, AMOUNT) VALUES (12345678901234567891, 1e3)",  // rewritten to its exact text first
        "INSERT INTO T (K, AMOUNT) SELECT 3, 4.5 WHERE NOT EXISTS (SELECT 1 FROM T WHERE K = 3)",
        "INSERT INTO T (K, AMOUNT) SELECT 3, 9.5 WHERE NOT EXISTS (SELECT 1 FROM T WHERE K = 3)",  // no row
        "INSERT INTO T (K, AMOUNT) VALUES (4, 'Inf')",                                             // ORA-01722
        "INSERT INTO T (K, AMOUNT) VALUES (4, 123456789012345678)",                                // ORA-01438
        "INSERT INTO T (K, NAME) VALUES (4, 'far too long')",                                      // ORA-12899
        "INSERT INTO T (K, MUST) VALUES (4, '')",                                                  // ORA-01400
        "INSERT INTO T (K) VALUES (1)",                                                            // ORA-00001
        "UPDATE T SET AMOUNT = AMOUNT + 0.004, NAME = '' WHERE K = 1",
        "UPDATE T SET FLAG = 122.5 WHERE K = '2'",
        "UPDATE T SET AMOUNT = 'x' WHERE K = 2",  // ORA-01722
        "DELETE FROM T WHERE FLAG = 123 AND AMOUNT = 1.24",
    };
    for (const char* w : writes) {
        SCOPED_TRACE(w);
        const std::string sql = RewriteOracleSql(w);
        // twice each: the second use runs the kept statement with values bound afresh
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(Run(*lifted_, sql, true), Run(*asText_, sql, false));
            EXPECT_EQ(Dump(*lifted_), Dump(*asText_));
        }
    }
    EXPECT_EQ(Dump(*asText_).find("'Inf'"), std::string::npos);
    EXPECT_NE(Dump(*asText_), "");
}

TEST_F(LiftedWriteTest, OneShapeServesEveryValue) {
    for (int i = 0; i < 300; ++i) {
        const std::string sql = "INSERT INTO T (K, AMOUNT, NAME) VALUES (" + std::to_string(i) + ", " +
                                std::to_string(i) + ".5, 'n" + std::to_string(i) + "')";
        ASSERT_EQ(Run(*lifted_, sql, true), "");
    }
    auto st = lifted_->Prepare("SELECT count(*), sum(AMOUNT), max(NAME) FROM T");
    ASSERT_TRUE(st.Step());
    EXPECT_EQ(st.Int(0), 300);
    EXPECT_EQ(st.Text(1), "45000.0");
    EXPECT_EQ(st.Text(2), "n99");
}

}  // namespace
}  // namespace gtquery::world
