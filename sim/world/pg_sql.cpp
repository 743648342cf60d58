#include "pg_sql.h"

#include "common/gbk_text.h"

namespace gtquery::world {

namespace {

bool IsWordStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsWordChar(unsigned char c) { return IsWordStart(c) || (c >= '0' && c <= '9') || c == '$' || c == '#'; }

size_t WordEnd(const std::string& s, size_t i) {
    while (i < s.size() && IsWordChar(static_cast<unsigned char>(s[i]))) ++i;
    return i;
}

size_t SkipSpaces(const std::string& s, size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    return i;
}

}  // namespace

PostgresSql RewriteOracleSqlForPostgres(const std::string& sql) {
    PostgresSql out;
    std::string& o = out.text;
    o.reserve(sql.size() + 16);
    bool firstWord = true, deleteNeedsFrom = false;
    for (size_t i = 0; i < sql.size();) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            size_t j = i + 1;
            for (; j < sql.size(); ++j) {
                if (sql[j] != c) continue;
                if (j + 1 < sql.size() && sql[j + 1] == c) {
                    ++j;
                    continue;
                }
                break;
            }
            j = std::min(j + 1, sql.size());
            if (c == '\'' && j == i + 2)
                o += "NULL";  // Oracle's empty text is null
            else
                o.append(sql, i, j - i);
            i = j;
            continue;
        }
        if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            size_t e = sql.find('\n', i);
            e = e == std::string::npos ? sql.size() : e;
            o.append(sql, i, e - i);
            i = e;
            continue;
        }
        if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            size_t e = sql.find("*/", i + 2);
            e = e == std::string::npos ? sql.size() : e + 2;
            o.append(sql, i, e - i);
            i = e;
            continue;
        }
        if (c == ':' && i + 1 < sql.size() && IsWordStart(static_cast<unsigned char>(sql[i + 1])) &&
            (i == 0 || sql[i - 1] != ':')) {
            const size_t e = WordEnd(sql, i + 1);
            const std::string name = sql.substr(i + 1, e - i - 1);
            size_t n = 0;
            while (n < out.parameters.size() && out.parameters[n] != name) ++n;
            if (n == out.parameters.size()) out.parameters.push_back(name);
            o += "$" + std::to_string(n + 1);
            i = e;
            continue;
        }
        if (IsWordStart(static_cast<unsigned char>(c)) &&
            (i == 0 || !IsWordChar(static_cast<unsigned char>(sql[i - 1])))) {
            const size_t e = WordEnd(sql, i);
            const std::string word = UpperAscii(sql.substr(i, e - i));
            const bool qualified = i > 0 && sql[i - 1] == '.';
            if (deleteNeedsFrom) {
                deleteNeedsFrom = false;
                if (word != "FROM") o += "from ";
            }
            if (firstWord) {
                firstWord = false;
                deleteNeedsFrom = word == "DELETE";
            }
            // NAME.NEXTVAL
            if (e + 1 < sql.size() && sql[e] == '.' && UpperAscii(sql.substr(e + 1, 7)) == "NEXTVAL" &&
                WordEnd(sql, e + 1) == e + 8) {
                o += "nextval('" + LowerAscii(sql.substr(i, e - i)) + "')";
                i = e + 8;
                continue;
            }
            if (!qualified && word == "SYSDATE") {
                o += "localtimestamp(0)";
                i = e;
                continue;
            }
            if (!qualified && word == "SF_INIT_DATE" &&
                (SkipSpaces(sql, e) >= sql.size() || sql[SkipSpaces(sql, e)] != '(')) {
                o += "sf_init_date()";
                i = e;
                continue;
            }
            o.append(sql, i, e - i);
            i = e;
            continue;
        }
        o += c;
        ++i;
    }
    return out;
}

}  // namespace gtquery::world
