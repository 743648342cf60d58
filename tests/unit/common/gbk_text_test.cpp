/*
 * Checks the SQL quoting, ASCII case mapping and search helpers on byte strings that may hold
 * two-byte GBK characters, whose bytes must pass through unchanged.
 */
#include <gtest/gtest.h>

#include "common/gbk_text.h"

using namespace gtquery;

TEST(GbkText, QuotingDoublesEveryQuote) {
    EXPECT_EQ(QuoteSql("O'Brien"), "'O''Brien'");
    // Two quotes double to four, and the enclosing pair makes six.
    EXPECT_EQ(QuoteSql("''"), "''''''");
    EXPECT_EQ(QuoteSql(""), "''");
    EXPECT_EQ(QuoteSql("'a'b'"), "'''a''b'''");
    EXPECT_EQ(DoubleQuotes("x''y'"), "x''''y''");
    EXPECT_EQ(DoubleQuotes("\xD6\xD0'"), "\xD6\xD0''");
    std::string sql = "values(";
    AppendQuotedSql(sql, "it's");
    sql += ',';
    AppendQuotedSql(sql, "");
    EXPECT_EQ(sql, "values('it''s',''");
}

TEST(GbkText, CaseMappingLeavesTrailBytesAlone) {
    // 0xB0 0x61: a lead byte followed by a trail byte that looks like 'a'.
    std::string s = "ab\xB0\x61z";
    EXPECT_EQ(UpperAscii(s), "AB\xB0\x61Z");
    EXPECT_TRUE(SameTextAscii("NewTran_INI", "NEWTRAN_ini"));
}

TEST(GbkText, TrimAndFind) {
    EXPECT_EQ(Trim(" \t x y \r\n"), "x y");
    // The position counts from 0: "select * " takes up bytes 0 to 8.
    EXPECT_EQ(FindTextAscii("select * FROM t", "from"), 9u);
    EXPECT_EQ(ReplaceAll("1,234,5", ",", ""), "12345");
}
