#include "gateway/record_store.h"

#include <cmath>
#include <cstring>

#include "common/convert.h"
#include "common/failure.h"
#include "common/gbk_text.h"
#include "gateway/xml_data_packet.h"
#include "platform/app/application.h"
#include "platform/os/os.h"

namespace gtquery {

// ---- TKxDBFields

void TKxDBFields::Clear() {
    columns_.clear();
    RowsOffset = 0;
    DataColumnCount = 0;
    RowIdColumn = -1;
}

int TKxDBFields::IndexOf(std::string_view name) const {
    for (size_t i = 0; i < columns_.size(); ++i)
        if (SameTextAscii(columns_[i].Name, name)) return static_cast<int>(i);
    return -1;
}

void TKxDBFields::Add(TKxDBField column) {
    // Lookups go by name, so a name already taken gets the first free suffix: three columns named
    // A end up as A, A_1 and A_2.
    if (IndexOf(column.Name) >= 0) {
        for (int k = 1;; ++k) {
            std::string candidate = column.Name + "_" + std::to_string(k);
            if (IndexOf(candidate) < 0) {
                column.Name = std::move(candidate);
                break;
            }
        }
    }
    // Taken after the renaming, so that the length fits the final name.
    column.NameLength = static_cast<int>(column.Name.size());
    if (!column.InternalCalc) ++DataColumnCount;
    columns_.push_back(std::move(column));
}

// ---- TKxBookmark

int32_t TKxBookmark::RecordNumber() const {
    int32_t v;
    std::memcpy(&v, Bytes, 4);
    return v;
}

uint32_t TKxBookmark::RowId() const {
    uint32_t v;
    // The id starts at byte 10, which is not a multiple of four, so it is copied out rather than
    // read through a cast pointer.
    std::memcpy(&v, Bytes + 10, 4);
    return v;
}

TKxBookmark TKxBookmark::Make(int32_t recordNumber, uint32_t rowId) {
    TKxBookmark b;
    std::memcpy(b.Bytes, &recordNumber, 4);
    std::memcpy(b.Bytes + 10, &rowId, 4);
    return b;
}

// ---- TKxDBList

struct TKxDBList::XmlData {
    TXmlDataPacket packet;
    // Runs parallel to packet.Rows: entry i is the id of row i, so an insert or delete must change
    // both lists at the same place.
    std::vector<uint32_t> rowIds;
};

namespace {

// Matches the new char[] in CopyReply; a buffer handed in by a caller brings its own deleter
// instead.
void FreeOwnCopy(char* p) { delete[] p; }

// The store's own copy of a reply, followed by one zero byte.
TReplyBuffer CopyReply(const char* reply, size_t length) {
    // The extra byte ends the scans that look for a terminator without knowing the length, and it
    // makes an empty reply a valid one-byte buffer.
    TReplyBuffer copy(new char[length + 1], &FreeOwnCopy);
    if (length) std::memcpy(copy.get(), reply, length);
    copy.get()[length] = '\0';
    return copy;
}

}  // namespace

TKxDBList::TKxDBList() : reply_(nullptr, &FreeOwnCopy) {}
// Defined here because XmlData is a complete type at this point, which destroying xml_ requires.
TKxDBList::~TKxDBList() = default;

void TKxDBList::Clear() {
    // Counts the stages of the clearing, so that the failure text tells which one broke off.
    int step = 1;
    try {
        rows_ = {};  // a large list's storage goes with it
        records_.clear();
        step = 2;
        columns_.Clear();
        step = 3;
        if (xml_) {
            xml_->packet = TXmlDataPacket{};
            xml_->rowIds.clear();
        }
        step = 4;
        format_ = kFormatNone;
        reply_.reset();
        replyLength_ = 0;
        // Row ids start again at 1 with each load. Without this reset the offsets cached for the
        // old row 1 would be taken for those of the new one.
        readEndsRow_ = 0;
        index_ = -1;
    } catch (...) {
        throw Failure("TKxDBList.Clear Error[" + std::to_string(step) + "]" + FailureMessage(std::current_exception()));
    }
}

int TKxDBList::LoadRows(const char* reply, size_t length) {
    Clear();
    // The format decides which storage the other methods read: xml_ for XML, reply_ and rows_ for
    // the rest.
    format_ = DetectDataFormat(reply, length);
    if (format_ == kFormatXml)
        LoadXml(reply, length);
    else
        LoadDelimited(CopyReply(reply, length), length);
    // The position stands before the first row, so the first Next moves to row 0.
    index_ = -1;
    return RowCount();
}

// Takes the buffer over. It is kept without copying if its last byte is already zero; otherwise a
// terminated copy is made and the original is released on return. The XML branch keeps none of it,
// since the packet holds its own strings.
int TKxDBList::LoadRows(TReplyBuffer reply, size_t length) {
    Clear();
    format_ = DetectDataFormat(reply.get(), length);
    if (format_ == kFormatXml)
        LoadXml(reply.get(), length);
    else if (length > 0 && reply.get()[length - 1] == '\0')
        LoadDelimited(std::move(reply), length);  // every scan of the rows stops at that zero byte
    else
        LoadDelimited(CopyReply(reply.get(), length), length);
    index_ = -1;
    return RowCount();
}

void TKxDBList::LoadXml(const char* reply, size_t length) {
    // Made at the first XML load and reused afterwards, as Clear empties it but does not release
    // it.
    if (!xml_) xml_ = std::make_unique<XmlData>();
    xml_->packet = ParseXmlDataPacket(std::string_view(reply, length));
    for (const TKxDBField& c : xml_->packet.Columns) columns_.Add(c);
    xml_->rowIds.clear();
    rowIdCounter_ = 0;
    // The counter is raised before use, so ids begin at 1 and zero stays free to mean that no row
    // is cached.
    for (size_t i = 0; i < xml_->packet.Rows.size(); ++i) xml_->rowIds.push_back(++rowIdCounter_);
}

namespace {

// The reply of a packet that cannot be taken apart, for the operator to look at: the first place that
// takes it.
void DumpErrorData(const char* data, size_t length) {
    try {
        const std::string reply(data, length);
        for (const std::string& path : ErrorDumpPaths()) {
            const size_t slash = path.find_last_of(os::kPathDelim);
            if (slash != std::string::npos && !os::ForceDirectories(path.substr(0, slash + 1))) continue;
            if (os::WriteFile(path, reply, 0600)) return;
        }
    } catch (...) {
    }
}

}  // namespace

std::vector<std::string> ErrorDumpPaths() {
    std::vector<std::string> paths;
#ifdef _WIN32
    // Where the operators of Windows hosts have always found it.
    paths.push_back("c:\\theErrorData.txt");
#endif
    paths.push_back(HostHomeFolder() + "Logs" + os::kPathDelim + "theErrorData.txt");
    return paths;
}

void TKxDBList::LoadDelimited(TReplyBuffer reply, size_t length) {
    longestRow_ = 0;
    rowIdCounter_ = 0;
    reply_ = std::move(reply);
    replyLength_ = length;
    const char* data = reply_.get();
    ParseColumnDefinitions(data, length);
    // Without columns the rows cannot be split, so the list stays empty and no failure is raised.
    if (columns_.Count() == 0) return;
    // Two walks: the first checks the rows and counts them, so that the row list is made once at
    // its size (a list grown by doubling would hold up to twice the rows at its peak).
    size_t counted = 0;
    size_t recorded = 0;  // the row whose length was read counts, also when it then fails
    // A row is its length in decimal digits, a 0x01, that many bytes and one closing byte. With
    // "12" at position 100, off is 3, the text starts at 103 and the next row at 103 + 12 + 1 =
    // 116.
    auto walk = [&](bool keep) {
        size_t pos = columns_.RowsOffset;
        while (pos < length) {
            size_t off = GetDataPos(kFieldEnd, data, pos);
            // Zero means that a row end or zero byte came before any 0x01, which is how the rows
            // normally end.
            if (off == 0) break;
            std::string_view digits(data + pos, off - 1);
            int32_t rowLength = StrToInt(digits);
            // Set once the length has been converted but before it is checked, so a row that
            // proves too long is the one named in the message. The keeping walk leaves the number
            // alone.
            if (!keep) recorded = counted + 1;
            size_t first = pos + off;  // just after the 0x01
            // The row's texts must lie within the reply: a shorter reply lost data on its way.
            if (rowLength < 0 || static_cast<size_t>(rowLength) > length - first)
                throw Failure("传回的数据存在丢失现象！");
            if (keep) {
                // The slot holds a position, not a pointer or a copy, so reply_ must stay
                // unchanged while the slots are in use.
                rows_.push_back(RowSlot{first, rowLength, ++rowIdCounter_});
                if (rowLength > longestRow_) longestRow_ = rowLength;
            } else {
                ++counted;
            }
            // The last row may lack its closing byte: pos then ends up one past length and the
            // loop stops.
            pos = first + static_cast<size_t>(rowLength) + 1;
        }
    };
    try {
        walk(false);
    } catch (...) {
        std::string text = FailureMessage(std::current_exception());
        // The rows before the failure are kept until the next clear.
        rows_.reserve(counted);
        // The second walk meets the same bad row and throws again; by then the good rows before it
        // are stored, and the first failure's text is the one reported.
        try {
            walk(true);
        } catch (...) {
        }
        DumpErrorData(data, length);
        throw Failure("数据解析时有异常：[当前行" + std::to_string(recorded) + "]" + "异常信息:" + text);
    }
    rows_.reserve(counted);
    walk(true);
}

// Returns the distance from position to the byte found, counted from 1, so that 0 can mean not
// found: from position 5, a match at index 7 gives 3. There is no length to stop at, so the data
// must contain a terminating zero byte.
size_t TKxDBList::GetDataPos(char b, const char* data, size_t position) {
    // The row end is itself a stop mark, so a search for it could not be told from running out of
    // data.
    if (b == kRowEnd) throw Failure("GetDataPos不允许使用换行符!");
    for (size_t i = position;; ++i) {
        char c = data[i];
        if (c == b) return i - position + 1;
        if (c == kRowEnd || c == '\0') return 0;
    }
}

namespace {

bool DefinitionBool(std::string_view t) {
    // Numbers are tried first: "0" is false and "2" is true. Of the other texts, "true" alone
    // counts as true.
    if (auto n = TryStrToInt64(t)) return *n != 0;
    if (SameTextAscii(t, "true")) return true;
    return false;
}

}  // namespace

void TKxDBList::ParseColumnDefinitions(const char* data, size_t length) {
    columns_.Clear();
    size_t pos = 0;
    while (pos < length && data[pos] != kRowEnd && data[pos] != '\0') ++pos;
    if (pos >= length || data[pos] != kRowEnd) {
        // With no row end in the reply there are no definitions, and the offset at the end leaves
        // no rows to walk.
        columns_.RowsOffset = length;
        return;
    }
    pos += 2;  // the 0x08 and the byte after it
    std::string def;
    while (pos < length) {
        char c = data[pos];
        if (c == '\0') break;
        // This row end closes the definitions, and the rows start right after it. Text gathered
        // since the last 0x01 is not a complete definition and is dropped.
        if (c == kRowEnd) {
            ++pos;
            break;
        }
        ++pos;
        if (c != kFieldEnd) {
            // Keeps a damaged reply without field ends from piling up in one definition.
            if (def.size() >= kMaxColumnDefinition)
                throw Failure("列定义超过" + std::to_string(kMaxColumnDefinition) + "字节，拒绝解析：" +
                              def.substr(0, 40) + "...");
            def += c;
            continue;
        }
        // One complete definition: tokens ended by 0x02, the rest ignored.
        std::vector<std::string> tokens;
        size_t start = 0;
        for (size_t i = 0; i < def.size(); ++i) {
            // A token counts once its 0x02 is reached: with "A", "r8" and "8" each followed by
            // 0x02 and then a bare "x", three tokens result and the "x" is lost.
            if (def[i] == kTokenEnd) {
                tokens.push_back(def.substr(start, i - start));
                start = i + 1;
            }
        }
        def.clear();
        if (tokens.empty()) continue;
        // Pads a short definition with empty tokens and cuts off any beyond the fifth, so that
        // indexes 0 to 4 below exist in any case.
        tokens.resize(5);
        TKxDBField col;
        if (tokens[0].size() > kMaxColumnName)
            throw Failure("列名超过" + std::to_string(kMaxColumnName) + "字节，拒绝解析：" + tokens[0].substr(0, 40) +
                          "...");
        if (tokens[1].size() > kMaxColumnTypeWord)
            throw Failure("列[" + tokens[0] + "]的类型超过" + std::to_string(kMaxColumnTypeWord) + "字节，拒绝解析");
        // An empty token leaves the field's default in place.
        if (!tokens[0].empty()) col.Name = tokens[0];
        if (!tokens[1].empty()) col.TypeWord = tokens[1];
        bool text = true;
        if (col.TypeWord == "r8") {
            col.DataType = ftFloat;
            text = false;
        } else if (col.TypeWord == "i4") {
            col.DataType = ftInteger;
            text = false;
        } else if (col.TypeWord == "dateTime") {
            col.DataType = ftDateTime;
            text = false;
        } else {
            // Any type word other than the three above is treated as text.
            col.DataType = ftString;
        }
        if (text) {
            if (!tokens[2].empty()) col.Width = StrToInt(tokens[2]);
            if (!tokens[3].empty()) col.Token4 = StrToInt(tokens[3]);
        } else {
            // For these three types the width must be present, but its value is not used and the
            // column's width is set to 0.
            if (tokens[2].empty()) throw Failure("列[" + col.Name + "]的定义缺少宽度");
            col.Width = 0;
            col.Token4 = 0;
        }
        if (col.Width < 0) col.Width = 0;
        if (!tokens[4].empty()) col.Required = DefinitionBool(tokens[4]);
        columns_.Add(std::move(col));
    }
    columns_.RowsOffset = pos;
    columns_.RowIdColumn = -1;
}

const char* TKxDBList::RowData(const TRowDataInfo& row) const {
    // Edited text has to be checked first: an inserted row has no place in the reply, and a
    // changed row's place there still holds the old text.
    if (row.Edited) return row.Edited->data();
    return reply_.get() + row.Position;
}

void TKxDBList::ComputeOffsets(const char* data, int32_t rowLength, std::vector<int32_t>& ends) const {
    size_t n = columns_.Count();
    // ends[k] is the offset just past column k's terminator, and 0 means that the terminator is
    // missing. For the texts "AB", "" and "C" the entries are 3, 4 and 6, followed by a spare
    // entry that stays 0.
    ends.assign(n + 1, 0);
    // The row's bytes are its column texts and their terminators (no 0x08 or 0x00 among them), so the
    // terminators are searched within the row length only: a short row never reaches into the next.
    const size_t length = rowLength > 0 ? static_cast<size_t>(rowLength) : 0;
    size_t k = 0;
    for (size_t i = 0; i < length && k < n; ++i) {
        char c = data[i];
        if (c == kFieldEnd)
            ends[k++] = static_cast<int32_t>(i + 1);
        else if (c == kRowEnd || c == '\0')
            break;
    }
}

const std::vector<int32_t>& TKxDBList::ColumnEndsOf(TRowDataInfo& row) {
    // An edited row keeps offsets of its own, because they change with each edit. A loaded row
    // shares one cache, so the reference returned for it holds that row's offsets until another
    // loaded row is read.
    if (row.Edited) {
        if (!row.ColumnEnds) {
            row.ColumnEnds = std::make_unique<std::vector<int32_t>>();
            ComputeOffsets(row.Edited->data(), row.RowLength, *row.ColumnEnds);
        }
        return *row.ColumnEnds;
    }
    return LoadedColumnEnds(RowData(row), row.RowLength, row.RowId);
}

const std::vector<int32_t>& TKxDBList::LoadedColumnEnds(const char* data, int32_t rowLength, uint32_t rowId) {
    // Rows are read field after field: the offsets of the row read last serve all its fields.
    if (readEndsRow_ != rowId || readEndsRow_ == 0) {
        ComputeOffsets(data, rowLength, readEnds_);
        // Set after the computation, so a failure inside it does not mark unfinished offsets as
        // belonging to this row.
        readEndsRow_ = rowId;
    }
    return readEnds_;
}

TColumnText TKxDBList::TextAt(const char* data, const std::vector<int32_t>& ends, size_t k) const {
    TColumnText t;
    if (k >= columns_.Count()) return t;
    int32_t start = k == 0 ? 0 : ends[k - 1];
    // One is taken off for the terminator. With ends 3, 4 and 6, column 0 has length 2, column 1
    // length 0 and column 2 length 6 - 4 - 1 = 1. A missing terminator makes the result negative,
    // which is read as an empty text.
    int32_t len = ends[k] - start - 1;
    t.Data = data + start;
    t.Length = len < 0 ? 0 : static_cast<size_t>(len);
    return t;
}

TColumnText TKxDBList::GetColumnText(TRowDataInfo& row, size_t k) {
    const std::vector<int32_t>& ends = ColumnEndsOf(row);
    return TextAt(RowData(row), ends, k);
}

TRowDataInfo& TKxDBList::RecordOf(RowSlot& slot) {
    // kHasRecord in the slot's length field marks that the true length now lives in the record. It
    // is therefore written last, after the length has been copied over.
    if (slot.RowLength == kHasRecord) return records_.at(slot.RowId);
    TRowDataInfo& row = records_[slot.RowId];
    row.Position = slot.Position;
    row.RowLength = slot.RowLength;
    row.RowId = slot.RowId;
    slot.RowLength = kHasRecord;
    return row;
}

double TKxDBList::NormalizeDateText(std::string_view text) {
    std::string s(text.substr(0, 100));
    if (s.size() >= 9) s[8] = ' ';
    if (s.size() > 4 && s[4] != '-') {
        // The later dash goes in first, so that it does not shift the place of the other: 20240315
        // becomes 202403-15 and then 2024-03-15.
        if (s.size() >= 6) s.insert(6, 1, '-');
        s.insert(4, 1, '-');
    }
    // yyyy-mm-dd[ hh:mm[:ss]]
    auto num = [&](size_t& i, int maxDigits, int& out) {
        int digits = 0;
        out = 0;
        while (i < s.size() && digits < maxDigits && s[i] >= '0' && s[i] <= '9') {
            out = out * 10 + (s[i] - '0');
            ++i;
            ++digits;
        }
        return digits > 0;
    };
    size_t i = 0;
    int y, m, d, hh = 0, mm = 0, ss = 0;
    if (!num(i, 4, y) || i >= s.size() || s[i++] != '-' || !num(i, 2, m) || i >= s.size() || s[i++] != '-' ||
        !num(i, 2, d))
        return 0.0;
    // Text that is no valid date or time gives 0.0 instead of a failure.
    if (!IsValidDate(y, m, d)) return 0.0;
    while (i < s.size() && s[i] == ' ') ++i;
    if (i < s.size()) {
        if (!num(i, 2, hh) || i >= s.size() || s[i++] != ':' || !num(i, 2, mm)) return 0.0;
        // Seconds are optional, but anything left over after the time makes the whole text
        // invalid.
        if (i < s.size() && s[i] == ':') {
            ++i;
            if (!num(i, 2, ss)) return 0.0;
        }
        while (i < s.size() && s[i] == ' ') ++i;
        if (i != s.size() || hh > 23 || mm > 59 || ss > 59) return 0.0;
    }
    return EncodeDate(y, m, d) + EncodeTime(hh, mm, ss);
}

Variant TKxDBList::ConvertColumnText(std::string_view text, int fieldType) {
    switch (fieldType) {
        case ftString:
        case ftFixedChar:
        case ftGuid:
        case ftWideString:
        case ftVariant: return Variant(std::string(text));
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftAutoInc: return Variant(StrToInt(text));
        case ftBoolean: return Variant(StrToBool(text));
        case ftFloat:
        case ftCurrency: return Variant(StrToFloat(text));
        // Rounded to four decimals: 1.23456 is scaled to 12345.6, rounded to 12346 and returned as
        // 1.2346.
        case ftBCD: return Variant(std::round(StrToFloat(text) * 10000.0) / 10000.0);
        case ftDate:
        case ftTime:
        case ftDateTime: return Variant::FromDateTime(NormalizeDateText(text));
        case ftLargeint: return Variant(StrToInt64(text));
        default: return Variant();
    }
}

int TKxDBList::RowCount() const {
    if (format_ == kFormatXml) return xml_ ? static_cast<int>(xml_->packet.Rows.size()) : 0;
    return static_cast<int>(rows_.size());
}

TRowDataInfo& TKxDBList::GetRowData(int index) {
    // XML rows have no slots or records, so there is nothing to hand out.
    if (format_ == kFormatXml) throw Failure("当前查询模式不支持GetRowData");
    if (index < 0 || index >= static_cast<int>(rows_.size()))
        throw Failure("GetRowData出错！无对应行" + std::to_string(index));
    return RecordOf(rows_[static_cast<size_t>(index)]);
}

TRowDataInfo* TKxDBList::FindRowById(uint32_t rowId, int hint) {
    // The hint saves the scan when the row has not moved; a stale hint costs time but cannot
    // return the wrong row, since the id is compared.
    if (hint >= 0 && hint < static_cast<int>(rows_.size()) && rows_[static_cast<size_t>(hint)].RowId == rowId)
        return &RecordOf(rows_[static_cast<size_t>(hint)]);
    for (RowSlot& r : rows_)
        if (r.RowId == rowId) return &RecordOf(r);
    return nullptr;
}

std::optional<std::string> TKxDBList::ColumnTextAt(int index, int column) {
    if (index < 0 || index >= RowCount() || column < 0 || column >= static_cast<int>(columns_.Count()))
        return std::nullopt;
    if (format_ == kFormatXml) {
        const auto& row = xml_->packet.Rows[static_cast<size_t>(index)];
        if (static_cast<size_t>(column) >= row.size()) return std::nullopt;
        return row[static_cast<size_t>(column)];
    }
    // A row without a record is read straight from the reply, so plain reading does not create
    // records.
    const RowSlot& slot = rows_[static_cast<size_t>(index)];
    TColumnText t;
    if (slot.RowLength == kHasRecord) {
        t = GetColumnText(records_.at(slot.RowId), static_cast<size_t>(column));
    } else {
        const char* data = reply_.get() + slot.Position;
        t = TextAt(data, LoadedColumnEnds(data, slot.RowLength, slot.RowId), static_cast<size_t>(column));
    }
    // An empty delimited text and a missing column both come back as no value.
    if (t.Length == 0) return std::nullopt;
    return std::string(t.Data, t.Length);
}

Variant TKxDBList::ColumnValue(int index, int column, int fieldType, const std::string& fieldName) {
    if (index < 0 || index >= RowCount() || column < 0 || column >= static_cast<int>(columns_.Count()))
        return Variant();
    if (format_ == kFormatXml) {
        const auto& row = xml_->packet.Rows[static_cast<size_t>(index)];
        if (static_cast<size_t>(column) >= row.size() || !row[static_cast<size_t>(column)]) return Variant();
        const std::string& text = *row[static_cast<size_t>(column)];
        try {
            return XmlValue(text, fieldType);
        } catch (...) {
            throw Failure("定位数据异常-1:" + FailureMessage(std::current_exception()));
        }
    }
    const RowSlot& slot = rows_[static_cast<size_t>(index)];
    TColumnText t;
    const char* end = reply_.get() + replyLength_;  // of the bytes the column text lies in
    if (slot.RowLength == kHasRecord) {
        TRowDataInfo& row = records_.at(slot.RowId);
        t = GetColumnText(row, static_cast<size_t>(column));
        // The text of an edited row lies in its own string, so the limit for the failure message
        // must be that string's end and not the reply's.
        if (row.Edited) end = row.Edited->data() + row.Edited->size();
    } else {
        const char* data = reply_.get() + slot.Position;
        t = TextAt(data, LoadedColumnEnds(data, slot.RowLength, slot.RowId), static_cast<size_t>(column));
    }
    if (t.Data == nullptr || t.Length == 0) return Variant();
    std::string_view text(t.Data, t.Length);
    try {
        return ConvertColumnText(text, fieldType);
    } catch (...) {
        // The column text and what follows it, for the operator to see where the packet went wrong.
        size_t avail = static_cast<size_t>(end - t.Data);
        // Shows up to 20 bytes beyond the text, cut at the end of the data: a 5-byte text with 12
        // bytes available gives 12, not 25.
        size_t n = std::min(avail, t.Length + 20);
        throw Failure("VarToBuffer Error FieldName:" + fieldName + "[" + std::to_string(column) + "]" +
                      std::string(text) + "|" + std::string(t.Data, n) + "|" +
                      FailureMessage(std::current_exception()));
    }
}

bool TKxDBList::Next() {
    // On the last row the position stays where it is and the result is false.
    if (index_ < RowCount() - 1) {
        ++index_;
        return true;
    }
    return false;
}

bool TKxDBList::Prior() {
    int n = RowCount();
    if (n == 0) return false;
    // Row 0 is not left backwards, so Prior never returns to the place before the first row.
    if (index_ > 0) {
        --index_;
        if (index_ >= n) index_ = n - 1;
        return true;
    }
    return false;
}

int TKxDBList::RecordNumber() const {
    // Before the first Next, a list with rows already reports record 1; an empty one reports 0.
    if (index_ == -1 && RowCount() > 0) return 1;
    return index_ + 1;
}

TKxBookmark TKxDBList::Bookmark() const {
    if (!HasCurrent()) return TKxBookmark{};
    uint32_t id =
        format_ == kFormatXml ? xml_->rowIds[static_cast<size_t>(index_)] : rows_[static_cast<size_t>(index_)].RowId;
    // The record number serves as a hint for finding the row again; the id is what identifies it.
    return TKxBookmark::Make(index_ + 1, id);
}

void TKxDBList::GotoBookmark(const TKxBookmark& bookmark) {
    uint32_t id = bookmark.RowId();
    int hint = bookmark.RecordNumber() - 1;
    int n = RowCount();
    auto idAt = [&](int i) {
        return format_ == kFormatXml ? xml_->rowIds[static_cast<size_t>(i)] : rows_[static_cast<size_t>(i)].RowId;
    };
    // If a row ahead of the bookmarked one was deleted, the id at the hint differs and the scan
    // below finds it: a bookmark made at index 4 leads to index 3. A deleted row ends in the
    // failure, with index_ unchanged.
    if (hint >= 0 && hint < n && idAt(hint) == id) {
        index_ = hint;
        return;
    }
    for (int i = 0; i < n; ++i) {
        if (idAt(i) == id) {
            index_ = i;
            return;
        }
    }
    throw Failure("Bookmark not found");
}

// ---- editing

void TKxDBList::SetColumnText(int index, int column, const std::string& text) {
    if (column < 0 || column >= static_cast<int>(columns_.Count())) throw Failure("ModifyField 列号不正确");
    if (format_ == kFormatXml) {
        if (index < 0 || index >= RowCount()) throw Failure("ModifyField 传入的pRowInfo为Nil");
        auto& row = xml_->packet.Rows[static_cast<size_t>(index)];
        // A packet row may hold fewer cells than there are columns, so it is widened before the
        // cell is addressed.
        row.resize(columns_.Count());
        // An empty text is stored as no value, so it reads back the way an empty delimited field
        // does.
        row[static_cast<size_t>(column)] = text.empty() ? std::nullopt : std::optional<std::string>(text);
        return;
    }
    if (index < 0 || index >= static_cast<int>(rows_.size())) throw Failure("ModifyField 传入的pRowInfo为Nil");
    // These bytes delimit fields and rows, so inside a value they would shift the columns after it
    // or cut the row short.
    for (char c : text)
        if (c == '\0' || c == kFieldEnd || c == kRowEnd) throw Failure("字段值中不允许出现控制字符");
    TRowDataInfo& row = RecordOf(rows_[static_cast<size_t>(index)]);
    if (!row.Edited) {
        row.Edited = std::make_unique<std::string>(reply_.get() + row.Position, static_cast<size_t>(row.RowLength));
        // The closing row end is part of Edited but not of RowLength, which is why the length is
        // taken as size() - 1 further down.
        row.Edited->push_back(kRowEnd);
        row.Capacity = row.RowLength > 511 ? static_cast<uint32_t>(row.RowLength) * 2 : 1024;
        row.ChangeStatus = kRowChanged;
    }
    ColumnEndsOf(row);  // an edited row keeps its own offsets from here on
    std::vector<int32_t>& ends = *row.ColumnEnds;
    if (!row.ChangeMarks) row.ChangeMarks = std::make_unique<std::string>(columns_.Count(), '\0');
    TColumnText t = GetColumnText(row, static_cast<size_t>(column));
    // Kept as an offset because changing the string may move its storage and leave t.Data
    // dangling.
    size_t start = static_cast<size_t>(t.Data - row.Edited->data());
    if (ends[static_cast<size_t>(column)] == 0) {
        // The row lacks this column's terminator: complete the missing ones first.
        size_t have = 0;
        while (have < columns_.Count() && ends[have] != 0) ++have;
        // A row with one terminator out of three columns gets two more, placed before the closing
        // row end. The offsets, the text and its start are then taken afresh, since all of them
        // may have changed.
        std::string missing(columns_.Count() - have, kFieldEnd);
        row.Edited->insert(row.Edited->size() - 1, missing);
        row.RowLength = static_cast<int32_t>(row.Edited->size() - 1);
        ComputeOffsets(row.Edited->data(), row.RowLength, ends);
        t = GetColumnText(row, static_cast<size_t>(column));
        start = static_cast<size_t>(t.Data - row.Edited->data());
    }
    long delta = static_cast<long>(text.size()) - static_cast<long>(t.Length);
    if (row.Edited->size() + static_cast<size_t>(std::max(0L, delta)) + 10 >= row.Capacity)
        row.Capacity += static_cast<uint32_t>(std::max(0L, delta)) + 512;
    row.Edited->replace(start, t.Length, text);
    // Ends from this column on move by the change in length, while earlier ones stay. With ends 3,
    // 4 and 6, putting "XY" into the empty column 1 gives 3, 6 and 8. Zero entries mark missing
    // terminators and must remain zero.
    for (size_t k = static_cast<size_t>(column); k < ends.size(); ++k)
        if (ends[k] != 0) ends[k] += static_cast<int32_t>(delta);
    row.RowLength = static_cast<int32_t>(row.Edited->size() - 1);
    (*row.ChangeMarks)[static_cast<size_t>(column)] = '\x01';
    // An inserted row keeps its inserted status when it is edited.
    if (row.ChangeStatus == kRowAsLoaded) row.ChangeStatus = kRowChanged;
}

int TKxDBList::InsertEmptyRow(int before) {
    int n = RowCount();
    // A position out of range means appending.
    if (before < 0 || before > n) before = n;
    if (format_ == kFormatXml) {
        xml_->packet.Rows.insert(xml_->packet.Rows.begin() + before,
                                 std::vector<std::optional<std::string>>(columns_.Count()));
        // The counter goes on from the load, so a deleted row's id is not given out again and old
        // bookmarks cannot land on a new row.
        xml_->rowIds.insert(xml_->rowIds.begin() + before, ++rowIdCounter_);
        return before;
    }
    if (format_ == kFormatNone) throw Failure("没有打开的数据，无法插入记录");
    TRowDataInfo row;
    // An empty row is one terminator per column plus the row end: with three columns that is 4
    // bytes and a RowLength of 3.
    row.Edited = std::make_unique<std::string>(columns_.Count(), kFieldEnd);
    row.Edited->push_back(kRowEnd);
    row.RowLength = static_cast<int32_t>(columns_.Count());
    row.Capacity = static_cast<uint32_t>(longestRow_) + 512;
    row.ChangeStatus = kRowInserted;
    row.RowId = ++rowIdCounter_;
    const uint32_t id = row.RowId;
    records_.insert_or_assign(id, std::move(row));
    // The zero position is not used, because kHasRecord sends readers to the record. index_ is
    // left as it was; the caller gets the new row's index and moves there itself.
    rows_.insert(rows_.begin() + before, RowSlot{0, kHasRecord, id});
    return before;
}

void TKxDBList::DeleteRow(int index) {
    if (index < 0 || index >= RowCount()) {
        if (format_ == kFormatXml)
            throw Failure("删除时发生异常，数据未找到！当前行" + std::to_string(index + 1) +
                          "总行数:" + std::to_string(RowCount()));
        throw Failure("删除记录失败，未找到源记录！");
    }
    if (format_ == kFormatXml) {
        xml_->packet.Rows.erase(xml_->packet.Rows.begin() + index);
        xml_->rowIds.erase(xml_->rowIds.begin() + index);
    } else {
        const RowSlot& slot = rows_[static_cast<size_t>(index)];
        // The record goes first, because slot refers into rows_ and is no longer valid after the
        // erase below.
        if (slot.RowLength == kHasRecord) records_.erase(slot.RowId);
        rows_.erase(rows_.begin() + index);
    }
    // Deleting the last row while it is current moves the position to the new last row; once the
    // list is empty it becomes -1.
    if (index_ >= RowCount()) index_ = RowCount() - 1;
}

}  // namespace gtquery
