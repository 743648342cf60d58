#pragma once
// Counter values on their way into SQL: texts as quoted literals, numbers only after they proved to be
// numbers, so that no reply value can change a statement.
#include <string>
#include <string_view>

namespace gtquery {

// True for an optional sign, decimal digits and an optional fraction (blanks around are allowed).
bool IsSqlNumber(std::string_view value);
// The value, trimmed, as a number literal; raises "<check>: <column> 的值 '<value>' 不是数字" when it is
// not a number, or "... 超出数值范围" when its magnitude is not below 1e126 (what a NUMBER holds).
std::string SqlNumber(std::string_view value, std::string_view column, std::string_view check);

// A plain number (IsSqlNumber) in one form, for comparing as the database compares numbers: no
// leading zeros, no trailing zeros of the fraction, no sign on zero ("0101", "+101.0" → "101"). Any other
// text comes back unchanged.
std::string CanonicalNumber(std::string_view value);

// A finite decimal (sign, digits with an optional fraction, an optional exponent; blanks around)
// whose magnitude is below 1e126. Blank counts as no value (stored as null) and is accepted.
bool IsStorableNumber(std::string_view value);

// The bytes a gateway reply packet uses for its own structure (NUL, 0x01, 0x02, 0x08): a stored value
// holding one could never be read back. Tab, CR and LF are ordinary text.
bool HasPacketByte(std::string_view value);

// Raises "<check>: <column> 的值含有控制字符0x00" when a cell of the reader's current row held a NUL byte
// (its text is cut there, so no check of the text could see it).
class TUnPackEx;
void CheckRowHasNoNul(const TUnPackEx& row, std::string_view check);

// A text value for a statement, quoted; raises "<check>: <column> 的值含有控制字符0xNN" first.
std::string SqlText(std::string_view value, std::string_view column, std::string_view check);

}  // namespace gtquery

#include <initializer_list>
#include <utility>
#include <vector>

namespace gtquery {

using SqlColumns = std::vector<std::pair<std::string, std::string>>;

// Every value of a row to be stored: no packet byte in any value, and each column named in `numbers`
// (compared ignoring ASCII case) blank or a storable number. Raises "<table>: <column> ..." naming the
// first bad one, before anything is sent.
void CheckStoredValues(std::string_view table, const SqlColumns& columns, std::initializer_list<const char*> numbers);

// "insert into <table>(c1,c2,...) values('v1','v2',...)" with every value a quoted text literal.
std::string BuildTextInsert(std::string_view table, const SqlColumns& columns);

// The same row inserted only when no row of the table meets `identity` (a condition on the table's
// columns, its values already quoted or validated): "insert into <table>(c1,...) select 'v1',... from
// dual where not exists (select 1 from <table> where <identity>)". A resend after a lost reply
// changes nothing.
std::string BuildConditionalTextInsert(std::string_view table, const SqlColumns& columns, std::string_view identity);

// Statements applied whole or not at all: one anonymous block that commits at its end and, on any
// failure, rolls back and raises the failure again.
std::string BuildAtomicBlock(const std::vector<std::string>& statements);

}  // namespace gtquery
