#pragma once
// The literal values of one data-changing statement lifted out as parameters, so that statements
// differing only in their values share one compiled form. A statement sent with its values written
// into it is otherwise compiled anew each time, with the Oracle rules' row triggers coded into it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gtquery::world {

struct SqlLiteral {
    enum class Kind { Text, Integer, Real };
    Kind kind;
    std::string text;  // a Text literal's value (quotes undone); a number's digits as written
};

struct LiftedSql {
    std::string text;  // the statement with :kx_lit1, :kx_lit2, ... in place of its literals
    std::vector<SqlLiteral> values;
};

constexpr const char* kLiftedParamPrefix = ":kx_lit";

// Only a single INSERT, UPDATE or DELETE with at least one literal is lifted. Kept as written: hex
// and prefixed literals (x'..', 0x..), integers too wide for 64 bits (SQLite reads them as floating
// point in its own way), and a literal right after BY (ORDER BY 1 names a column, a parameter would not).
std::optional<LiftedSql> LiftLiterals(std::string_view sql);

}  // namespace gtquery::world
