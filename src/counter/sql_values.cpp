/*
 * Checks numbers and assembles statement text for the database. SqlNumber returns a value only
 * after IsSqlNumber accepts it; the two insert builders share ColumnLists for their quoted values,
 * and BuildAtomicBlock wraps finished statements. Table names, column names and identity
 * conditions go in as given, so the caller answers for them.
 */
#include "counter/sql_values.h"

#include <cctype>

#include "common/failure.h"
#include "common/gbk_text.h"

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

std::string SqlNumber(std::string_view value, std::string_view column, std::string_view check) {
    if (!IsSqlNumber(value)) {
        throw Failure(std::string(check) + ": " + std::string(column) + " 的值 '" + std::string(value) + "' 不是数字");
    }
    return Trim(value);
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
