#include "counter/sql_values.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "common/failure.h"
#include "common/gbk_text.h"
#include "counter/unpack.h"

namespace gtquery {

// A point needs digits on both sides: "-12.50" passes, ".5" and "5." do not.
bool IsSqlNumber(std::string_view value) {
    std::string t = Trim(value);
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t digits = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
    if (digits == 0) return false;
    if (i < t.size() && t[i] == '.') {
        ++i;
        size_t fraction = 0;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++fraction;
        if (fraction == 0) return false;
    }
    // Leftover text means no number: "1e3" stops at index 1 of 3 and is refused.
    return i == t.size();
}

namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }

// The value as "<check>: <column> 的值", and the value itself only when it holds no packet byte.
std::string Named(std::string_view check, std::string_view column) {
    return std::string(check) + ": " + std::string(column) + " 的值";
}

std::string Hex2(unsigned char c) {
    static const char* digits = "0123456789ABCDEF";
    return std::string("0x") + digits[c >> 4] + digits[c & 15];
}

void CheckPacketBytes(std::string_view value, std::string_view column, std::string_view check) {
    for (char c : value)
        if (HasPacketByte(std::string_view(&c, 1)))
            throw Failure(Named(check, column) + "含有控制字符" + Hex2(static_cast<unsigned char>(c)));
}

// The decimal exponent of the first significant digit of a number whose digits are `digits` (the
// point after `integerDigits` of them) times 10^exponent; nullopt for zero.
std::optional<int64_t> LeadingExponent(std::string_view digits, size_t integerDigits, int64_t exponent) {
    for (size_t k = 0; k < digits.size(); ++k)
        if (digits[k] != '0') return static_cast<int64_t>(integerDigits) - 1 - static_cast<int64_t>(k) + exponent;
    return std::nullopt;
}

// A NUMBER holds magnitudes below 1e126: the first significant digit at 10^125 at most.
constexpr int64_t kMaxLeadingExponent = 125;

}  // namespace

std::string SqlNumber(std::string_view value, std::string_view column, std::string_view check) {
    CheckPacketBytes(value, column, check);
    if (!IsSqlNumber(value)) throw Failure(Named(check, column) + " '" + std::string(value) + "' 不是数字");
    std::string t = Trim(value);
    const size_t from = t[0] == '+' || t[0] == '-' ? 1 : 0;
    const size_t point = t.find('.');
    std::string digits = t.substr(from, point == std::string::npos ? std::string::npos : point - from);
    const size_t integerDigits = digits.size();
    if (point != std::string::npos) digits += t.substr(point + 1);
    const auto lead = LeadingExponent(digits, integerDigits, 0);
    if (lead && *lead > kMaxLeadingExponent)
        throw Failure(Named(check, column) + " '" + std::string(value) + "' 超出数值范围(绝对值须小于1e126)");
    return t;
}

std::string CanonicalNumber(std::string_view value) {
    if (!IsSqlNumber(value)) return std::string(value);
    std::string t = Trim(value);
    const bool negative = t[0] == '-';
    if (t[0] == '+' || t[0] == '-') t.erase(0, 1);
    const size_t point = t.find('.');
    std::string whole = t.substr(0, point), fraction = point == std::string::npos ? "" : t.substr(point + 1);
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (whole.empty()) whole = "0";
    std::string out = whole + (fraction.empty() ? "" : "." + fraction);
    return negative && out != "0" ? "-" + out : out;
}

bool IsStorableNumber(std::string_view value) {
    const std::string t = Trim(value);
    if (t.empty()) return true;
    size_t i = 0;
    if (t[i] == '+' || t[i] == '-') ++i;
    std::string digits;
    size_t integerDigits = 0;
    while (i < t.size() && Digit(t[i])) digits += t[i++], ++integerDigits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && Digit(t[i])) digits += t[i++];
    }
    if (digits.empty()) return false;
    int64_t exponent = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
        const size_t start = i;
        // Saturates far beyond any limit: 1e999999999999 must not wrap round to a small number.
        while (i < t.size() && Digit(t[i])) exponent = std::min<int64_t>(exponent * 10 + (t[i++] - '0'), 1000000000);
        if (i == start) return false;
        if (negative) exponent = -exponent;
    }
    if (i != t.size()) return false;
    const auto lead = LeadingExponent(digits, integerDigits, exponent);
    return !lead || *lead <= kMaxLeadingExponent;
}

bool HasPacketByte(std::string_view value) {
    for (char c : value)
        if (c == '\0' || c == '\x01' || c == '\x02' || c == '\x08') return true;
    return false;
}

void CheckRowHasNoNul(const TUnPackEx& row, std::string_view check) {
    const std::string column = row.ColumnHoldingNul();
    if (!column.empty()) throw Failure(Named(check, column) + "含有控制字符0x00");
}

std::string SqlText(std::string_view value, std::string_view column, std::string_view check) {
    CheckPacketBytes(value, column, check);
    return QuoteSql(std::string(value));
}

void CheckStoredValues(std::string_view table, const SqlColumns& columns, std::initializer_list<const char*> numbers) {
    for (const auto& [name, value] : columns) {
        CheckPacketBytes(value, name, table);
        for (const char* number : numbers) {
            if (!SameTextAscii(name, number)) continue;
            if (!IsStorableNumber(value))
                throw Failure(Named(table, name) + " '" + value +
                              "' 不是有效数字(须为有限的十进制数，绝对值小于1e126)");
            break;
        }
    }
}

}  // namespace gtquery

namespace gtquery {

namespace {

void ColumnLists(const SqlColumns& columns, std::string& names, std::string& values) {
    size_t nameBytes = 0, valueBytes = 0;
    for (const auto& [name, value] : columns) {
        nameBytes += name.size() + 1;
        // Two quotes and a comma for each value; the extra sixteenth reserved below leaves room
        // for quoting that lengthens the text.
        valueBytes += value.size() + 3;
    }
    names.reserve(nameBytes);
    values.reserve(valueBytes + valueBytes / 16);
    for (const auto& [name, value] : columns) {
        // The state of names decides the comma for both lists, so the first column's name must not
        // be empty.
        if (!names.empty()) {
            names += ',';
            values += ',';
        }
        names += name;
        AppendQuotedSql(values, value);
    }
}

}  // namespace

std::string BuildTextInsert(std::string_view table, const SqlColumns& columns) {
    std::string names, values;
    ColumnLists(columns, names, values);
    return "insert into " + std::string(table) + "(" + names + ") values(" + values + ")";
}

std::string BuildConditionalTextInsert(std::string_view table, const SqlColumns& columns, std::string_view identity) {
    std::string names, values;
    ColumnLists(columns, names, values);
    const std::string t(table);
    return "insert into " + t + "(" + names + ") select " + values + " from dual where not exists (select 1 from " + t +
           " where " + std::string(identity) + ")";
}

// Statements come without a closing semicolon, which is added here. Commit and rollback act on the
// whole transaction, so earlier uncommitted work of the same session is settled with them.
std::string BuildAtomicBlock(const std::vector<std::string>& statements) {
    std::string block = "begin\r\n";
    for (const auto& s : statements) block += "  " + s + ";\r\n";
    block += "  commit;\r\nexception\r\n  when others then\r\n    rollback;\r\n    raise;\r\nend;";
    return block;
}

}  // namespace gtquery
