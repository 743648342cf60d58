#pragma once
// What an Oracle database does with the values it is given, for every backend of the world: the column
// types read from the Oracle DDL of the trading schema, the canonical text of a NUMBER, and the ORA
// texts of a refused value. A backend enforces these on its own terms (the SQLite one in
// sqlite_oracle_rules.h); the schema text itself stays Oracle's.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gtquery::world {

struct OracleType {
    enum class Kind { Number, Varchar2, Char, Date, Other };
    Kind kind = Kind::Other;
    int precision = 38;  // NUMBER: digits in all (38 when not declared)
    int scale = 0;       // NUMBER: digits after the point
    int length = 0;      // VARCHAR2, CHAR: bytes (the database's character set is the multi-byte GBK)
};

// "NUMBER(19,2)", "VARCHAR2(64)", "CHAR(1)", "DATE"; anything else is Other.
OracleType ParseOracleType(std::string_view text);

struct OracleColumn {
    std::string name;  // upper case, as Oracle keeps unquoted names
    OracleType type;
};

struct OracleTable {
    std::string name;
    std::vector<OracleColumn> columns;
};

// The tables of a DDL text (its CREATE TABLE statements; indexes, views and comments are passed over).
std::vector<OracleTable> ParseOracleTables(const std::string& ddl);

// The value as a NUMBER(precision, scale) stores it, in its canonical text ("-12.5", "0", no leading
// or trailing zeros): blanks around are allowed, the fraction is rounded half away from zero to the
// scale. nullopt for the empty text (Oracle's null). Throws DbError with ORA-01722 for what is not a
// decimal number (Inf, NaN and exponents included) and ORA-01438 for what has more digits than fit.
std::optional<std::string> CanonicalNumber(std::string_view text, int precision, int scale,
                                           std::string_view where = {});

// True when the text is what CanonicalNumber makes of it already (the value a store keeps as it is),
// found without building anything: most values a row brings are.
bool IsCanonicalNumber(std::string_view text, int precision, int scale);

// The texts of the refusals, `where` naming the column ("TABLE.COLUMN").
std::string OraInvalidNumber(std::string_view where);
std::string OraPrecisionExceeded(std::string_view where, int precision, int scale);
std::string OraValueTooLarge(std::string_view table, std::string_view column, int maximum);

}  // namespace gtquery::world
