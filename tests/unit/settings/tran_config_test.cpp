/*
 * Checks the settings store of a single task from two sides: by the rows it leaves in a SQLite
 * file and by the SQL text its failures carry. SettingsDb plants and reads rows over its own
 * connection, while TTranConfig works on the same file through the connection string. The
 * statement tests provoke a failure, with a missing table or a trigger, and compare what follows
 * [SQL]. Reads and updates ignore the letter case of section and key, whereas deletions compare
 * them exactly.
 */
#include "task/settings/tran_config.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/failure.h"
#include "unit/settings/settings_db.h"

namespace gtquery {
namespace {

using testing::ConfigRow;
using testing::SettingsDb;
using List = std::vector<std::string>;

TEST(TranConfigConstruct, TaskNumberMustBePositive) {
    for (int bad : {0, -1}) {
        try {
            // The database path does not exist either, yet the message must be the one about the
            // task number.
            TTranConfig store(bad, "DRIVER=SQLite3;Database=/nonexistent/x.db");
            FAIL() << "task number " << bad << " accepted";
        } catch (const Failure& f) {
            EXPECT_STREQ(f.what(), "任务编号必须大于零");
        }
    }
}

class TranConfigTest : public ::testing::Test {
protected:
    // Must stay ahead of store, whose initialiser asks it for the connection string; members are
    // initialised in the order they are declared.
    SettingsDb db;
    TTranConfig store{7, db.ConnectionString()};
};

TEST_F(TranConfigTest, ReadStringMatchesAnyLetterCaseButOnlyThisTaskTypeAndClass) {
    // Each of these three rows has the right section and key but is wrong in one respect, the
    // task, the type or the class. Getting the default of 600 shows that all three conditions are
    // applied.
    db.Insert("8", "QUERYTIME", "OPENFUNDGTQUERYTIME", "'other task'");
    db.Insert("7", "QUERYTIME", "OPENFUNDGTQUERYTIME", "'type 3'", "3");
    db.Insert("7", "QUERYTIME", "OPENFUNDGTQUERYTIME", "'other class'", "4", "OldTran_INI");
    EXPECT_EQ(store.ReadString("QueryTime", "openfundgtQueryTime", "600"), "600");
    db.Insert("7", "QUERYTIME", "OPENFUNDGTQUERYTIME", "'30'");
    EXPECT_EQ(store.ReadString("QueryTime", "openfundgtQueryTime", "600"), "30");
    EXPECT_EQ(store.ReadString("querytime", "OpenFundGtQueryTime", "600"), "30");
    // A second store on the same file sees the row that was hidden from task 7.
    TTranConfig task8(8, db.ConnectionString());
    EXPECT_EQ(task8.ReadString("QueryTime", "openfundgtQueryTime", "600"), "other task");
}

TEST_F(TranConfigTest, NoRowAnswersTheDefaultAndWritesNothing) {
    EXPECT_EQ(store.ReadString("GTOutSettle", "openfundgtoutsettle", "1"), "1");
    EXPECT_TRUE(db.Rows().empty());
}

TEST_F(TranConfigTest, NullValueReadsAsEmptyTextNotTheDefault) {
    db.Insert("7", "GTOutSettle", "openfundgtoutsettle", "NULL");
    // The default stands in for a missing row only; a row that exists answers, even when its value
    // is NULL.
    EXPECT_EQ(store.ReadString("GTOutSettle", "openfundgtoutsettle", "1"), "");
}

TEST_F(TranConfigTest, WriteInsertsOneRowInTheCallersLetterCaseThenUpdatesIt) {
    store.WriteString("QueryTime", "openfundgtQueryTime", "120");
    // The caller gives section, key and value, and the store fills in the other columns itself,
    // with the task number as the text 7.
    EXPECT_EQ(db.Rows(),
              (std::vector<ConfigRow>{{"-99", "4", "7", "NewTran_INI", "QueryTime", "openfundgtQueryTime", "120"}}));
    // The names match apart from letter case, so this updates the existing row, which keeps the
    // spelling of the first write.
    store.WriteString("QUERYTIME", "OPENFUNDGTQUERYTIME", "240");
    ASSERT_EQ(db.Rows().size(), 1u);
    EXPECT_EQ(db.Rows()[0].value, "240");
    EXPECT_EQ(db.Rows()[0].section, "QueryTime");
}

TEST_F(TranConfigTest, ValuesWithQuotesAndGbkTextRoundTrip) {
    for (const std::string& v :
         {std::string("it's"), std::string("''"), std::string("a'; DROP TABLE TSYSCONFIGURE; --"),
          std::string("\xD6\xD0\xCE\xC4'\xB2\xE2\xCA\xD4")}) {
        // The key is the same each time, so the first value goes through the INSERT and the later
        // ones through the UPDATE, and quotes are tested in both. The third value must come back
        // as plain text with the table still there.
        store.WriteString("S", "K", v);
        EXPECT_EQ(store.ReadString("S", "K", "def"), v);
    }
    EXPECT_EQ(db.Rows().size(), 1u);
}

TEST_F(TranConfigTest, WriteUpdatesEveryRowOfAKeyPresentTwice) {
    db.Insert("7", "QueryTime", "openfundgtQueryTime", "'1'");
    db.Insert("7", "QUERYTIME", "OPENFUNDGTQUERYTIME", "'2'");
    db.Insert("8", "QueryTime", "openfundgtQueryTime", "'other'");
    // Both rows of task 7 match once letter case is ignored. Updating the two together means a
    // later read gives 99 whichever row it takes.
    store.WriteString("queryTime", "OpenfundgtQueryTime", "99");
    auto rows = db.Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].value, "99");
    EXPECT_EQ(rows[1].value, "99");
    EXPECT_EQ(rows[2].value, "other");
}

TEST_F(TranConfigTest, EraseSectionAndDeleteKeyCompareExactly) {
    db.Insert("7", "QueryTime", "openfundgtQueryTime", "'1'");
    db.Insert("7", "QueryTime", "other", "'2'");
    db.Insert("8", "QueryTime", "openfundgtQueryTime", "'3'");
    // Neither this call nor the next finds its name in this exact spelling, so all three rows
    // stay.
    store.EraseSection("querytime");
    store.DeleteKey("QueryTime", "OPENFUNDGTQUERYTIME");
    EXPECT_EQ(db.Rows().size(), 3u);
    store.DeleteKey("QueryTime", "openfundgtQueryTime");
    EXPECT_EQ(db.Rows().size(), 2u);
    // Removes the remaining key of the section for task 7 but leaves the section of the same name
    // under task 8.
    store.EraseSection("QueryTime");
    auto rows = db.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].task, "8");
}

TEST_F(TranConfigTest, ListsInDatabaseOrderWithDuplicatesKept) {
    db.Insert("7", "QueryTime", "a", "'1'");
    db.Insert("7", "QUERYTIME", "b", "NULL");
    db.Insert("7", "GTOutSettle", "c", "'x=y'");
    db.Insert("8", "QueryTime", "z", "'9'");
    // The old entry shows that a listing replaces the contents of the list instead of adding to
    // them.
    List list{"stale"};
    store.ReadSection("querytime", list);
    EXPECT_EQ(list, (List{"a", "b"}));
    store.ReadSectionValues("QueryTime", list);
    // A NULL value is listed as an empty text after the equals sign.
    EXPECT_EQ(list, (List{"a=1", "b="}));
    store.ReadSections(list);
    // The names come back once for each row and unfolded, so QueryTime and QUERYTIME both appear
    // although reads treat them as one section.
    EXPECT_EQ(list, (List{"QueryTime", "QUERYTIME", "GTOutSettle"}));
    store.ReadSection("missing", list);
    EXPECT_TRUE(list.empty());
}

TEST_F(TranConfigTest, TypedReadsAndWritesGoThroughTheTexts) {
    store.WriteInteger("S", "I", -12);
    store.WriteBool("S", "B", true);
    store.WriteString("S", "H", "0x1F");
    store.WriteString("S", "N", "abc");
    EXPECT_EQ(store.ReadString("S", "I", ""), "-12");
    EXPECT_EQ(store.ReadInteger("S", "I", 0), -12);
    // Hexadecimal text is understood: 0x1F is 16 + 15 = 31. Text that is no number, such as abc,
    // gives the caller's default.
    EXPECT_EQ(store.ReadInteger("S", "H", 0), 31);
    EXPECT_EQ(store.ReadInteger("S", "N", 5), 5);
    // True is stored as 1 here, unlike SaveGTQueryConfig, which writes -1 for a ticked box.
    EXPECT_EQ(store.ReadString("S", "B", ""), "1");
    EXPECT_TRUE(store.ReadBool("S", "B", false));
    EXPECT_FALSE(store.ReadBool("S", "missing", false));
    store.UpdateFile();
}

// Each operation's statement, as it reaches the database, read back from the failure it causes on a
// file without the table.
TEST(TranConfigStatements, FailuresCarryTheExactStatementAndTheStoreStaysUsable) {
    SettingsDb db(false);
    TTranConfig store(7, db.ConnectionString());
    List list;
    // Starts with the quote that closes the value before it, so the expected texts joined to it
    // end inside an open literal.
    const std::string tail = "' AND VC_TAB_CAPTION = '7' AND C_TYPE = '4'";
    struct Case {
        std::function<void()> op;
        std::string sql;
    };
    // The operations only run when the loop calls them. Section and key are expected in upper case
    // next to UPPER(...) and unchanged in the two DELETE statements. WriteString shows its UPDATE
    // because that is tried first; the INSERT has its own test below.
    const Case cases[] = {
        {[&] { store.ReadString("QueryTime", "openfundgtQueryTime", "600"); },
         "SELECT VC_VALUE FROM TSYSCONFIGURE WHERE VC_CLASS_NAME = 'NewTran_INI' AND UPPER(VC_GROUP_CAPTION) = "
         "'QUERYTIME' AND UPPER(VC_VALUE_NAME) = 'OPENFUNDGTQUERYTIME" +
             tail},
        {[&] { store.WriteString("QueryTime", "openfundgtQueryTime", "it's"); },
         "UPDATE TSYSCONFIGURE SET VC_VALUE = 'it''s' WHERE VC_CLASS_NAME = 'NewTran_INI' AND "
         "UPPER(VC_GROUP_CAPTION) = 'QUERYTIME' AND UPPER(VC_VALUE_NAME) = 'OPENFUNDGTQUERYTIME" +
             tail},
        {[&] { store.ReadSection("QueryTime", list); },
         "SELECT VC_VALUE_NAME FROM TSYSCONFIGURE WHERE VC_CLASS_NAME = 'NewTran_INI' AND UPPER(VC_GROUP_CAPTION) = "
         "'QUERYTIME" +
             tail},
        {[&] { store.ReadSections(list); },
         "SELECT VC_GROUP_CAPTION FROM TSYSCONFIGURE WHERE VC_CLASS_NAME = 'NewTran_INI' AND VC_TAB_CAPTION = '7' "
         "AND C_TYPE = '4'"},
        {[&] { store.ReadSectionValues("QueryTime", list); },
         "SELECT VC_VALUE_NAME, VC_VALUE FROM TSYSCONFIGURE WHERE VC_CLASS_NAME = 'NewTran_INI' AND "
         "UPPER(VC_GROUP_CAPTION) = 'QUERYTIME" +
             tail},
        {[&] { store.EraseSection("QueryTime"); },
         "DELETE FROM TSYSCONFIGURE WHERE VC_CLASS_NAME = 'NewTran_INI' AND VC_GROUP_CAPTION = 'QueryTime" + tail},
        {[&] { store.DeleteKey("QueryTime", "openfundgtQueryTime"); },
         "DELETE FROM TSYSCONFIGURE WHERE VC_CLASS_NAME = 'NewTran_INI' AND VC_GROUP_CAPTION = 'QueryTime' AND "
         "VC_VALUE_NAME = 'openfundgtQueryTime" +
             tail},
    };
    for (const auto& c : cases) {
        try {
            c.op();
            ADD_FAILURE() << "succeeded without the table: " << c.sql;
        } catch (const Failure& f) {
            const std::string m = f.what();
            EXPECT_EQ(m.rfind("[Error]", 0), 0u) << m;
            const std::string want = "[SQL]" + c.sql;
            // Guards the subtraction below: with a message shorter than the expected text, the
            // unsigned difference would wrap and substr would throw. The statement must be the
            // very end of the message, after the database's own error text.
            ASSERT_GE(m.size(), want.size()) << m;
            EXPECT_EQ(m.substr(m.size() - want.size()), want);
            EXPECT_NE(m.find("TSYSCONFIGURE"), std::string::npos);
        }
    }
    // The same store object, after seven failed statements, must work as soon as the table exists.
    db.CreateTable();
    store.WriteString("QueryTime", "openfundgtQueryTime", "300");
    EXPECT_EQ(store.ReadString("QueryTime", "openfundgtQueryTime", "600"), "300");
}

TEST(TranConfigStatements, InsertStatementKeepsTheCallersNames) {
    SettingsDb db;
    // The trigger refuses inserts only. The UPDATE that comes first finds no row and passes, so
    // the failure carries the INSERT.
    db.Execute("CREATE TRIGGER no_insert BEFORE INSERT ON TSYSCONFIGURE BEGIN SELECT RAISE(ABORT, 'refused'); END");
    TTranConfig store(12, db.ConnectionString());
    try {
        store.WriteString("GTOutSettle", "openfundgtoutsettle", "-1");
        FAIL() << "insert went through the trigger";
    } catch (const Failure& f) {
        const std::string m = f.what();
        const std::string want =
            "[SQL]INSERT INTO TSYSCONFIGURE(L_OPERATOR_NO, C_TYPE, VC_TAB_CAPTION, VC_CLASS_NAME, VC_GROUP_CAPTION, "
            "VC_VALUE_NAME, VC_VALUE) VALUES(-99, '4', '12', 'NewTran_INI', 'GTOutSettle', 'openfundgtoutsettle', '-1')";
        EXPECT_NE(m.find("refused"), std::string::npos) << m;
        ASSERT_GE(m.size(), want.size()) << m;
        EXPECT_EQ(m.substr(m.size() - want.size()), want);
    }
    EXPECT_TRUE(db.Rows().empty());
}

TEST(TranConfigConnection, EmptyConnectionStringFailsEachStatementWithItsText) {
    // Built outside the try block, as construction must succeed; the failure comes with the first
    // statement and carries its text.
    TTranConfig store(3, "");
    try {
        store.ReadString("QueryTime", "openfundgtQueryTime", "600");
        FAIL() << "read without a connection string";
    } catch (const Failure& f) {
        const std::string m = f.what();
        EXPECT_EQ(m.rfind("[Error]", 0), 0u);
        EXPECT_NE(m.find("[SQL]SELECT VC_VALUE FROM TSYSCONFIGURE"), std::string::npos) << m;
    }
}

}  // namespace
}  // namespace gtquery
