#include "query_packet.h"

#include <cctype>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/convert.h"
#include "common/failure.h"
#include "common/gbk_text.h"
#include "gateway/gateway_package.h"
#include "gateway_rows.h"

namespace gtquery::world {

bool LooksLikeDateTime(std::string_view v) {
    // 'YYYY-MM-DD' or 'YYYY-MM-DD HH:MM:SS' as SQLite's date functions write them
    if (v.size() != 10 && v.size() != 19) return false;
    for (size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        bool want = (i == 4 || i == 7)     ? c == '-'
                    : (i == 10)            ? c == ' '
                    : (i == 13 || i == 16) ? c == ':'
                                           : std::isdigit(static_cast<unsigned char>(c)) != 0;
        if (!want) return false;
    }
    return true;
}

std::string GatewayDateText(std::string_view v) {
    std::string d;
    for (char c : v)
        if (std::isdigit(static_cast<unsigned char>(c))) d += c;
    if (d.size() == 8) return d;
    if (d.size() == 14) return d.substr(0, 8) + " " + d.substr(8, 2) + ":" + d.substr(10, 2) + ":" + d.substr(12, 2);
    return std::string(v);
}

std::string PacketColumnName(const std::string& columnName) {
    std::string name = UpperAscii(columnName);
    // An unaliased expression is named by its text; the packet takes names of 200 bytes at most.
    if (name.size() > kMaxColumnName) {
        size_t cut = 0;
        while (cut < kMaxColumnName) cut += (IsGbkLeadByte(static_cast<unsigned char>(name[cut])) ? 2 : 1);
        name.resize(cut > kMaxColumnName ? cut - 2 : cut);
    }
    return name;
}

namespace {

int DeclaredWidth(const std::string& decl) {
    size_t a = decl.find('(');
    if (a == std::string::npos) return 0;
    auto n = TryStrToInt(decl.substr(a + 1, decl.find_first_of(",)", a) - a - 1));
    return n.value_or(0);
}

enum class Kind { Text, Integer, Float, DateTime };

Kind DeclaredKind(const std::string& declUpper) {
    // A NUMBER column is declared "NUMBER TEXT(p,s)" in trade.db (its values are kept as exact texts).
    if (declUpper.rfind("NUMBER", 0) == 0) return Kind::Float;
    if (declUpper.find("DATE") != std::string::npos || declUpper.find("TIME") != std::string::npos)
        return Kind::DateTime;
    if (declUpper.find("CHAR") != std::string::npos || declUpper.find("TEXT") != std::string::npos ||
        declUpper.find("CLOB") != std::string::npos)
        return Kind::Text;
    if (declUpper.find("INT") != std::string::npos) return Kind::Integer;
    if (declUpper.find("NUMBER") != std::string::npos || declUpper.find("NUMERIC") != std::string::npos ||
        declUpper.find("REAL") != std::string::npos || declUpper.find("FLOA") != std::string::npos ||
        declUpper.find("DOUB") != std::string::npos || declUpper.find("DEC") != std::string::npos)
        return Kind::Float;
    return Kind::Text;
}

void CheckCell(std::string_view t) {
    for (char c : t)
        if (c == '\0' || c == kFieldEnd || c == kRowEnd) throw Failure("数据包中不允许控制字符：数据");
}

// What the rows have shown of one column. A cell's text is the same whatever the column's kind turns
// out to be, except in an expression's column: a float there is written as a number until a text shows
// the column to be text (then SQLite's own text of it stands), and its texts are rewritten as dates
// when every value turns out to be one. Those cells are put right once the last row is known.
struct Column {
    std::string decl;  // upper case; empty for an expression
    Kind declared = Kind::Text;
    bool anyText = false, anyFloat = false, anyInt = false, anyValue = false, allDates = true, allInts = true;
    size_t width = 0;                                          // the longest value's text
    std::vector<std::pair<uint64_t, std::string>> floatTexts;  // (row, SQLite's text) while they may be needed

    bool Expression() const { return decl.empty(); }
    Kind Final() const {
        Kind k = declared;
        if (Expression()) {
            if (!anyValue)
                k = Kind::Text;
            else if (anyText)
                k = allDates && !anyInt && !anyFloat ? Kind::DateTime : Kind::Text;
            else
                k = anyFloat ? Kind::Float : Kind::Integer;
        }
        if (k == Kind::Integer && !allInts) k = Kind::Float;
        if (k == Kind::Float && allInts && !decl.empty() && decl.find(',') == std::string::npos &&
            decl.find("NUMBER") != std::string::npos)
            k = Kind::Integer;  // NUMBER(n) without a scale holds whole numbers
        return k;
    }
    // Cells written before the end that the final kind writes otherwise.
    bool NeedsRewrite() const {
        if (!Expression()) return false;
        const Kind k = Final();
        return (k == Kind::DateTime) || (k == Kind::Text && !floatTexts.empty());
    }
};

// Appends one cell's text for the column as far as the rows so far tell.
void AppendCell(SqliteStatement& st, int c, Column& col, uint64_t row, std::string& out) {
    const SqliteStatement::Type type = st.ColumnType(c);
    if (type == SqliteStatement::Type::Null) return;
    col.anyValue = true;
    int64_t i = 0;
    double f = 0;
    if (type == SqliteStatement::Type::Integer) i = st.Int(c);
    if (type == SqliteStatement::Type::Float) f = st.Float(c);
    const std::string_view text = st.TextView(c);  // after the numeric read: it converts the value
    col.width = std::max(col.width, text.size());
    auto put = [&out](std::string_view cell) {
        CheckCell(cell);
        out.append(cell);
    };
    const bool dateColumn = col.declared == Kind::DateTime && !col.Expression();
    switch (type) {
        case SqliteStatement::Type::Integer:
            col.anyInt = true, col.allDates = false;
            if (i < INT32_MIN || i > INT32_MAX) col.allInts = false;
            if (dateColumn)
                put(GatewayDateText(text));
            else
                out += IntToStr(i);
            break;
        case SqliteStatement::Type::Float:
            col.anyFloat = true, col.allDates = false;
            if (f != double(int64_t(f)) || f < INT32_MIN || f > INT32_MAX) col.allInts = false;
            if (dateColumn) {
                put(GatewayDateText(text));
            } else if (col.declared == Kind::Text && !col.Expression()) {
                put(text);
            } else if (!col.Expression() || !col.anyText) {
                out += FloatToStr(f);
                if (col.Expression()) col.floatTexts.emplace_back(row, std::string(text));
            } else {
                put(text);  // an expression already shown to be text
            }
            break;
        default: {  // text and blobs, as their bytes
            col.anyText = true;
            // A NUMBER's canonical text: whole and within 32 bits, or not (it matters to numbers only:
            // a text makes an expression's column text).
            if (col.allInts && !col.Expression() && (col.declared == Kind::Integer || col.declared == Kind::Float)) {
                const std::string t(text);
                auto n = type == SqliteStatement::Type::Text ? TryStrToInt64(t) : std::nullopt;
                if (!n || *n < INT32_MIN || *n > INT32_MAX || IntToStr(*n) != t) col.allInts = false;
            } else {
                col.allInts = false;
            }
            if (!LooksLikeDateTime(text)) col.allDates = false;
            put(dateColumn ? std::string_view(GatewayDateText(text)) : text);
            break;
        }
    }
}

std::string ColumnName(SqliteStatement& st, int c) { return PacketColumnName(st.ColumnName(c)); }

std::string Header(SqliteStatement& st, const std::vector<Column>& columns) {
    std::string h;
    h += kFieldEnd;
    h += "KXDATA";
    h += kRowEnd;
    h += ' ';  // filler byte, not interpreted
    for (size_t c = 0; c < columns.size(); ++c) {
        const Column& col = columns[c];
        const std::string name = ColumnName(st, int(c));
        for (char ch : name)
            if (ch == '\0' || ch == kFieldEnd || ch == kRowEnd || ch == kTokenEnd)
                throw Failure("数据包中不允许控制字符：列名");
        if (name.empty()) throw Failure("列定义超出限制：" + name);
        const Kind k = col.Final();
        int width = 0;
        const char* type = "string";
        switch (k) {
            case Kind::Integer: type = "i4"; break;
            case Kind::Float: type = "r8"; break;
            case Kind::DateTime: type = "dateTime"; break;
            case Kind::Text: width = std::max({DeclaredWidth(col.decl), int(col.width), 1}); break;
        }
        h += name + kTokenEnd + type + kTokenEnd + std::to_string(width) + kTokenEnd + "0" + kTokenEnd + "0" +
             kTokenEnd + kFieldEnd;
    }
    h += kRowEnd;
    return h;
}

// Puts right the cells of the columns whose final kind writes them otherwise: a second copy of the
// rows, made only for such a column (an expression that turned out to be all dates, or a float among
// texts).
std::string Rewritten(std::string_view rows, std::vector<Column>& columns) {
    std::vector<size_t> next(columns.size(), 0);  // the next float text of each column
    std::string out, body;
    out.reserve(rows.size());
    size_t pos = 0;
    for (uint64_t row = 0; pos < rows.size(); ++row) {
        const size_t lenEnd = rows.find(kFieldEnd, pos);
        const size_t start = lenEnd + 1;
        const size_t end = start + size_t(std::stoull(std::string(rows.substr(pos, lenEnd - pos))));
        body.clear();
        size_t at = start;
        for (size_t c = 0; c < columns.size(); ++c) {
            const size_t stop = rows.find(kFieldEnd, at);
            std::string_view cell = rows.substr(at, stop - at);
            Column& col = columns[c];
            if (col.NeedsRewrite() && !cell.empty()) {
                if (col.Final() == Kind::DateTime) {
                    body += GatewayDateText(cell);
                } else if (next[c] < col.floatTexts.size() && col.floatTexts[next[c]].first == row) {
                    body += col.floatTexts[next[c]++].second;
                } else {
                    body += cell;
                }
            } else {
                body += cell;
            }
            body += kFieldEnd;
            at = stop + 1;
        }
        out += std::to_string(body.size());
        out += kFieldEnd;
        out += body;
        out += kRowEnd;
        pos = end + 1;
    }
    return out;
}

}  // namespace

std::string QueryPacket(SqliteStatement& st) {
    const int n = st.ColumnCount();
    std::vector<Column> columns(static_cast<size_t>(n));
    for (int c = 0; c < n; ++c) {
        Column& col = columns[size_t(c)];
        col.decl = UpperAscii(st.ColumnDeclType(c));
        if (!col.decl.empty()) col.declared = DeclaredKind(col.decl);
    }
    // The header is known only at the end: the rows go after room enough for any header of these
    // columns, and the header is written at the end of that room.
    const size_t room = 16 + size_t(n) * (kMaxColumnName + kMaxColumnTypeWord + 24);
    std::string out(room, ' ');
    std::string row;
    uint64_t rows = 0;
    while (st.Step()) {
        row.clear();
        for (int c = 0; c < n; ++c) {
            AppendCell(st, c, columns[size_t(c)], rows, row);
            row += kFieldEnd;
        }
        out += std::to_string(row.size());
        out += kFieldEnd;
        out += row;
        out += kRowEnd;
        ++rows;
    }
    bool rewrite = false;
    for (auto& col : columns) {
        if (col.NeedsRewrite()) rewrite = true;
        if (col.Final() != Kind::Text || col.Expression() == false) col.floatTexts.clear();
    }
    const std::string header = Header(st, columns);
    if (rewrite) return header + Rewritten(std::string_view(out).substr(room), columns);
    out.replace(room - header.size(), header.size(), header);
    out.erase(0, room - header.size());
    return out;
}

}  // namespace gtquery::world
