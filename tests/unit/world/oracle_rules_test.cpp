#include "world/oracle_rules.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "world/oracle_sql.h"
#include "world/sqlite_db.h"
#include "world/sqlite_oracle_rules.h"
#include "world/world_schema.h"

namespace gtquery::world {
namespace {

// ---- the canonical NUMBER, as every backend stores it

struct NumberCase {
    const char* text;
    int precision, scale;
    const char* stored;  // nullptr: null
    const char* error;   // the ORA code refusing it, or nullptr
};

const NumberCase kNumbers[] = {
    {"20240105", 8, 0, "20240105", nullptr},
    {"  0012 ", 10, 0, "12", nullptr},
    {"+7", 10, 0, "7", nullptr},
    {"-0", 10, 0, "0", nullptr},
    {"-0012.50", 19, 2, "-12.5", nullptr},
    {"1234.50", 19, 2, "1234.5", nullptr},
    {"100.00", 19, 2, "100", nullptr},
    {".5", 19, 2, "0.5", nullptr},
    {"5.", 19, 2, "5", nullptr},
    {"1.235", 19, 2, "1.24", nullptr},  // rounded half away from zero
    {"-1.235", 19, 2, "-1.24", nullptr},
    {"1.234", 19, 2, "1.23", nullptr},
    {"0.004", 19, 2, "0", nullptr},
    {"9.995", 19, 2, "10", nullptr},  // the carry runs through every nine
    {"99999999999999999.99", 19, 2, "99999999999999999.99", nullptr},
    {"99999999999999999.995", 19, 2, nullptr, "ORA-01438"},  // rounds to 18 digits before the point
    {"123456789012345678", 19, 2, nullptr, "ORA-01438"},
    {"12345678901234567890", 20, 0, "12345678901234567890", nullptr},
    {"12345678901234567891", 20, 0, "12345678901234567891", nullptr},
    {"123456789012345678901", 20, 0, nullptr, "ORA-01438"},
    {"1234567", 6, 0, nullptr, "ORA-01438"},
    {"122.5", 10, 0, "123", nullptr},
    {"", 10, 0, nullptr, nullptr},  // Oracle's empty text is null
    {"  ", 10, 0, nullptr, "ORA-01722"},
    {"Inf", 19, 2, nullptr, "ORA-01722"},
    {"-inf", 19, 2, nullptr, "ORA-01722"},
    {"NaN", 19, 4, nullptr, "ORA-01722"},
    {"1e5", 10, 0, nullptr, "ORA-01722"},
    {"1,234.00", 19, 2, nullptr, "ORA-01722"},
    {"12x", 10, 0, nullptr, "ORA-01722"},
    {"1.2.3", 10, 2, nullptr, "ORA-01722"},
    {"+-1", 10, 0, nullptr, "ORA-01722"},
    {"1-", 10, 0, nullptr, "ORA-01722"},
    {"-", 10, 0, nullptr, "ORA-01722"},
    {".", 10, 0, nullptr, "ORA-01722"},
};

TEST(OracleNumberTest, CanonicalTextOrRefusal) {
    for (const auto& c : kNumbers) {
        SCOPED_TRACE(std::string("'") + c.text + "' NUMBER(" + std::to_string(c.precision) + "," +
                     std::to_string(c.scale) + ")");
        if (c.error) {
            try {
                CanonicalNumber(c.text, c.precision, c.scale, "T.C");
                ADD_FAILURE() << "accepted";
            } catch (const DbError& e) {
                EXPECT_EQ(std::string(e.what()).substr(0, 9), c.error) << e.what();
                EXPECT_NE(std::string(e.what()).find("T.C"), std::string::npos) << e.what();
            }
        } else {
            auto v = CanonicalNumber(c.text, c.precision, c.scale);
            EXPECT_EQ(v.has_value(), c.stored != nullptr);
            if (v && c.stored) {
                EXPECT_EQ(*v, c.stored);
            }
        }
    }
}

// The shortcut for a value that is canonical already answers as CanonicalNumber would: every text of
// up to five characters of digits, signs, points and blanks, at sizes that meet each limit.
TEST(OracleNumberTest, TheShortcutForACanonicalValueAgreesWithCanonicalNumber) {
    const std::string alphabet = "0159-.+ ";
    const struct { int precision, scale; } sizes[] = {{1, 0}, {2, 0}, {3, 1}, {4, 2}, {19, 2}, {2, 3}, {10, 0}};
    std::vector<std::string> texts = {""};
    for (size_t length = 1, from = 0; length <= 5; ++length) {
        const size_t to = texts.size();
        for (size_t i = from; i < to; ++i)
            for (char c : alphabet) texts.push_back(texts[i] + c);
        from = to;
    }
    texts.insert(texts.end(), {"99999999999999999.99", "123456789012345678", "-0.05", "0.50", "10.1"});
    int canonical = 0;
    for (const auto& size : sizes)
        for (const std::string& text : texts) {
            std::optional<std::string> stored;
            try {
                stored = CanonicalNumber(text, size.precision, size.scale);
            } catch (const DbError&) {
            }
            const bool kept = stored && *stored == text;
            canonical += kept;
            ASSERT_EQ(IsCanonicalNumber(text, size.precision, size.scale), kept)
                << "'" << text << "' NUMBER(" << size.precision << "," << size.scale << ")";
        }
    EXPECT_GT(canonical, 100);  // the table reaches the shortcut's side too
}

// ---- the rules kept by a SQLite file: checked on any connection (a plain libsqlite3 handle here, as the
// task's ODBC driver has), stored as Oracle stores them on the world's own (SqliteDb)

const char* const kRuleDdl = R"SQL(
-- a comment naming NUMBER(3) and VARCHAR2(1), which is no column
CREATE TABLE T (K NUMBER(20) PRIMARY KEY, AMOUNT NUMBER(19,2), TIME NUMBER(6), FLAG NUMBER(10),
  NAME VARCHAR2(8), CODE CHAR(1) DEFAULT '0', MUST VARCHAR2(4) NOT NULL DEFAULT 'x');
CREATE INDEX T_FLAG ON T (FLAG);
)SQL";

class SqliteRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = (std::filesystem::temp_directory_path() /
                 ("gtq-rules-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db"))
                    .string();
        Remove();
        ASSERT_EQ(sqlite3_open(path_.c_str(), &raw_), SQLITE_OK);
        ASSERT_EQ(Exec(SqliteDdlFromOracle(kRuleDdl) + SqliteOracleCheckTriggers(ParseOracleTables(kRuleDdl))), "");
        world_ = SqliteDb::Open(path_);
    }
    void TearDown() override {
        world_.reset();
        sqlite3_close(raw_);
        Remove();
    }
    void Remove() {
        for (const char* s : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path_ + s);
    }
    // "" on success, else the failure's text: on the plain handle, or on the world's.
    std::string Exec(const std::string& sql) {
        char* error = nullptr;
        int rc = sqlite3_exec(raw_, sql.c_str(), nullptr, nullptr, &error);
        std::string text = rc == SQLITE_OK ? "" : (error ? error : "?");
        sqlite3_free(error);
        return text;
    }
    std::string WorldExec(const std::string& sql) {
        try {
            world_->Exec(sql);
            return "";
        } catch (const DbError& e) {
            return e.what();
        }
    }
    // The first column of the first row: "<null>" for null, "<none>" without a row.
    std::string Value(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(raw_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return sqlite3_errmsg(raw_);
        std::string v = "<none>";
        if (sqlite3_step(st) == SQLITE_ROW)
            v = sqlite3_column_type(st, 0) == SQLITE_NULL ? "<null>"
                                                          : reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
        return v;
    }

    std::string path_;
    sqlite3* raw_ = nullptr;
    std::unique_ptr<SqliteDb> world_;
};

const struct {
    const char* column;
    int precision, scale;
} kRuleColumns[] = {{"AMOUNT", 19, 2}, {"K", 20, 0}, {"TIME", 6, 0}, {"FLAG", 10, 0}};

// Every number case into its column of T, on the plain handle or the world's: "" or the error text.
template <class Run>
void ForEachNumberCase(Run&& run) {
    int key = 0;
    for (const auto& col : kRuleColumns) {
        for (const auto& c : kNumbers) {
            if (c.precision != col.precision || c.scale != col.scale) continue;
            SCOPED_TRACE(std::string(col.column) + " <- '" + c.text + "'");
            const std::string column = col.column;
            const std::string k = std::to_string(++key);
            const std::string insert = column == "K"
                                           ? "INSERT INTO T (K) VALUES ('" + std::string(c.text) + "')"
                                           : "INSERT INTO T (K, " + column + ") VALUES (" + k + ", '" + c.text + "')";
            run(c, column, insert, column == "K" ? std::string(c.stored ? c.stored : "") : k);
        }
    }
}

TEST_F(SqliteRulesTest, AnyConnectionIsRefusedWhatOracleRefuses) {
    ForEachNumberCase([&](const NumberCase& c, const std::string& column, const std::string& insert,
                          const std::string&) {
        const std::string error = Exec(insert);
        // Without the world's functions the file cannot round: a value that only rounding makes too
        // large passes here (the world's own connection refuses it, below).
        if (c.error && !(std::string(c.error) == "ORA-01438" && std::string(c.text).find('.') != std::string::npos)) {
            EXPECT_EQ(error.substr(0, 9), c.error) << error;
            EXPECT_NE(error.find("T." + column), std::string::npos) << error;
        } else {
            EXPECT_EQ(error, "");
        }
        Exec("DELETE FROM T");
    });
    const struct {
        const char* insert;
        const char* error;  // prefix, "": accepted
    } texts[] = {
        {"INSERT INTO T (K, NAME) VALUES (3, '12345678')", ""},
        {"INSERT INTO T (K, NAME) VALUES (4, '123456789')", "ORA-12899: value too large for column \"T\".\"NAME\""},
        // Bytes count, as in a GBK database: four two-byte characters fit, five do not.
        {"INSERT INTO T (K, NAME) VALUES (5, CAST(x'D6D0CEC4D6D0CEC4' AS TEXT))", ""},
        {"INSERT INTO T (K, NAME) VALUES (6, CAST(x'D6D0CEC4D6D0CEC4D6D0' AS TEXT))", "ORA-12899"},
        {"INSERT INTO T (K, CODE) VALUES (7, '12')", "ORA-12899: value too large for column \"T\".\"CODE\""},
        {"INSERT INTO T (K, NAME) VALUES (8, 123456789)", "ORA-12899"},
    };
    for (const auto& c : texts) {
        const std::string error = Exec(c.insert);
        EXPECT_EQ(error.substr(0, std::strlen(c.error)), c.error) << c.insert << ": " << error;
    }
    // An update is checked the same way, and a refused statement leaves the row as it was.
    EXPECT_EQ(Exec("UPDATE T SET NAME = 'far too long' WHERE K = '3'").substr(0, 9), "ORA-12899");
    EXPECT_EQ(Exec("UPDATE T SET AMOUNT = 'Inf' WHERE K = '3'").substr(0, 9), "ORA-01722");
    EXPECT_EQ(Value("SELECT NAME || ':' || coalesce(AMOUNT, '<null>') FROM T WHERE K = '3'"), "12345678:<null>");
}

TEST_F(SqliteRulesTest, TheWorldsConnectionStoresWhatOracleStores) {
    // One rule in one place: the world's connection stores CanonicalNumber's text, or refuses with its error.
    ForEachNumberCase(
        [&](const NumberCase& c, const std::string& column, const std::string& insert, const std::string& key) {
            const std::string error = WorldExec(insert);
            if (c.error) {
                EXPECT_EQ(error.substr(0, 9), c.error) << error;
                EXPECT_NE(error.find("T." + column), std::string::npos) << error;
                return;
            }
            if (column == "K" && !c.stored) {  // a null key: SQLite lets it be, as a rowid table does
                EXPECT_EQ(error, "");
                Exec("DELETE FROM T WHERE K IS NULL");
                return;
            }
            ASSERT_EQ(error, "");
            EXPECT_EQ(Value("SELECT typeof(" + column + ") || ':' || coalesce(" + column +
                            ", '<null>') FROM T WHERE K = '" + key + "'"),
                      std::string(c.stored ? "text:" : "null:") + (c.stored ? c.stored : "<null>"));
        });
    WorldExec("DELETE FROM T");
    const struct {
        const char* write;
        const char* error;  // prefix, nullptr: done
        const char* name;   // NAME of row 1 after it ("<null>" for null)
    } texts[] = {
        {"INSERT INTO T (K, NAME) VALUES (1, '')", nullptr, "<null>"},
        {"UPDATE T SET NAME = ' ' WHERE K = 1", nullptr, " "},  // a blank is a text in Oracle
        {"UPDATE T SET NAME = '' WHERE K = 1", nullptr, "<null>"},
        {"UPDATE T SET NAME = 12345 WHERE K = 1", nullptr, "12345"},
        {"UPDATE T SET NAME = '123456789' WHERE K = 1", "ORA-12899", "12345"},
        {"INSERT INTO T (K, MUST) VALUES (2, '')", "ORA-01400", "12345"},  // '' is null: NOT NULL refuses it
        {"UPDATE T SET AMOUNT = ' 007.10' WHERE K = 1", nullptr, "12345"},
    };
    for (const auto& c : texts) {
        SCOPED_TRACE(c.write);
        const std::string error = WorldExec(c.write);
        if (c.error)
            EXPECT_EQ(error.substr(0, std::strlen(c.error)), c.error) << error;
        else
            EXPECT_EQ(error, "");
        EXPECT_EQ(Value("SELECT coalesce(NAME, '<null>') FROM T WHERE K = 1"), c.name);
    }
    EXPECT_EQ(Value("SELECT AMOUNT FROM T WHERE K = 1"), "7.1");
    EXPECT_EQ(Value("SELECT count(*) FROM T"), "1");
    // An update checks and stores every value it changes, beside values it sets to what they were.
    const struct {
        const char* update;
        const char* error;  // prefix, nullptr: done
        const char* row;    // AMOUNT:FLAG:NAME of row 1 after it
    } updates[] = {
        {"UPDATE T SET FLAG = ' 0122' WHERE K = 1", nullptr, "7.1:122:12345"},
        {"UPDATE T SET NAME = NAME, AMOUNT = '1.005' WHERE K = 1", nullptr, "1.01:122:12345"},
        {"UPDATE T SET AMOUNT = AMOUNT, FLAG = 'x' WHERE K = 1", "ORA-01722", "1.01:122:12345"},
        {"UPDATE T SET FLAG = FLAG, NAME = '123456789' WHERE K = 1", "ORA-12899", "1.01:122:12345"},
        {"UPDATE T SET AMOUNT = '1.01', FLAG = 122, NAME = '12345' WHERE K = 1", nullptr, "1.01:122:12345"},
    };
    for (const auto& c : updates) {
        SCOPED_TRACE(c.update);
        const std::string error = WorldExec(c.update);
        if (c.error)
            EXPECT_EQ(error.substr(0, std::strlen(c.error)), c.error) << error;
        else
            EXPECT_EQ(error, "");
        EXPECT_EQ(Value("SELECT AMOUNT || ':' || FLAG || ':' || NAME FROM T WHERE K = 1"), c.row);
    }
}

TEST_F(SqliteRulesTest, ComparisonsAreThoseOfNumbers) {
    ASSERT_EQ(WorldExec("INSERT INTO T (K, FLAG, AMOUNT) VALUES ('12345678901234567890', ' 0122', '100.50');"
                        "INSERT INTO T (K, FLAG) VALUES ('12345678901234567891', '-1');"
                        "INSERT INTO T (K, FLAG) VALUES (' 0000000000000000007 ', 143)"),
              "");
    // Two 20-digit keys that a double makes one stay two; an equal key in another form is refused.
    EXPECT_EQ(Value("SELECT count(DISTINCT K) FROM T"), "3");
    EXPECT_EQ(WorldExec("INSERT INTO T (K) VALUES ('012345678901234567890')").substr(0, 9), "ORA-00001");
    const struct {
        const char* where;
        const char* count;
    } cases[] = {
        {"FLAG = 122", "1"},         {"FLAG = '122'", "1"}, {"FLAG = -1", "1"},
        {"FLAG IN (122, 143)", "2"}, {"K = 7", "1"},        {"AMOUNT = 100.5", "1"},
        {"AMOUNT = 100.50", "1"},    {"FLAG = 122.0", "0"},  // SQLite compares the text of a real: not Oracle's answer
    };
    for (const auto& c : cases)
        EXPECT_EQ(Value(std::string("SELECT count(*) FROM T WHERE ") + c.where), c.count) << c.where;
    // A 20-digit number literal is a double to SQLite: never the wrong row, and the world's rewrite
    // makes it the exact text.
    EXPECT_EQ(Value("SELECT count(*) FROM T WHERE K = 12345678901234567891"), "0");
    EXPECT_EQ(Value(RewriteOracleSql("SELECT count(*) FROM T WHERE K = 12345678901234567891")), "1");
    EXPECT_EQ(Value(RewriteOracleSql("SELECT count(*) FROM T WHERE K = 0012345678901234567890")), "1");
    // '' never equals anything in Oracle.
    ASSERT_EQ(WorldExec("INSERT INTO T (K, NAME) VALUES (9, '')"), "");
    EXPECT_EQ(Value(RewriteOracleSql("SELECT count(*) FROM T WHERE NAME = '' OR NAME <> ''")), "0");
    EXPECT_EQ(Value("SELECT count(*) FROM T WHERE NAME IS NULL"), "4");
}

TEST(OracleLiteralRewriteTest, EmptyTextIsNullAndLongNumbersAreExactTexts) {
    const struct {
        const char* oracle;
        const char* sqlite;
    } cases[] = {
        {"select 1 from T where A = ''", "select 1 from T where A = NULL"},
        {"insert into T(A,B) values('', 'it''s')", "insert into T(A,B) values(NULL, 'it''s')"},
        {"select 'a' || '' || b from T", "select 'a' || '' || b from T"},  // Oracle concatenates '' as nothing
        {"select '''' from T", "select '''' from T"},
        {"select '' from T -- ''", "select NULL from T -- ''"},
        {"where K = 12345678901234567890", "where K = '12345678901234567890'"},
        {"where K in (0012345678901234567890,7)", "where K in ('12345678901234567890',7)"},
        {"where A = 1234567890123456.50", "where A = '1234567890123456.5'"},
        {"where A = 123456789012345", "where A = 123456789012345"},  // a double keeps 15 digits
        {"where T12345678901234567890 = 1", "where T12345678901234567890 = 1"},
        {"where A = :p12345678901234567890", "where A = :p12345678901234567890"},
        {"where A = '12345678901234567890'", "where A = '12345678901234567890'"},
    };
    for (const auto& c : cases) EXPECT_EQ(RewriteOracleSql(c.oracle), c.sqlite) << c.oracle;
}

// The world's column types follow the comparisons the task makes: a value it compares as a number is
// in a NUMBER column, one it compares as a text in a VARCHAR2.
TEST(TradeSchemaTypesTest, FollowTheTasksComparisons) {
    const auto tables = ParseOracleTables(OracleTradeSchemaSql());
    auto kind = [&](const std::string& table, const std::string& column) -> std::optional<OracleType> {
        for (const auto& t : tables)
            if (t.name == table)
                for (const auto& c : t.columns)
                    if (c.name == column) return c.type;
        return std::nullopt;
    };
    using K = OracleType::Kind;
    const struct {
        const char* table;
        const char* column;
        K kind;
        int precision;
    } cases[] = {
        {"TCOUNTEROPENFUNDENT", "ALLOTDATE", K::Number, 8},
        {"TCOUNTEROPENFUNDENT", "BRANCH_NO", K::Number, 10},
        {"TCOUNTEROPENFUNDENT", "ENTRUST_NO", K::Number, 20},
        {"TCOUNTEROPENFUNDENT", "BUSINESS_FLAG", K::Varchar2, 0},
        {"TCOUNTEROPENFUNDENT", "ALLOTNO", K::Varchar2, 0},
        {"TCOUNTEROPENFUNDDEAL", "ALLOTDATE", K::Number, 8},
        {"TCOUNTEROPENFUNDDEAL", "BRANCH_NO", K::Number, 10},
        {"TCOUNTEROPENFUNDDEAL", "BUSINESS_FLAG", K::Number, 10},
        {"TCOUNTEROPENFUNDDEAL", "DELIVER_NO", K::Number, 20},
        {"TCOUNTEROPENFUNDDEAL", "FUND_CODE", K::Varchar2, 0},
        {"TCOUNTERFUNDSHARE", "VC_BRANCH_NO", K::Varchar2, 0},
        {"TCOUNTERFUNDSHARE", "VC_FUND_CODE", K::Varchar2, 0},
        {"TPENDSETTLE", "L_SETTLE_DATE", K::Number, 8},
        {"TPENDSETTLE", "L_TRADE_DATE", K::Number, 8},
        {"TPENDSETTLE", "L_BUSIN_FLAG", K::Number, 10},
        {"TBUSINFLAG", "L_BUSIN_FLAG", K::Number, 10},
        {"TPENDSETTLE", "C_STATUS", K::Char, 0},
        {"TFLOW", "L_FLOW_ID", K::Number, 10},
        {"TSYSPARAMETER", "L_SERIAL_NO", K::Number, 10},
        {"TSECURITIESBRANCH", "L_SERIAL_NO", K::Number, 10},
        {"TASSET", "L_SECURITIES_BRANCH", K::Number, 10},
    };
    for (const auto& c : cases) {
        auto t = kind(c.table, c.column);
        ASSERT_TRUE(t) << c.table << "." << c.column;
        EXPECT_EQ(t->kind, c.kind) << c.table << "." << c.column;
        if (c.kind == K::Number) {
            EXPECT_EQ(t->precision, c.precision) << c.table << "." << c.column;
        }
    }
}

}  // namespace
}  // namespace gtquery::world
