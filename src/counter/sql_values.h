#pragma once
// Counter values on their way into SQL: texts as quoted literals, numbers only after they proved to be
// numbers, so that no reply value can change a statement.
#include <string>
#include <string_view>

namespace gtquery {

// True for an optional sign, decimal digits and an optional fraction (blanks around are allowed).
bool IsSqlNumber(std::string_view value);
// The value, trimmed, as a number literal; raises "<check>: <column> 的值 '<value>' 不是数字" when it is
// not a number.
std::string SqlNumber(std::string_view value, std::string_view column, std::string_view check);

}  // namespace gtquery

#include <utility>
#include <vector>

namespace gtquery {

using SqlColumns = std::vector<std::pair<std::string, std::string>>;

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
