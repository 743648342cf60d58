#include "gateway/record_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/convert.h"
#include "common/failure.h"
#include "fixtures/test_application.h"
#include "gateway/gateway_server_package.h"
#include "gateway/xml_data_packet.h"
#include "platform/os/os.h"

namespace gtquery {
namespace {
// The packets are written as the wire has them, one field per literal.
// clang-format off

using Rows = std::vector<std::vector<std::optional<std::string>>>;

std::string Packet(const std::vector<TGatewayColumn>& cols, const Rows& rows) {
    return BuildDelimitedDataPacket(cols, rows);
}

// Preamble with a 0x01 in its first bytes, the first 0x08, one filler byte.
const std::string kHead = std::string("\x01") + "PRE" + "\x08" + "F";

// Reads through the typed conversion, so it returns the display form and not the raw text. The
// last argument is the field name that a conversion failure reports.
std::string Text(TKxDBList& s, int row, int col) {
    return s.ColumnValue(row, col, s.Columns()[static_cast<size_t>(col)].DataType, "F").AsString();
}

TEST(RecordStore, WorkedExampleDateTimeRow) {
    // The row length 18 is the 17 characters of the date text plus its 0x01; the closing 0x08 is
    // not counted.
    std::string reply = kHead + "SYSDATE\x02" "dateTime\x02" "0\x02" "0\x02" "0\x02\x01" "\x08" "18\x01" "20240105 10:11:12\x01\x08";
    TKxDBList s;
    ASSERT_EQ(s.LoadRows(reply.data(), reply.size()), 1);
    EXPECT_EQ(s.Format(), kFormatDelimited);
    ASSERT_EQ(s.Columns().Count(), 1u);
    EXPECT_EQ(s.Columns()[0].Name, "SYSDATE");
    EXPECT_EQ(s.Columns()[0].DataType, ftDateTime);
    Variant v = s.ColumnValue(0, 0, ftDateTime, "SYSDATE");
    EXPECT_DOUBLE_EQ(v.AsDateTime(), EncodeDate(2024, 1, 5) + EncodeTime(10, 11, 12));
}

TEST(RecordStore, ColumnsWithoutRowsAndNavigationAtTheEnd) {
    std::string reply = Packet({{"A", "string", 10, true}, {"B", "i4", 0, false}}, {});
    TKxDBList s;
    EXPECT_EQ(s.LoadRows(reply.data(), reply.size()), 0);
    EXPECT_EQ(s.Columns().Count(), 2u);
    EXPECT_EQ(s.Columns()[0].Width, 10);
    EXPECT_TRUE(s.Columns()[0].Required);
    EXPECT_EQ(s.Columns()[1].DataType, ftInteger);
    // Without rows neither direction finds a record, and the record number is 0; with rows it
    // would be 1 even before the first one.
    s.First();
    EXPECT_FALSE(s.Next());
    EXPECT_FALSE(s.Prior());
    EXPECT_EQ(s.RecordNumber(), 0);
}

TEST(RecordStore, ColumnTextsMissingColumnAndNulls) {
    std::string defs = kHead + "A\x02s\x02" "5\x02\x01" "B\x02s\x02" "5\x02\x01\x08";
    // Length 5 is "ab" and "c" with their two 0x01. Length 3 holds one text, so column B is
    // missing from that row. Length 2 is two empty texts.
    std::string reply = defs + "5\x01" "ab\x01" "c\x01\x08" + "3\x01" "ab\x01\x08" + "2\x01\x01\x01\x08";
    TKxDBList s;
    ASSERT_EQ(s.LoadRows(reply.data(), reply.size()), 3);
    EXPECT_EQ(Text(s, 0, 0), "ab");
    EXPECT_EQ(Text(s, 0, 1), "c");
    EXPECT_EQ(Text(s, 1, 0), "ab");
    EXPECT_TRUE(s.ColumnValue(1, 1, ftString, "B").IsNull());   // only the first column's text
    EXPECT_TRUE(s.ColumnValue(2, 0, ftString, "A").IsNull());   // empty text reads as null
    // An empty text is null for a number too and is not run through the integer conversion, which
    // would fail.
    EXPECT_TRUE(s.ColumnValue(2, 1, ftInteger, "B").IsNull());
}

TEST(RecordStore, TypedValuesAndTheirTextForms) {
    // Floats print with 15 significant digits, a date without a time prints no time, and an
    // unreadable date becomes day zero, 1899-12-30, where a bad integer would throw.
    struct Case {
        const char* type;
        const char* text;
        const char* asString;
    } cases[] = {
        {"r8", "123456789.123456789", "123456789.123457"},
        {"r8", "-0.5", "-0.5"},
        {"i4", "-42", "-42"},
        {"dateTime", "20240105", "2024-01-05"},
        {"dateTime", "20240105 10:11:12", "2024-01-05 10:11:12"},
        {"dateTime", "abc", "1899-12-30"},
        {"varchar2", "\xD6\xD0\xCE\xC4 x", "\xD6\xD0\xCE\xC4 x"},
    };
    for (const Case& c : cases) {
        std::string reply = Packet({{"V", c.type, 20, false}}, {{std::string(c.text)}});
        TKxDBList s;
        ASSERT_EQ(s.LoadRows(reply.data(), reply.size()), 1);
        EXPECT_EQ(Text(s, 0, 0), c.asString) << c.type << " " << c.text;
    }
    EXPECT_DOUBLE_EQ(TKxDBList::NormalizeDateText("20240105"), EncodeDate(2024, 1, 5));
    EXPECT_DOUBLE_EQ(TKxDBList::NormalizeDateText("20240105 23:59:59"), EncodeDate(2024, 1, 5) + EncodeTime(23, 59, 59));
    // One part out of range, hour 24 here or month 13 below, zeroes the whole value; the good date
    // part is not kept.
    EXPECT_DOUBLE_EQ(TKxDBList::NormalizeDateText("20240105 24:00:00"), 0.0);
    EXPECT_DOUBLE_EQ(TKxDBList::NormalizeDateText("20241305"), 0.0);
    EXPECT_EQ(TKxDBList::ConvertColumnText("1", ftBoolean), Variant(true));
    // Larger than 32 bits can hold, so a conversion through a plain integer would show.
    EXPECT_EQ(TKxDBList::ConvertColumnText("12345678901", ftLargeint), Variant(int64_t(12345678901)));
    // This type is rounded to four decimals.
    EXPECT_EQ(TKxDBList::ConvertColumnText("1.23456", ftBCD), Variant(1.2346));
    EXPECT_TRUE(TKxDBList::ConvertColumnText("x", ftBlob).IsNull());
}

TEST(RecordStore, ConversionFailureNamesFieldColumnAndText) {
    std::string reply = Packet({{"A", "s", 5, false}, {"N", "i4", 0, false}}, {{std::string("a"), std::string("12x")}});
    TKxDBList s;
    s.LoadRows(reply.data(), reply.size());
    try {
        s.ColumnValue(0, 1, ftInteger, "N");
        FAIL();
    } catch (const Failure& f) {
        std::string m = f.message();
        // rfind with position 0 tests for a prefix. The message gives the field name, the
        // zero-based column index, the offending text and, after the bar, the data from that text
        // on with its delimiters.
        EXPECT_EQ(m.rfind("VarToBuffer Error FieldName:N[1]12x|12x\x01\x08", 0), 0u) << m;
        EXPECT_NE(m.find("'12x' is not a valid integer value"), std::string::npos) << m;
    }
}

TEST(RecordStore, DuplicateNamesGetTheSmallestFreeSuffix) {
    // Differ in case alone, which counts as equal. Each column keeps its own spelling, and the
    // third gets _2 because _1 is already taken.
    std::vector<TGatewayColumn> cols = {{"ID", "s", 1, false}, {"id", "s", 1, false}, {"Id", "s", 1, false}};
    std::string reply = Packet(cols, {});
    TKxDBList s;
    s.LoadRows(reply.data(), reply.size());
    ASSERT_EQ(s.Columns().Count(), 3u);
    EXPECT_EQ(s.Columns()[0].Name, "ID");
    EXPECT_EQ(s.Columns()[1].Name, "id_1");
    EXPECT_EQ(s.Columns()[2].Name, "Id_2");
    // The stored length has to follow the renamed text: "Id_2" has 4 characters, not 2.
    EXPECT_EQ(s.Columns()[2].NameLength, 4);

    // Enough equal names to reach two-digit suffixes, where X_1 is also the beginning of X_10 and
    // X_11; the lookup must compare whole names.
    std::vector<TGatewayColumn> twelve(12, {"X", "s", 2, false});
    std::vector<std::optional<std::string>> row;
    for (int i = 0; i < 12; ++i) row.push_back(std::to_string(i));
    reply = Packet(twelve, {row});
    s.LoadRows(reply.data(), reply.size());
    for (int i = 0; i < 12; ++i) {
        std::string name = i == 0 ? "X" : "X_" + std::to_string(i);
        int idx = s.Columns().IndexOf(name);
        ASSERT_EQ(idx, i) << name;
        EXPECT_EQ(Text(s, 0, idx), std::to_string(i));
    }
}

TEST(RecordStore, DefinitionTokensDefaultsAndIgnoredTail) {
    // Empty tokens keep defaults; text after the last 0x02 is ignored; a definition without 0x02 makes
    // no column; required as a word.
    std::string reply = kHead + "A\x02\x02\x02\x02TRUE\x02tail\x01" "nothing\x01" "B\x02i4\x02" "9\x02" "7\x02" "0\x02\x01\x08";
    TKxDBList s;
    s.LoadRows(reply.data(), reply.size());
    ASSERT_EQ(s.Columns().Count(), 2u);
    EXPECT_EQ(s.Columns()[0].Name, "A");
    EXPECT_EQ(s.Columns()[0].DataType, ftString);
    EXPECT_EQ(s.Columns()[0].Width, 0);
    // The fifth token is the required flag; the three empty tokens before it still count as
    // positions.
    EXPECT_TRUE(s.Columns()[0].Required);
    EXPECT_EQ(s.Columns()[1].Width, 0);    // non-text: width ignored
    // The fourth token, 7, is dropped for this non-text column just as the width 9 is.
    EXPECT_EQ(s.Columns()[1].Token4, 0);
    EXPECT_FALSE(s.Columns()[1].Required);
}

TEST(RecordStore, OversizedDefinitionsAreRefused) {
    // The second field is a piece the message must contain: the limit that was exceeded, or the
    // column name when the width is missing. Each oversized text is one character over its limit.
    struct Case {
        std::string def;
        const char* expect;
    } cases[] = {
        {std::string(501, 'a'), "500"},
        {std::string(201, 'N') + "\x02s\x02" "1\x02", "200"},
        {std::string("N\x02") + std::string(11, 't') + "\x02" "1\x02", "10"},
        {std::string("N\x02r8\x02\x02"), "N"},   // a non-text column without its width token
    };
    for (const Case& c : cases) {
        std::string reply = kHead + c.def + "\x01\x08" + "1\x01\x01\x08";
        TKxDBList s;
        try {
            s.LoadRows(reply.data(), reply.size());
            FAIL() << c.def.size();
        } catch (const Failure& f) {
            EXPECT_NE(f.message().find(c.expect), std::string::npos) << f.message();
        }
    }
    // Exactly at the limits is fine.
    std::string ok = kHead + std::string(200, 'N') + "\x02" + std::string(10, 't') + "\x02" "1\x02\x01\x08";
    TKxDBList s;
    EXPECT_NO_THROW(s.LoadRows(ok.data(), ok.size()));
    EXPECT_EQ(s.Columns()[0].Name.size(), 200u);
}

TEST(RecordStore, LostDataIsDumpedAndReported) {
    testing::HostHome home;
    std::string reply = Packet({{"A", "s", 5, false}}, {{std::string("ab")}, {std::string("cd")}});
    std::string broken = reply + "99\x01" "ab\x01\x08";
    TKxDBList s;
    try {
        s.LoadRows(broken.data(), broken.size());
        FAIL();
    } catch (const Failure& f) {
        // The failing third row counts: its length was read before it was found too long.
        EXPECT_EQ(f.message(), "数据解析时有异常：[当前行3]异常信息:传回的数据存在丢失现象！");
    }
    // On Windows first the fixed file at the root of drive C, then the log folder; elsewhere the log
    // folder only.
    const std::string logs = home.Folder() + "Logs" + os::kPathDelim + "theErrorData.txt";
#ifdef _WIN32
    const auto paths = ErrorDumpPaths();
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], "c:\\theErrorData.txt");
    std::string dump = os::ReadFile("c:\\theErrorData.txt").value_or("") == broken ? "c:\\theErrorData.txt" : logs;
#else
    EXPECT_EQ(ErrorDumpPaths(), std::vector<std::string>{logs});
    std::string dump = logs;
#endif
    EXPECT_EQ(os::ReadFile(dump).value_or(""), broken);
#ifndef _WIN32
    // Owner-only on POSIX; Windows keeps no such mode bits (its files take the folder's access list).
    struct stat st {};
    ASSERT_EQ(stat(dump.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
    // The rows recorded before the failure stay until the next clear.
    EXPECT_EQ(s.RowCount(), 2);

    // A row length that is not a number is a failure of the walk as well.
    std::string bad = reply + "x\x01" "a\x01\x08";
    EXPECT_THROW(s.LoadRows(bad.data(), bad.size()), Failure);
    // A row whose texts end one byte past the reply is lost data too.
    std::string shortRow = Packet({{"A", "s", 5, false}}, {}) + "4\x01" "abc";
    EXPECT_THROW(s.LoadRows(shortRow.data(), shortRow.size()), Failure);
}

TEST(RecordStore, GetDataPosAndRowAccess) {
    const char data[] = "ab\x01" "cd\x08\x01";
    // The result is the position just past the delimiter: the 0x01 is at index 2, so 3 comes back.
    // That leaves 0 free to mean not found.
    EXPECT_EQ(TKxDBList::GetDataPos('\x01', data, 0), 3u);
    EXPECT_EQ(TKxDBList::GetDataPos('\x01', data, 3), 0u);   // stops at 0x08
    // Asking for 0x08 itself throws, although the data contains one.
    EXPECT_THROW(TKxDBList::GetDataPos('\x08', data, 0), Failure);
    TKxDBList s;
    std::string reply = Packet({{"A", "s", 5, false}}, {{std::string("x")}});
    s.LoadRows(reply.data(), reply.size());
    // Row ids start at 1, while row indexes start at 0.
    EXPECT_EQ(s.GetRowData(0).RowId, 1u);
    try {
        s.GetRowData(1);
        FAIL();
    } catch (const Failure& f) {
        EXPECT_EQ(f.message(), "GetRowData出错！无对应行1");
    }
}

TEST(RecordStore, NavigationRecordNumbersAndBookmarks) {
    std::string reply = Packet({{"A", "s", 5, false}}, {{std::string("r1")}, {std::string("r2")}, {std::string("r3")}});
    TKxDBList s;
    s.LoadRows(reply.data(), reply.size());
    EXPECT_EQ(s.RecordNumber(), 1);   // before the first row, with rows
    // First stands before the first row, so three rows take three calls of Next and the fourth
    // returns false.
    s.First();
    ASSERT_TRUE(s.Next());
    ASSERT_TRUE(s.Next());
    ASSERT_TRUE(s.Next());
    EXPECT_FALSE(s.Next());
    EXPECT_EQ(s.RecordNumber(), 3);
    TKxBookmark b = s.Bookmark();
    EXPECT_EQ(b.RecordNumber(), 3);
    EXPECT_EQ(b.RowId(), 3u);
    // Record number and row id are both 3 and fit in one byte each, at offsets 0 and 10; the other
    // 18 bytes of the bookmark must be zero.
    for (int i = 0; i < 20; ++i) {
        if (i != 0 && i != 10) {
            EXPECT_EQ(b.Bytes[i], 0) << i;
        }
    }
    // Last stands behind the last row, so it takes one Prior to reach index 2.
    s.Last();
    ASSERT_TRUE(s.Prior());
    EXPECT_EQ(s.CurrentIndex(), 2);
    // Record numbers count from 1, so this selects index 0.
    s.SetRecordNumber(1);
    EXPECT_EQ(Text(s, s.CurrentIndex(), 0), "r1");
    s.GotoBookmark(b);
    EXPECT_EQ(s.CurrentIndex(), 2);
    // After a row before it is removed, the bookmark is found by its row id.
    s.DeleteRow(0);
    s.GotoBookmark(b);
    // The bookmarked row, id 3, has moved from index 2 to 1; its stored record number alone would
    // no longer lead to it.
    EXPECT_EQ(s.CurrentIndex(), 1);
    s.DeleteRow(1);
    // With the row itself gone the bookmark fails and does not settle on a neighbour.
    EXPECT_THROW(s.GotoBookmark(b), Failure);
}

TEST(RecordStore, EditedRowsShiftLaterColumns) {
    std::string reply = Packet({{"A", "s", 9, false}, {"B", "s", 9, false}, {"C", "s", 9, false}},
                               {{std::string("a"), std::string("bb"), std::string("c")}});
    TKxDBList s;
    s.LoadRows(reply.data(), reply.size());
    // The middle text grows from 2 to 11 characters, so the start of column C moves; it must still
    // read "c".
    s.SetColumnText(0, 1, "longer text");
    EXPECT_EQ(Text(s, 0, 0), "a");
    EXPECT_EQ(Text(s, 0, 1), "longer text");
    EXPECT_EQ(Text(s, 0, 2), "c");
    s.SetColumnText(0, 0, "");
    EXPECT_TRUE(s.ColumnValue(0, 0, ftString, "A").IsNull());
    EXPECT_EQ(s.GetRowData(0).ChangeStatus, kRowChanged);
    // An edited row has its own buffer, and these short texts leave it at 1024 bytes.
    EXPECT_EQ(s.GetRowData(0).Capacity, 1024u);
    int at = s.InsertEmptyRow(0);
    EXPECT_EQ(at, 0);
    EXPECT_EQ(s.GetRowData(0).ChangeStatus, kRowInserted);
    // The new row takes the next unused id, 2, although it stands first; ids do not follow
    // position.
    EXPECT_EQ(s.GetRowData(0).RowId, 2u);
    s.SetColumnText(0, 2, "new");
    EXPECT_EQ(Text(s, 0, 2), "new");
    EXPECT_TRUE(s.ColumnValue(0, 0, ftString, "A").IsNull());
    // A 0x01 inside a value would split it into two columns, so it is refused, as is a row index
    // that does not exist.
    EXPECT_THROW(s.SetColumnText(0, 0, std::string("a\x01" "b")), Failure);
    EXPECT_THROW(s.SetColumnText(5, 0, "x"), Failure);
}

TEST(RecordStore, RowRecordsFollowTheirRowsThroughEditsInsertsDeletesAndReloads) {
    std::string reply = Packet({{"A", "s", 9, false}, {"B", "s", 9, false}},
                               {{std::string("a1"), std::string("b1")},
                                {std::string("a2"), std::string("b2")},
                                {std::string("a3"), std::string("b3")},
                                {std::string("a4"), std::string("b4")}});
    TKxDBList s;
    ASSERT_EQ(s.LoadRows(reply.data(), reply.size()), 4);
    // A row handed out as loaded reads from the reply and stays valid while other rows get records.
    TRowDataInfo& second = s.GetRowData(1);
    EXPECT_FALSE(second.Edited);
    EXPECT_EQ(second.RowId, 2u);
    // Position is an offset into the store's copy of the reply. The row length is 6: two texts of
    // 2 characters, each with its 0x01.
    EXPECT_EQ(std::string(s.ReplyCopy() + second.Position, static_cast<size_t>(second.RowLength)),
              std::string("a2\x01" "b2\x01"));
    s.SetColumnText(2, 0, "changed");
    s.SetColumnText(3, 1, "x");
    s.InsertEmptyRow(0);
    s.SetColumnText(0, 1, "new");
    // The insert at the top shifted this row from index 1 to 2, yet it is still the same object.
    EXPECT_EQ(&s.GetRowData(2), &second);
    TColumnText t = s.GetColumnText(second, 1);
    EXPECT_EQ(std::string(t.Data, t.Length), "b2");
    // Every row reads its own texts, whichever way it is reached.
    const char* want[5][2] = {{nullptr, "new"}, {"a1", "b1"}, {"a2", "b2"}, {"changed", "b3"}, {"a4", "x"}};
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 2; ++c) {
            std::optional<std::string> text = s.ColumnTextAt(r, c);
            // The raw text and the typed value are two separate ways to reach a column, and they
            // must agree, also about null.
            if (want[r][c]) {
                EXPECT_EQ(Text(s, r, c), want[r][c]) << r << "," << c;
                EXPECT_EQ(text.value_or("(none)"), want[r][c]) << r << "," << c;
            } else {
                EXPECT_TRUE(s.ColumnValue(r, c, ftString, "A").IsNull());
                EXPECT_FALSE(text);
            }
        }
    // Deleting an edited row takes its record: the rows after it move up with their own texts.
    s.DeleteRow(3);
    ASSERT_EQ(s.RowCount(), 4);
    EXPECT_EQ(Text(s, 3, 0), "a4");
    EXPECT_EQ(Text(s, 3, 1), "x");
    EXPECT_EQ(s.FindRowById(3, 3), nullptr);
    // Four loaded rows make the inserted one id 5. It stands at index 0, so it is found by its id
    // although the second argument does not match its place.
    TRowDataInfo* inserted = s.FindRowById(5, 2);
    ASSERT_NE(inserted, nullptr);
    EXPECT_EQ(inserted->ChangeStatus, kRowInserted);
    ASSERT_NE(s.FindRowById(1, 1), nullptr);
    EXPECT_EQ(s.FindRowById(1, 1)->ChangeStatus, kRowAsLoaded);
    // A new load starts with no records: row ids begin again at 1 and every row reads the new reply,
    // also the rows whose ids had edited records before.
    Rows more;
    for (int r = 1; r <= 5; ++r) more.push_back({"p" + std::to_string(r), "q" + std::to_string(r)});
    std::string other = Packet({{"A", "s", 9, false}, {"B", "s", 9, false}}, more);
    ASSERT_EQ(s.LoadRows(other.data(), other.size()), 5);
    for (int r = 0; r < 5; ++r) {
        TRowDataInfo& row = s.GetRowData(r);
        EXPECT_FALSE(row.Edited) << r;
        EXPECT_EQ(row.ChangeStatus, kRowAsLoaded) << r;
        // Ids 3 and 4 were edited and 5 was inserted before the reload, so a leftover record would
        // show in these rows.
        EXPECT_EQ(row.RowId, static_cast<uint32_t>(r + 1));
        EXPECT_EQ(Text(s, r, 0), "p" + std::to_string(r + 1));
        EXPECT_EQ(Text(s, r, 1), "q" + std::to_string(r + 1));
    }
}

TEST(RecordStore, XmlDataPacketServesTheSameRows) {
    std::string xml =
        "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
        "<FIELD attrname=\"NAME\" fieldtype=\"string\" WIDTH=\"20\" required=\"true\"/>"
        "<FIELD attrname=\"N\" fieldtype=\"i4\"/><FIELD attrname=\"D\" fieldtype=\"dateTime\"/>"
        "<FIELD attrname=\"name\" fieldtype=\"r8\"/>"
        "</FIELDS><PARAMS/></METADATA><ROWDATA>"
        "<ROW NAME=\"\xD6\xD0&amp;\" N=\"7\" D=\"20240105T10:11:12000\"/><ROW N=\"8\"/></ROWDATA></DATAPACKET>";
    TKxDBList s;
    ASSERT_EQ(s.LoadRows(xml.data(), xml.size()), 2);
    EXPECT_EQ(s.Format(), kFormatXml);
    ASSERT_EQ(s.Columns().Count(), 4u);
    EXPECT_EQ(s.Columns()[0].Width, 20);
    EXPECT_TRUE(s.Columns()[0].Required);
    // The name collides with NAME when case is ignored and gets a suffix, as in the delimited
    // format.
    EXPECT_EQ(s.Columns()[3].Name, "name_1");
    // The entity is decoded, while the GBK bytes in front of it pass through unchanged.
    EXPECT_EQ(s.ColumnValue(0, 0, ftString, "NAME").AsString(), "\xD6\xD0&");
    EXPECT_EQ(s.ColumnValue(0, 1, ftInteger, "N").AsInteger(), 7);
    EXPECT_EQ(s.ColumnValue(0, 2, ftDateTime, "D").AsString(), "2024-01-05 10:11:12");
    // An attribute missing from a ROW element reads as null.
    EXPECT_TRUE(s.ColumnValue(1, 0, ftString, "NAME").IsNull());
    // Row records describe positions in a delimited reply, so asking for one here throws; values
    // are read with ColumnValue.
    EXPECT_THROW(s.GetRowData(0), Failure);
    s.First();
    s.Next();
    s.Next();
    // Two steps from before the first row lead to the second one; bookmarks carry a row id in this
    // format as well.
    EXPECT_EQ(s.Bookmark().RowId(), 2u);

    // The elements are never closed, so the load must throw and not return an empty result.
    std::string broken = "<?xml version=\"1.0\"?><DATAPACKET><METADATA>";
    EXPECT_THROW(s.LoadRows(broken.data(), broken.size()), Failure);
}

// clang-format on
}  // namespace
}  // namespace gtquery
