#pragma once
// The record store of a gateway dataset: the reply of the last query, taken apart once (column
// definitions and row boundaries), kept as it came, and converted per value only when a field is read.
// Delimited packets (format 2) are served from the reply copy; XML data packets (format 1) are read
// with expat into per-row value texts behind the same interface.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/variant.h"
#include "gateway/gateway_package.h"

namespace gtquery {

// Reply formats of the store.
inline constexpr int kFormatNone = 0;
inline constexpr int kFormatXml = 1;
inline constexpr int kFormatDelimited = 2;

// Name of the column that carries the Oracle row id of an editable select.
inline constexpr const char* kRowIdColumnName = "kx_sys_rowid";

// One column of the current reply.
struct TKxDBField {
    std::string Name;      // at most 200 bytes (plus a "_k" suffix for duplicates)
    std::string TypeWord;  // at most 10 bytes
    int NameLength = 0;
    int DataType = ftString;  // TKxFieldType code
    bool Required = false;
    int Width = 0;
    int Token4 = 0;
    bool InternalCalc = false;  // calculated column of an XML packet
};

// The column list of the current reply.
class TKxDBFields {
public:
    void Clear();
    size_t Count() const { return columns_.size(); }
    const TKxDBField& operator[](size_t i) const { return columns_[i]; }
    TKxDBField& operator[](size_t i) { return columns_[i]; }
    // Adds a column, renaming it Name_k (smallest k >= 1) when the name is taken (ASCII case ignored).
    void Add(TKxDBField column);
    // Index of the column with this name (ASCII case ignored), -1 when none.
    int IndexOf(std::string_view name) const;

    size_t RowsOffset = 0;
    int DataColumnCount = 0;
    int RowIdColumn = -1;

private:
    std::vector<TKxDBField> columns_;
};

// Change status of a row.
inline constexpr uint8_t kRowAsLoaded = 0;
inline constexpr uint8_t kRowChanged = 1;
inline constexpr uint8_t kRowInserted = 2;

// The record of one row of a delimited reply: made for a row that is edited, inserted or handed out
// by GetRowData (a row as loaded is only its place in the reply, see TKxDBList). Only an edited or
// inserted row carries its own copy and its column end offsets.
struct TRowDataInfo {
    size_t Position = 0;                       // first column text in the reply copy
    std::unique_ptr<std::string> Edited;       // edited copy of the row (texts, 0x01s, final 0x08)
    std::unique_ptr<std::string> ChangeMarks;  // '1' at a changed column's index
    // Of an edited row: column count + 1 entries. A row as loaded is measured when it is read (the
    // store keeps the offsets of the row read last).
    std::unique_ptr<std::vector<int32_t>> ColumnEnds;
    int32_t RowLength = 0;  // bytes of the column texts with their 0x01 terminators
    uint32_t Capacity = 0;  // of the edited copy
    uint32_t RowId = 0;
    uint8_t BookmarkFlag = 0;
    uint8_t ChangeStatus = kRowAsLoaded;
};

// A reply buffer with the function that releases it (the middleware's tpfree, or delete[]).
using TReplyBuffer = std::unique_ptr<char, void (*)(char*)>;

// The 20-byte bookmark of a record: record number at byte 0, row id at byte 10.
struct TKxBookmark {
    uint8_t Bytes[20] = {};
    int32_t RecordNumber() const;
    uint32_t RowId() const;
    static TKxBookmark Make(int32_t recordNumber, uint32_t rowId);
    bool operator==(const TKxBookmark&) const = default;
};

// Text of one column of a row: position in the row's data and length.
struct TColumnText {
    const char* Data = nullptr;
    size_t Length = 0;
};

// Owned by its dataset and used by its thread only. Whatever it hands out (row references, column
// texts, the reply copy) points into its own storage: valid until the next load or Clear, and a row
// reference or column text also until the rows change (insert, delete, edit of that row).
class TKxDBList {
public:
    TKxDBList();
    ~TKxDBList();
    TKxDBList(const TKxDBList&) = delete;
    TKxDBList& operator=(const TKxDBList&) = delete;

    // Takes a data reply apart (copying it; the previous rows go first); returns the number of rows.
    // Failures carry the texts of the store
    // ("数据解析时有异常：[当前行" ...); a delimited reply that cannot be walked is also dumped to the
    // first of ErrorDumpPaths() that can be written (mode 0600).
    int LoadRows(const char* reply, size_t length);
    // The same with a buffer the store may keep instead of copying it: a delimited reply whose last
    // byte (within `length`) is a zero byte is read in place and the buffer released with the rows.
    int LoadRows(TReplyBuffer reply, size_t length);
    // Drops everything (rows, columns, reply copy); format becomes 0.
    void Clear();

    int Format() const { return format_; }
    const TKxDBFields& Columns() const { return columns_; }
    TKxDBFields& Columns() { return columns_; }
    size_t ReplyLength() const { return replyLength_; }
    const char* ReplyCopy() const { return reply_.get(); }
    int32_t LongestRow() const { return longestRow_; }

    // 1-based offset from `position` of the first byte equal to `b`, stopping at 0x08 or 0x00; 0 when
    // none. `b` = 0x08 fails with "GetDataPos不允许使用换行符!".
    static size_t GetDataPos(char b, const char* data, size_t position);
    // Builds the column list of the delimited reply copy; sets the rows offset.
    void ParseColumnDefinitions(const char* data, size_t length);
    // The text of column k of a row (its edited copy when it has one).
    TColumnText GetColumnText(TRowDataInfo& row, size_t k);
    // Typed value of a column text; fails with the conversion's text (the caller wraps it).
    static Variant ConvertColumnText(std::string_view text, int fieldType);
    // "20240105 10:11:12" → date-time 2024-01-05 10:11:12; unreadable → 0.0 (1899-12-30).
    static double NormalizeDateText(std::string_view text);

    // Rows. GetRowData and FindRowById make the row's record when it has none.
    int RowCount() const;
    TRowDataInfo& GetRowData(int index);  // "GetRowData出错！无对应行" + index / XML: not supported
    // Tries row `hint` first; nullptr when no row has that id.
    TRowDataInfo* FindRowById(uint32_t rowId, int hint);
    // Value of column `column` in row `index` (delimited or XML); null for no text. `fieldName` names
    // the field in a conversion failure.
    Variant ColumnValue(int index, int column, int fieldType, const std::string& fieldName);

    // Navigation (index -1 before the first row).
    void First() { index_ = -1; }
    void Last() { index_ = RowCount(); }
    bool Next();   // false at end of data
    bool Prior();  // false at beginning of data
    bool HasCurrent() const { return index_ >= 0 && index_ < RowCount(); }
    int CurrentIndex() const { return index_; }
    void SetCurrentIndex(int index) { index_ = index; }
    int RecordNumber() const;  // index + 1; 1 when index is -1 and there are rows
    void SetRecordNumber(int r) { index_ = r - 1; }
    TKxBookmark Bookmark() const;                    // of the current row
    void GotoBookmark(const TKxBookmark& bookmark);  // "Bookmark not found"

    // Editing support (the dataset's post and delete).
    void SetColumnText(int index, int column, const std::string& text);
    int InsertEmptyRow(int before);  // returns the new row's index; before = RowCount() appends
    void DeleteRow(int index);       // "删除记录失败，未找到源记录！"
    // The stored text of a column (a copy); nullopt out of range or for no text.
    std::optional<std::string> ColumnTextAt(int index, int column);

private:
    struct XmlData;
    // One entry of the row list: a row as loaded is its place in the reply and nothing else (a large
    // reply has hundreds of thousands of them); a row with a record has it in records_.
    struct RowSlot {
        size_t Position = 0;    // first column text in the reply copy
        int32_t RowLength = 0;  // kHasRecord: the row's record holds it
        uint32_t RowId = 0;
    };
    static_assert(sizeof(RowSlot) <= 16, "a row as loaded costs at most 16 bytes of the list");
    static constexpr int32_t kHasRecord = -1;

    void LoadXml(const char* reply, size_t length);
    void LoadDelimited(TReplyBuffer reply, size_t length);
    void ComputeOffsets(const char* data, int32_t rowLength, std::vector<int32_t>& ends) const;
    const std::vector<int32_t>& ColumnEndsOf(TRowDataInfo& row);
    const std::vector<int32_t>& LoadedColumnEnds(const char* data, int32_t rowLength, uint32_t rowId);
    TColumnText TextAt(const char* data, const std::vector<int32_t>& ends, size_t k) const;
    const char* RowData(const TRowDataInfo& row) const;
    TRowDataInfo& RecordOf(RowSlot& slot);

    // What the last load made; all of it goes at the next load or Clear.
    std::vector<RowSlot> rows_;
    std::unordered_map<uint32_t, TRowDataInfo> records_;  // by row id
    TKxDBFields columns_;
    TReplyBuffer reply_;
    // Column end offsets of the row as loaded that was read last (row id 0: none).
    std::vector<int32_t> readEnds_;
    uint32_t readEndsRow_ = 0;
    size_t replyLength_ = 0;
    uint32_t rowIdCounter_ = 0;
    int32_t longestRow_ = 0;
    int format_ = kFormatNone;
    // The cursor.
    int index_ = -1;
    std::unique_ptr<XmlData> xml_;
};

// Where a reply that cannot be walked is saved, in the order tried: on Windows "c:\\theErrorData.txt"
// first; then, and on other systems only, HostHomeFolder()+"Logs/theErrorData.txt".
std::vector<std::string> ErrorDumpPaths();

}  // namespace gtquery
