#pragma once
// Reader of the counter's reply packets. A packet is a run of sections; every count, column name and
// value of a section ends with the byte 0x01:
//   C 0x01  R 0x01  name1 0x01 ... nameC 0x01  value 0x01 ... (R rows of C values)
// Parsing writes a NUL over every terminator so that each cell is a C string inside the data buffer;
// nothing is copied per cell.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace gtquery {

inline constexpr char kUnpackTerminator = '\x01';

// One cell: the address of its text inside the reader's data. Owns nothing; valid until its section
// is refilled, cleared or freed (and, for a reader that does not own its data, as long as the buffer).
class TField {
public:
    TField() = default;
    explicit TField(const char* text) : text_(text), size_(std::char_traits<char>::length(text)) {}
    // size: the length of the text up to its NUL end, known to the parser; heldNul: the cell went on
    // past a NUL byte of its own (the text is cut there).
    TField(const char* text, size_t size, bool heldNul = false) : text_(text), size_(size), heldNul_(heldNul) {}

    const char* Text() const { return text_; }
    std::string_view View() const { return {text_, size_}; }
    std::string AsString() const { return std::string(text_, size_); }
    // The text as a floating-point number rounded to the nearest integer (halves to the even
    // neighbour); failing that, the text as an integer; 0 when it is neither.
    int32_t AsInteger() const;
    // True when the counter's value held a NUL byte: what the text shows is only its start.
    bool HeldNul() const { return heldNul_; }

private:
    const char* text_ = "";
    size_t size_ = 0;
    bool heldNul_ = false;
};

class TUnpack;

// One result set of a packet, walked row by row.
class TUnpackSection {
public:
    explicit TUnpackSection(TUnpack& owner) : owner_(&owner) {}
    TUnpackSection(const TUnpackSection&) = delete;
    TUnpackSection& operator=(const TUnpackSection&) = delete;

    void First();
    void Next();
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }
    // The named column's cell in the current row; raises "找不到列 " + name. The comparison is byte for
    // byte, case-sensitive.
    const TField& FieldByName(std::string_view name) const;
    // The same without raising: null when the header has no such column.
    const TField* FindField(std::string_view name) const;
    // The name of the first column whose cell in the current row held a NUL byte; empty when none did.
    std::string ColumnHoldingNul() const;
    void Clear();

    int32_t ColCount() const { return colCount_; }
    int32_t RowCount() const { return rowCount_; }
    int32_t RowStart() const { return rowStart_; }
    size_t CellCount() const { return cells_.size(); }
    const TField& Cell(size_t index) const { return cells_.at(index); }
    TUnpack& Owner() const { return *owner_; }

private:
    friend class TUnpack;
    int HeaderIndex(std::string_view name) const;

    TUnpack* owner_;
    std::shared_ptr<const void> keepAlive_;  // the reader's own buffer that the cells point into
    int32_t colCount_ = 0;
    int32_t rowCount_ = 0;
    std::vector<TField> cells_;
    bool eof_ = true;
    bool bof_ = true;
    int32_t rowStart_ = 0;
};

class TUnpack {
public:
    // ownsData: Unpack copies the packet into a buffer of the reader's own; otherwise it parses the
    // caller's buffer in place (its terminators become NUL bytes) and the cells point into it.
    explicit TUnpack(bool ownsData);
    virtual ~TUnpack();
    TUnpack(const TUnpack&) = delete;
    TUnpack& operator=(const TUnpack&) = delete;

    // Parses a packet. length <= 0 clears every section and leaves the section count as it was.
    // Raises "解包列个数错误", "解包记录数错误" or "行、列数与实际不符" on a malformed packet;
    // sections parsed before the failing one stay filled.
    void Unpack(char* buffer, int32_t length);
    // For a reader that owns its data (the packet is copied); a reader working in place needs a
    // writable buffer and raises here.
    void Unpack(const char* buffer, int32_t length);
    void Unpack(std::string_view packet) { Unpack(packet.data(), static_cast<int32_t>(packet.size())); }

    TUnpackSection& Sections(int32_t index) { return *sections_.at(static_cast<size_t>(index)); }
    const TUnpackSection& Sections(int32_t index) const { return *sections_.at(static_cast<size_t>(index)); }
    bool OwnsData() const { return ownsData_; }
    int32_t Capacity() const { return static_cast<int32_t>(sections_.size()); }
    int32_t SectionCount() const { return sectionCount_; }

private:
    void Parse(char* data, int32_t length);

    bool ownsData_;
    // A copy per Unpack, shared with the sections whose cells point into it: a section that a later,
    // shorter packet does not refill keeps its cells readable.
    std::shared_ptr<std::vector<char>> data_;
    std::vector<std::unique_ptr<TUnpackSection>> sections_;
    int32_t sectionCount_ = 0;
};

// A reader with a current section, so that a packet can be walked like one table.
class TUnPackEx : public TUnpack {
public:
    explicit TUnPackEx(bool ownsData) : TUnpack(ownsData) {}

    void SetSection(int32_t index) { curSection_ = index; }
    int32_t CurSection() const { return curSection_; }

    void First() { Current().First(); }
    void Next() { Current().Next(); }
    bool Eof() const { return Current().Eof(); }
    const TField& FieldByName(std::string_view name) const { return Current().FieldByName(name); }
    const TField* FindField(std::string_view name) const { return Current().FindField(name); }
    std::string ColumnHoldingNul() const { return Current().ColumnHoldingNul(); }
    // The row count the current section declares.
    int32_t RecordCount() const { return Current().RowCount(); }

private:
    TUnpackSection& Current() { return Sections(curSection_); }
    const TUnpackSection& Current() const { return Sections(curSection_); }

    int32_t curSection_ = 0;
};

}  // namespace gtquery
