#include "sql_literals.h"

#include <cctype>

namespace gtquery::world {

namespace {

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// End of the quoted run that starts at `i` (quote doubled inside); npos when unterminated.
size_t QuotedEnd(std::string_view s, size_t i) {
    const char q = s[i];
    for (size_t j = i + 1; j < s.size(); ++j) {
        if (s[j] != q) continue;
        if (j + 1 < s.size() && s[j + 1] == q) {
            ++j;
            continue;
        }
        return j + 1;
    }
    return std::string_view::npos;
}

}  // namespace

std::optional<LiftedSql> LiftLiterals(std::string_view sql) {
    LiftedSql out;
    std::string lastWord;  // the last keyword or name, upper case; cleared by any other token
    bool firstWordSeen = false;
    bool ended = false;  // after a top-level ';': only blanks and comments may follow
    auto param = [&](SqlLiteral::Kind kind, std::string text) {
        out.values.push_back({kind, std::move(text)});
        out.text += kLiftedParamPrefix + std::to_string(out.values.size());
    };
    size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            out.text += c;
            ++i;
            continue;
        }
        if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            size_t e = sql.find('\n', i);
            if (e == std::string_view::npos) e = sql.size();
            out.text.append(sql.substr(i, e - i));
            i = e;
            continue;
        }
        if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            size_t e = sql.find("*/", i + 2);
            if (e == std::string_view::npos) return std::nullopt;
            out.text.append(sql.substr(i, e + 2 - i));
            i = e + 2;
            continue;
        }
        if (ended) return std::nullopt;  // a second statement
        if (c == ';') {
            ended = true;
            ++i;
            continue;
        }
        if (!firstWordSeen) {
            size_t e = i;
            while (e < sql.size() && IsWordChar(sql[e])) ++e;
            const std::string word = Upper(sql.substr(i, e - i));
            if (word != "INSERT" && word != "UPDATE" && word != "DELETE") return std::nullopt;
            firstWordSeen = true;
        }
        const bool afterBy = lastWord == "BY";
        if (c == '\'' || c == '"' || c == '`') {
            const size_t e = QuotedEnd(sql, i);
            if (e == std::string_view::npos) return std::nullopt;
            const bool prefixed = i > 0 && IsWordChar(sql[i - 1]);
            if (c != '\'' || prefixed || afterBy) {
                out.text.append(sql.substr(i, e - i));
            } else {
                std::string value;
                for (size_t j = i + 1; j + 1 < e; ++j) {
                    value += sql[j];
                    if (sql[j] == '\'') ++j;
                }
                param(SqlLiteral::Kind::Text, std::move(value));
            }
            lastWord.clear();
            i = e;
            continue;
        }
        const bool numberStart =
            std::isdigit(static_cast<unsigned char>(c)) ||
            (c == '.' && i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1])));
        if (numberStart && !(i > 0 && IsWordChar(sql[i - 1]))) {
            size_t e = i;
            bool real = false;
            while (e < sql.size() && std::isdigit(static_cast<unsigned char>(sql[e]))) ++e;
            if (e < sql.size() && sql[e] == '.') {
                real = true;
                ++e;
                while (e < sql.size() && std::isdigit(static_cast<unsigned char>(sql[e]))) ++e;
            }
            if (e < sql.size() && (sql[e] == 'e' || sql[e] == 'E')) {
                size_t x = e + 1;
                if (x < sql.size() && (sql[x] == '+' || sql[x] == '-')) ++x;
                if (x < sql.size() && std::isdigit(static_cast<unsigned char>(sql[x]))) {
                    real = true;
                    e = x;
                    while (e < sql.size() && std::isdigit(static_cast<unsigned char>(sql[e]))) ++e;
                }
            }
            const std::string_view digits = sql.substr(i, e - i);
            // 0x.., 1abc and the like stay as written, as do the cases the header lists.
            const bool plain = !(e < sql.size() && (IsWordChar(sql[e]) || sql[e] == '.'));
            if (!plain || afterBy || (!real && digits.size() > 18)) {
                size_t w = e;
                while (w < sql.size() && IsWordChar(sql[w])) ++w;
                out.text.append(sql.substr(i, w - i));
                i = w;
            } else {
                param(real ? SqlLiteral::Kind::Real : SqlLiteral::Kind::Integer, std::string(digits));
                i = e;
            }
            lastWord.clear();
            continue;
        }
        if (IsWordChar(c)) {
            size_t e = i;
            while (e < sql.size() && IsWordChar(sql[e])) ++e;
            lastWord = Upper(sql.substr(i, e - i));
            out.text.append(sql.substr(i, e - i));
            i = e;
            continue;
        }
        // A parameter of the statement's own (:name, ?1, @x) is copied with its name.
        if (c == ':' || c == '?' || c == '@') {
            size_t e = i + 1;
            while (e < sql.size() && IsWordChar(sql[e])) ++e;
            out.text.append(sql.substr(i, e - i));
            lastWord.clear();
            i = e;
            continue;
        }
        out.text += c;
        lastWord.clear();
        ++i;
    }
    if (!firstWordSeen || out.values.empty()) return std::nullopt;
    return out;
}

}  // namespace gtquery::world
