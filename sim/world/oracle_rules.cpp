#include "oracle_rules.h"

#include <cctype>

#include "common/convert.h"
#include "common/gbk_text.h"
#include "oracle_sql.h"
#include "sqlite_db.h"

namespace gtquery::world {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The comments of a DDL text blanked out, so that words in them are never read as columns.
std::string WithoutComments(const std::string& s) {
    std::string out = s;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\'') {
            size_t e = out.find('\'', i + 1);
            if (e == std::string::npos) break;
            i = e;
        } else if (out.compare(i, 2, "--") == 0) {
            size_t e = out.find('\n', i);
            if (e == std::string::npos) e = out.size();
            for (size_t k = i; k < e; ++k) out[k] = ' ';
            i = e;
        }
    }
    return out;
}

// The pieces of `s` separated by commas outside parentheses.
std::vector<std::string> TopLevelPieces(const std::string& s) {
    std::vector<std::string> out;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '(') ++depth;
        if (s[i] == ')') --depth;
        if (s[i] == ',' && depth == 0) {
            out.push_back(Trim(s.substr(start, i - start)));
            start = i + 1;
        }
    }
    out.push_back(Trim(s.substr(start)));
    return out;
}

std::string FirstToken(const std::string& s, size_t* end) {
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    size_t b = i;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i])) && s[i] != '(') ++i;
    *end = i;
    return s.substr(b, i - b);
}

}  // namespace

OracleType ParseOracleType(std::string_view text) {
    std::string t = UpperAscii(Trim(std::string(text)));
    OracleType out;
    size_t open = t.find('(');
    std::string name = Trim(t.substr(0, open));
    std::vector<int> args;
    if (open != std::string::npos) {
        size_t close = t.find(')', open);
        for (const auto& a :
             TopLevelPieces(t.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1))) {
            // VARCHAR2(64 BYTE) and VARCHAR2(64 CHAR): the number is what matters here.
            size_t end = 0;
            args.push_back(TryStrToInt(FirstToken(a, &end)).value_or(0));
        }
    }
    if (name == "NUMBER" || name == "NUMERIC" || name == "DECIMAL") {
        out.kind = OracleType::Kind::Number;
        if (!args.empty()) out.precision = args[0];
        if (args.size() > 1) out.scale = args[1];
    } else if (name == "VARCHAR2" || name == "VARCHAR" || name == "NVARCHAR2") {
        out.kind = OracleType::Kind::Varchar2;
        out.length = args.empty() ? 4000 : args[0];
    } else if (name == "CHAR" || name == "NCHAR") {
        out.kind = OracleType::Kind::Char;
        out.length = args.empty() ? 1 : args[0];
    } else if (name == "DATE") {
        out.kind = OracleType::Kind::Date;
    }
    return out;
}

std::vector<OracleTable> ParseOracleTables(const std::string& ddl) {
    std::vector<OracleTable> tables;
    for (const std::string& statement : SplitStatements(WithoutComments(ddl))) {
        std::string up = UpperAscii(statement);
        size_t end = 0;
        if (FirstToken(up, &end) != "CREATE") continue;
        std::string rest = up.substr(end);
        if (FirstToken(rest, &end) != "TABLE") continue;
        rest = rest.substr(end);
        OracleTable table;
        table.name = FirstToken(rest, &end);
        size_t open = statement.find('(');
        size_t close = statement.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        for (const std::string& piece : TopLevelPieces(statement.substr(open + 1, close - open - 1))) {
            std::string word = UpperAscii(FirstToken(piece, &end));
            if (word.empty() || word == "CONSTRAINT" || word == "PRIMARY" || word == "UNIQUE" || word == "CHECK" ||
                word == "FOREIGN")
                continue;  // a table constraint
            // The type runs to the first constraint word.
            std::string after = piece.substr(end);
            std::string upAfter = UpperAscii(after);
            size_t stop = after.size();
            for (const char* w : {" PRIMARY", " NOT ", " NOT\t", " NULL", " DEFAULT", " UNIQUE", " CHECK",
                                  " REFERENCES", " CONSTRAINT"}) {
                size_t at = (" " + upAfter + " ").find(w);
                if (at != std::string::npos && at < stop) stop = at;
            }
            table.columns.push_back({word, ParseOracleType(after.substr(0, stop))});
        }
        tables.push_back(std::move(table));
    }
    return tables;
}

std::string OraInvalidNumber(std::string_view where) {
    return "ORA-01722: invalid number" + (where.empty() ? std::string() : " (" + std::string(where) + ")");
}

std::string OraPrecisionExceeded(std::string_view where, int precision, int scale) {
    return "ORA-01438: value larger than specified precision allowed for this column (" + std::string(where) +
           " NUMBER(" + IntToStr(precision) + "," + IntToStr(scale) + "))";
}

std::string OraValueTooLarge(std::string_view table, std::string_view column, int maximum) {
    return "ORA-12899: value too large for column \"" + std::string(table) + "\".\"" + std::string(column) +
           "\" (maximum: " + IntToStr(maximum) + ")";
}

std::optional<std::string> CanonicalNumber(std::string_view text, int precision, int scale, std::string_view where) {
    if (text.empty()) return std::nullopt;
    // Blanks around are allowed (spaces only, as SQL's trim removes them).
    size_t first = text.find_first_not_of(' '), last = text.find_last_not_of(' ');
    std::string t = first == std::string_view::npos ? std::string() : std::string(text.substr(first, last - first + 1));
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    std::string whole, fraction;
    while (i < t.size() && IsDigit(t[i])) whole += t[i++];
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && IsDigit(t[i])) fraction += t[i++];
    }
    if (i != t.size() || (whole.empty() && fraction.empty())) throw DbError(0, OraInvalidNumber(where));
    // The digits down to the scale, then rounded half away from zero by the next one.
    const size_t s = size_t(scale);
    std::string digits = whole + fraction.substr(0, std::min(s, fraction.size()));
    digits.append(s - std::min(s, fraction.size()), '0');
    if (fraction.size() > s && fraction[s] >= '5') {
        size_t k = digits.size();
        while (k > 0 && digits[k - 1] == '9') digits[--k] = '0';
        if (k == 0)
            digits.insert(digits.begin(), '1');
        else
            ++digits[k - 1];
    }
    size_t lead = digits.find_first_not_of('0');
    digits = lead == std::string::npos ? std::string() : digits.substr(lead);
    if (digits.size() > size_t(precision)) throw DbError(0, OraPrecisionExceeded(where, precision, scale));
    if (digits.empty()) return std::string("0");
    if (digits.size() < s + 1) digits.insert(0, s + 1 - digits.size(), '0');
    std::string out = negative ? "-" : "";
    out += digits.substr(0, digits.size() - s);
    std::string frac = digits.substr(digits.size() - s);
    frac.erase(frac.find_last_not_of('0') + 1);
    if (!frac.empty()) out += "." + frac;
    return out;
}

bool IsCanonicalNumber(std::string_view text, int precision, int scale) {
    size_t i = 0;
    if (i < text.size() && text[i] == '-') ++i;
    const size_t wholeStart = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    const size_t whole = i - wholeStart;
    if (whole == 0 || (whole > 1 && text[wholeStart] == '0')) return false;  // "0" or no leading zero
    size_t fraction = 0, fractionZeros = 0;  // the fraction's digits, and its zeros before the first other
    if (i < text.size() && text[i] == '.') {
        ++i;
        const size_t start = i;
        while (i < text.size() && IsDigit(text[i])) ++i;
        fraction = i - start;
        if (fraction == 0 || text[i - 1] == '0') return false;  // no trailing point or zero
        while (fractionZeros < fraction && text[start + fractionZeros] == '0') ++fractionZeros;
    }
    if (i != text.size() || scale < 0 || fraction > size_t(scale)) return false;
    const bool zero = text[wholeStart] == '0';
    if (zero && fraction == 0) return wholeStart == 0;  // "-0" is stored as "0"
    // The digits kept: the whole part and the fraction to the scale, leading zeros aside.
    const size_t digits = zero ? size_t(scale) - fractionZeros : whole + size_t(scale);
    return precision >= 0 && digits <= size_t(precision);
}

}  // namespace gtquery::world
