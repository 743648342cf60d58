/*
 * Tests TUnPackEx, which reads a packet of terminated elements: column count, row count, column
 * names, then the cells row by row, with further sections following directly. Unpack fills the
 * sections, SetSection picks the current one, First, Next and Eof walk its rows, and FieldByName
 * reads a cell of the current row. A reader built with true works on its own copy of the packet,
 * one built with false inside the caller's buffer. Several tests pin down what a reader still
 * holds after a failed, shorter or empty Unpack.
 */
#include "counter/unpack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/failure.h"

namespace gtquery {
namespace {

// Builds a packet from its elements, each followed by the terminator.
std::string Packet(const std::vector<std::string>& elements) {
    std::string p;
    // The terminator ends an element instead of separating two, so an empty string still counts as
    // an element, even in last place.
    for (const auto& e : elements) p += e + kUnpackTerminator;
    return p;
}

// Uses a new reader for each packet, so nothing left from an earlier one can change the text. An
// empty result means that Unpack accepted the packet.
std::string FailureText(const std::string& packet) {
    TUnPackEx r(true);
    try {
        r.Unpack(packet);
    } catch (const Failure& f) {
        return f.message();
    }
    return "";
}

TEST(UnpackTest, ReadsRowsByNameInHeaderOrder) {
    TUnPackEx r(true);
    r.Unpack(Packet({"2", "2", "fund_code", "shares", "000001", "100.00", "000002", ""}));
    EXPECT_EQ(r.SectionCount(), 1);
    EXPECT_EQ(r.RecordCount(), 2);
    r.First();
    ASSERT_FALSE(r.Eof());
    EXPECT_EQ(r.FieldByName("fund_code").AsString(), "000001");
    EXPECT_EQ(r.FieldByName("shares").AsString(), "100.00");
    // The decimal text "100.00" is accepted as an integer; the text itself stays as sent.
    EXPECT_EQ(r.FieldByName("shares").AsInteger(), 100);
    r.Next();
    ASSERT_FALSE(r.Eof());
    EXPECT_EQ(r.FieldByName("fund_code").AsString(), "000002");
    EXPECT_EQ(r.FieldByName("shares").AsString(), "");  // empty value between two terminators
    EXPECT_EQ(r.FieldByName("shares").AsInteger(), 0);
    r.Next();
    EXPECT_TRUE(r.Eof());
    // Past the end the section stays on its last row.
    EXPECT_EQ(r.FieldByName("fund_code").AsString(), "000002");
}

TEST(UnpackTest, EmptyPacketIsAnEmptyReply) {
    TUnPackEx r(true);
    r.Unpack(std::string());
    EXPECT_EQ(r.RecordCount(), 0);
    r.First();
    EXPECT_TRUE(r.Eof());
}

TEST(UnpackTest, SectionWithoutRows) {
    TUnPackEx r(true);
    r.Unpack(Packet({"1", "0", "a"}));
    EXPECT_EQ(r.SectionCount(), 1);
    EXPECT_EQ(r.RecordCount(), 0);
    r.First();
    EXPECT_TRUE(r.Eof());
    // Without rows, a section is at its beginning and at its end at the same time.
    EXPECT_TRUE(r.Sections(0).Bof());
    // The header is known, the row is not there: reads as empty instead of past the cells.
    EXPECT_EQ(r.FieldByName("a").AsString(), "");
}

TEST(UnpackTest, MalformedPacketsRaiseTheReadersTexts) {
    const std::string nl = "\n";
    struct Case {
        std::string packet;
        std::string text;
    };
    // Counts are checked in packet order, so {"2", "-1"} passes on its columns and fails on its
    // rows. {"2", "1", "a", "b", "x"} announces two cells, 1 row by 2 columns, but brings one.
    const std::vector<Case> cases = {
        {Packet({"0", "0"}), "解包列个数错误"},
        {Packet({"x", "0", "a"}), "解包列个数错误"},
        {Packet({"-2", "0"}), "解包列个数错误"},
        {"7", "解包列个数错误"},                           // no terminator at all
        {Packet({"1", "0", "a"}) + nl, "解包列个数错误"},  // stray byte after a section
        {Packet({"2", "-1"}), "解包记录数错误"},
        {Packet({"2", "1", "a", "b", "x"}), "行、列数与实际不符"},
        {Packet({"2", "1", "a", "b", "x"}) + "y", "行、列数与实际不符"},  // last value unterminated
        {Packet({"2"}), "行、列数与实际不符"},                            // row count missing reads as 0
    };
    for (const auto& c : cases) EXPECT_EQ(FailureText(c.packet), c.text) << c.packet;
}

// Unlike a bad column count, which raises a failure, "many" passes as zero rows. The section is
// then at its end even without a call to First.
TEST(UnpackTest, RowCountThatIsNoNumberReadsAsZero) {
    TUnPackEx r(true);
    r.Unpack(Packet({"1", "many", "a"}));
    EXPECT_EQ(r.RecordCount(), 0);
    EXPECT_TRUE(r.Eof());
}

TEST(UnpackTest, SectionsParsedBeforeAFailureStayFilled) {
    TUnPackEx r(true);
    // The first section is complete. The second announces two columns but ends after the name "b".
    EXPECT_THROW(r.Unpack(Packet({"1", "1", "a", "v", "2", "1", "b"})), Failure);
    // The section that failed is counted too, so the count alone does not tell how many sections
    // are usable.
    EXPECT_EQ(r.SectionCount(), 2);
    r.First();
    EXPECT_EQ(r.FieldByName("a").AsString(), "v");
}

TEST(UnpackTest, TwoSectionsAndTheCurrentSection) {
    TUnPackEx r(true);
    r.Unpack(Packet({"1", "1", "a", "first", "2", "1", "b", "c", "second", "third"}));
    EXPECT_EQ(r.SectionCount(), 2);
    r.First();
    EXPECT_EQ(r.FieldByName("a").AsString(), "first");
    // Names are looked up in the current section only; "b" belongs to the second one, which is
    // selected below.
    EXPECT_THROW(r.FieldByName("b"), Failure);
    r.SetSection(1);
    r.First();
    EXPECT_EQ(r.RecordCount(), 1);
    EXPECT_EQ(r.FieldByName("c").AsString(), "third");
}

TEST(UnpackTest, SectionsGrowBeyondFourAndAreReused) {
    std::string six;
    // Each section holds its own index as its value, so reading "5" proves that section 5 was
    // reached.
    for (int i = 0; i < 6; ++i) six += Packet({"1", "1", "n", std::to_string(i)});
    TUnPackEx r(true);
    EXPECT_EQ(r.Capacity(), 4);
    r.Unpack(six);
    EXPECT_EQ(r.SectionCount(), 6);
    // Capacity grows from 4 to just the 6 that are needed.
    EXPECT_EQ(r.Capacity(), 6);
    r.SetSection(5);
    r.First();
    EXPECT_EQ(r.FieldByName("n").AsString(), "5");

    // A shorter packet refills the first section only; the others keep what they held.
    r.Unpack(Packet({"1", "1", "n", "again"}));
    EXPECT_EQ(r.SectionCount(), 1);
    EXPECT_EQ(r.Capacity(), 6);
    // Unpack does not reset the current section. It is still 5, now beyond the section count of 1,
    // and gives the old value until SetSection(0).
    EXPECT_EQ(r.FieldByName("n").AsString(), "5");
    r.SetSection(0);
    EXPECT_EQ(r.FieldByName("n").AsString(), "again");

    // Length 0 clears every section and keeps the section count.
    r.Unpack(std::string());
    EXPECT_EQ(r.SectionCount(), 1);
    // Runs to the capacity, not the section count, so that the five sections no longer in use are
    // checked as well.
    for (int i = 0; i < r.Capacity(); ++i) {
        EXPECT_EQ(r.Sections(i).CellCount(), 0u);
        EXPECT_EQ(r.Sections(i).ColCount(), 0);
        EXPECT_TRUE(r.Sections(i).Eof());
    }
}

TEST(UnpackTest, ReusedSectionKeepsItsColumnCountWhenTheDataEnds) {
    TUnPackEx r(true);
    // Leaves the second section object with a column count of 1, which the next packets on this
    // reader run into.
    r.Unpack(Packet({"1", "0", "a", "1", "0", "b"}));
    // The stray byte starts a second section whose object already had a column count of 1.
    EXPECT_EQ(FailureText(Packet({"1", "0", "a"}) + "\n"), "解包列个数错误");
    try {
        // The stray byte has no terminator, so no new column count is read. The old 1 passes the
        // column check and the failure comes one step later, with the other text. A new reader, as
        // in FailureText, has no such leftover.
        r.Unpack(Packet({"1", "0", "a"}) + "\n");
        FAIL();
    } catch (const Failure& f) {
        EXPECT_EQ(f.message(), "行、列数与实际不符");
    }
}

TEST(UnpackTest, NamesCompareExactly) {
    TUnPackEx r(true);
    r.Unpack(Packet({"1", "1", "fund_code", "000001"}));
    try {
        r.FieldByName("Fund_Code");
        FAIL();
    } catch (const Failure& f) {
        EXPECT_EQ(f.message(), "找不到列 Fund_Code");
    }
    // FindField answers an unknown name with a null pointer where FieldByName throws, so its
    // callers have to test the result.
    EXPECT_EQ(r.FindField("Fund_Code"), nullptr);
    EXPECT_EQ(r.FindField("fund_code")->AsString(), "000001");
}

TEST(UnpackTest, InPlaceReaderWritesNulOverTerminators) {
    std::string packet = Packet({"1", "1", "a", "v"});
    std::vector<char> buffer(packet.begin(), packet.end());
    TUnPackEx r(false);
    r.Unpack(buffer.data(), static_cast<int32_t>(buffer.size()));
    // The literal is split because "\01" would be read as a single octal escape. The length of 8
    // is needed since the text would otherwise end at the first NUL.
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), std::string("1\0"
                                                                     "1\0"
                                                                     "a\0"
                                                                     "v\0",
                                                                     8));
    // Each element takes two bytes, one character and its terminator, so the fourth, "v", starts
    // at offset 6. The comparison is of addresses, not of text.
    EXPECT_EQ(r.FieldByName("a").Text(), buffer.data() + 6);  // the cell points into the caller's buffer
    // Parsing in place writes to the buffer, so this reader refuses a const packet.
    EXPECT_THROW(r.Unpack(static_cast<const char*>(packet.data()), 8), std::logic_error);
}

TEST(UnpackTest, OwnReaderLeavesTheCallersPacketAlone) {
    const std::string packet = Packet({"1", "1", "a", "v"});
    std::string copy = packet;
    TUnPackEx r(true);
    r.Unpack(copy.data(), static_cast<int32_t>(copy.size()));
    EXPECT_EQ(copy, packet);
    // Overwriting the caller's bytes after the parse shows that the cells point into the reader's
    // own copy.
    copy.assign(copy.size(), 'z');
    EXPECT_EQ(r.FieldByName("a").AsString(), "v");
}

TEST(UnpackTest, AsIntegerRoundsHalvesToEven) {
    struct Case {
        const char* text;
        int32_t value;
    };
    // A half goes to the even neighbour: 2.5 gives 2, while 1.5 also gives 2 and 3.5 gives 4. The
    // whole text must be a number, so "1x" is 0, and a value above 2147483647 becomes 0 instead of
    // being capped.
    const Case cases[] = {
        {"2.5", 2},         {"3.5", 4},    {"-2.5", -2}, {"-3.5", -4}, {"0.5", 0},
        {"1.5", 2},         {"2.4999", 2}, {"2.51", 3},  {"12", 12},   {"-7", -7},
        {"100.00", 100},    {"abc", 0},    {"", 0},      {"1x", 0},    {"2147483647", 2147483647},
        {"99999999999", 0},
    };
    for (const auto& c : cases) {
        std::string packet = Packet({"1", "1", "v", c.text});
        TUnPackEx r(true);
        r.Unpack(packet);
        EXPECT_EQ(r.FieldByName("v").AsInteger(), c.value) << c.text;
    }
}

TEST(UnpackTest, ValueEndsAtANulByteLikeItsText) {
    TUnPackEx r(true);
    // The explicit length 5 keeps the NUL and "cd" in the packet. The NUL does not end the
    // element, but the value read from it stops there.
    r.Unpack(Packet({"1", "1", "v", std::string("ab\0cd", 5)}));
    EXPECT_EQ(r.FieldByName("v").AsString(), "ab");
    EXPECT_EQ(r.FieldByName("v").View(), "ab");
}

TEST(UnpackTest, GbkValuesAndMultiByteTextStayWhole) {
    TUnPackEx r(true);
    // The quote comes back as sent, neither escaped nor doubled.
    r.Unpack(Packet({"1", "1", "fund_name", "华夏成长'A"}));
    EXPECT_EQ(r.FieldByName("fund_name").AsString(), "华夏成长'A");
}

}  // namespace
}  // namespace gtquery
