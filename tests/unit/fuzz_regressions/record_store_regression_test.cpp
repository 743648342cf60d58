// A delimited reply whose row declares fewer bytes than its column texts take. The column offsets of
// such a row must stay inside the row (its declared bytes, or its edited copy once it is changed):
// reading or changing a column never touches memory outside them and fails, if at all, with the
// store's own Failure.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/failure.h"
#include "gateway/record_store.h"

namespace gtquery {
namespace {
// The packets are written as the wire has them, one field per literal.
// clang-format off

// Columns A, B, C. Row 1 declares 2 bytes ("a" 0x01) but its texts run on to "Z5" 0x01 "c" 0x01;
// what follows its declared end reads as row 2 (5 bytes, padded after the row end).
const std::string kShortRow = std::string("\x01PRE\x08" "F") + "A\x02string\x02" "5\x02" "0\x02" "0\x02\x01" +
                              "B\x02string\x02" "5\x02" "0\x02" "0\x02\x01" + "C\x02string\x02" "5\x02" "0\x02" "0\x02\x01" +
                              "\x08" + "2\x01" "a\x01" "Z" "5\x01" "c\x01" "\x08" "PAD";

// The found input itself (three unnamed text columns, one row declaring 34 bytes of 37).
const std::string kFound = std::string(
    "\x01\x08\x20\x02\x01\x02\x01\x02\x01\x08" "34\x01" "1\x01\xd6\xd0'x2]\x83.5\xff\x03" "240105 10:1<?xmlRNAME12\x01\x01\x08",
    52);

bool Inside(const TColumnText& t, const char* lo, size_t size) {
    return t.Length == 0 || (t.Data >= lo && t.Data + t.Length <= lo + size);
}

TEST(FuzzRegressionRecordStore, ColumnsOfAShortRowStayInsideIt) {
    for (const std::string* reply : {&kShortRow, &kFound}) {
        TKxDBList s;
        ASSERT_GT(s.LoadRows(reply->data(), reply->size()), 0);
        TRowDataInfo& row = s.GetRowData(0);
        for (size_t k = 0; k < s.Columns().Count(); ++k) {
            TColumnText t = s.GetColumnText(row, k);
            EXPECT_TRUE(Inside(t, s.ReplyCopy() + row.Position, static_cast<size_t>(row.RowLength)))
                << "column " << k << " of a row of " << row.RowLength << " bytes";
        }
    }
}

TEST(FuzzRegressionRecordStore, ChangingAColumnOfAShortRowStaysInsideTheEditedCopy) {
    for (const std::string* reply : {&kShortRow, &kFound}) {
        TKxDBList s;
        ASSERT_GT(s.LoadRows(reply->data(), reply->size()), 0);
        const int last = static_cast<int>(s.Columns().Count()) - 1;
        for (int column : {last, 0}) {
            try {
                s.SetColumnText(0, column, "20240105 10:11:12");
            } catch (const Failure&) {
                // refusing the change is fine; any other exception is not
            } catch (const std::exception& e) {
                ADD_FAILURE() << "SetColumnText(0, " << column << ") raised " << e.what();
            }
        }
        TRowDataInfo& row = s.GetRowData(0);
        ASSERT_TRUE(row.Edited);
        for (size_t k = 0; k < s.Columns().Count(); ++k) {
            TColumnText t = s.GetColumnText(row, k);
            EXPECT_TRUE(Inside(t, row.Edited->data(), row.Edited->size())) << "column " << k;
        }
    }
}

// clang-format on
}  // namespace
}  // namespace gtquery
