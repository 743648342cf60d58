// The gateway's reply path as the dataset takes it: the data-reply test, the format, the record
// store's load, every field read with its own type and with every other type, navigation,
// bookmarks and the editing calls a dataset makes on the loaded rows.
#include <cstdint>
#include <string>

#include "common/failure.h"
#include "gateway/gateway_package.h"
#include "gateway/record_store.h"

namespace {

constexpr int kTypes[] = {gtquery::ftString,    gtquery::ftSmallint, gtquery::ftInteger,  gtquery::ftWord,
                          gtquery::ftBoolean,   gtquery::ftFloat,    gtquery::ftCurrency, gtquery::ftBCD,
                          gtquery::ftDate,      gtquery::ftTime,     gtquery::ftDateTime, gtquery::ftLargeint,
                          gtquery::ftFixedChar, gtquery::ftMemo,     gtquery::ftBlob,     gtquery::ftUnknown};

void ReadEverything(gtquery::TKxDBList& store) {
    const int rows = store.RowCount();
    const int cols = static_cast<int>(store.Columns().Count());
    // The caps bound the time of one input: 2000 rows by 200 columns, each cell converted 17
    // times, is already 6.8 million conversions.
    for (int r = 0; r < rows && r < 2000; ++r) {
        for (int c = 0; c < cols && c < 200; ++c) {
            const gtquery::TKxDBField& f = store.Columns()[static_cast<size_t>(c)];
            for (int type : kTypes) {
                // The try stands inside the loop so that a type that refuses the text does not
                // keep the remaining types from being read.
                try {
                    gtquery::Variant v = store.ColumnValue(r, c, type, f.Name);
                    (void)v.AsString();
                } catch (const gtquery::Failure&) {
                }
            }
            try {
                gtquery::Variant v = store.ColumnValue(r, c, f.DataType, f.Name);
                (void)v.IsNull();
            } catch (const gtquery::Failure&) {
            }
            (void)store.ColumnTextAt(r, c);
        }
        if (store.Format() == gtquery::kFormatDelimited) {
            gtquery::TRowDataInfo& row = store.GetRowData(r);
            // Runs one index past the last column on purpose: with 5 columns, c goes from 0 to 5.
            for (int c = 0; c <= cols && c < 200; ++c) {
                gtquery::TColumnText t = store.GetColumnText(row, static_cast<size_t>(c));
                const char* lo = store.ReplyCopy();
                const char* hi = lo + store.ReplyLength();
                // A text of an unedited row must lie within the store's own copy of the reply;
                // ending exactly at hi is allowed. Empty texts and edited rows are exempt.
                if (t.Length && !row.Edited && (t.Data < lo || t.Data + t.Length > hi)) __builtin_trap();
            }
        }
    }
    // Out-of-range reads are null, never a read beyond the rows.
    if (!store.ColumnValue(rows, 0, gtquery::ftString, "X").IsNull()) __builtin_trap();
    // In a store without rows, row 0 is out of range here as well.
    if (!store.ColumnValue(0, cols, gtquery::ftString, "X").IsNull()) __builtin_trap();
    (void)store.Columns().IndexOf(gtquery::kRowIdColumnName);

    // Both walks share this count: the forward one stops at 5000 steps, which leaves the backward
    // one at least 5000 more.
    int steps = 0;
    for (store.First(); store.Next() && steps < 5000; ++steps) {
        gtquery::TKxBookmark b = store.Bookmark();
        (void)store.RecordNumber();
        try {
            store.GotoBookmark(b);
        } catch (const gtquery::Failure&) {
            __builtin_trap();  // the bookmark of the current row is always found again
        }
    }
    for (store.Last(); store.Prior() && steps < 10000; ++steps) {
    }
}

void Edit(gtquery::TKxDBList& store, uint8_t choice) {
    if (store.Format() != gtquery::kFormatDelimited || store.Columns().Count() == 0) return;
    try {
        // The + 1 allows an append and avoids a modulo by zero in an empty store: with 3 rows,
        // choice 7 gives 7 % 4 = 3, behind the last row.
        int at = store.InsertEmptyRow(choice % (store.RowCount() + 1));
        // Column 0 gets a date text whatever its declared type, so the next ReadEverything
        // converts an edited text that may not fit its column.
        store.SetColumnText(at, 0, "20240105 10:11:12");
        if (store.RowCount() > 1) store.SetColumnText(0, static_cast<int>(store.Columns().Count()) - 1, "1.5");
        ReadEverything(store);
        // The insert above left at least one row, so the modulo is never by zero.
        store.DeleteRow(choice % store.RowCount());
        ReadEverything(store);
    } catch (const gtquery::Failure&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 18)) return 0;
    const char* reply = reinterpret_cast<const char*>(data);
    (void)gtquery::DetectDataFormat(reply, size);
    (void)gtquery::GatewayReplyText(reply, size);
    if (!gtquery::IsGatewayDataReply(reply, size)) return 0;

    gtquery::TKxDBList store;
    // Stays false when the load throws; reading and editing are then skipped, but the second load
    // and Clear still run on the same store.
    bool loaded = false;
    try {
        store.LoadRows(reply, size);
        loaded = true;
    } catch (const gtquery::Failure&) {
    }
    if (loaded) {
        ReadEverything(store);
        // The last byte of the reply doubles as the editing choice, so a given input always edits
        // the same rows.
        Edit(store, size ? data[size - 1] : 0);
    }
    // A second load into the same store replaces the first completely.
    try {
        store.LoadRows(reply, size);
        ReadEverything(store);
    } catch (const gtquery::Failure&) {
    }
    store.Clear();
    if (store.RowCount() != 0) __builtin_trap();
    return 0;
}
