#include "oracle_sql.h"

#include <cctype>
#include <string_view>

#include "common/gbk_text.h"
#include "oracle_rules.h"
#include "sqlite_db.h"

namespace gtquery::world {

namespace {

// ASCII only, whatever the locale: a GBK byte is never part of a keyword.
bool IsAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsIdentStart(unsigned char c) { return IsAsciiLetter(c) || c == '_'; }
bool IsIdentChar(unsigned char c) {
    return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '$' || c == '#';
}

// Length of the literal, quoted name or comment starting at i; 0 when none starts there.
size_t SkipOpaque(const std::string& s, size_t i) {
    char c = s[i];
    if (c == '\'' || c == '"') {
        size_t j = i + 1;
        while (j < s.size()) {
            if (s[j] == c) {
                // A doubled quote stays inside the literal: 'it''s' is one literal of seven
                // characters.
                if (j + 1 < s.size() && s[j + 1] == c) {
                    j += 2;
                    continue;
                }
                return j + 1 - i;
            }
            ++j;
        }
        // An unclosed literal runs to the end of the text, so nothing after its opening quote is
        // taken for a keyword or a separator.
        return s.size() - i;
    }
    if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
        size_t e = s.find('\n', i);
        return (e == std::string::npos ? s.size() : e) - i;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
        size_t e = s.find("*/", i + 2);
        return (e == std::string::npos ? s.size() : e + 2) - i;
    }
    return 0;
}

struct Token {
    size_t pos, size;
};

// Calls `take(token)` for each identifier outside literals, quoted names and comments, in order,
// until it returns false.
template <class Take>
void ForEachIdentifier(const std::string& s, Take&& take) {
    for (size_t i = 0; i < s.size();) {
        if (size_t n = SkipOpaque(s, i)) {
            i += n;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The look back keeps a word from starting inside a longer run: in 1abc nothing is taken,
        // since a digit stands before the a.
        if (IsIdentStart(c) && (i == 0 || !IsIdentChar(static_cast<unsigned char>(s[i - 1])))) {
            size_t j = i;
            while (j < s.size() && IsIdentChar(static_cast<unsigned char>(s[j]))) ++j;
            if (!take(Token{i, j - i})) return;
            i = j;
            continue;
        }
        ++i;
    }
}

std::vector<Token> Identifiers(const std::string& s) {
    std::vector<Token> out;
    ForEachIdentifier(s, [&](Token t) {
        out.push_back(t);
        return true;
    });
    return out;
}

// True when the token is `upperWord` in any ASCII case.
bool Is(const std::string& s, Token t, std::string_view upperWord) {
    if (t.size != upperWord.size()) return false;
    for (size_t k = 0; k < t.size; ++k) {
        char c = s[t.pos + k];
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (c != upperWord[k]) return false;
    }
    return true;
}

std::string FirstWord(const std::string& s) {
    std::string word;
    ForEachIdentifier(s, [&](Token t) {
        word = UpperAscii(s.substr(t.pos, t.size));
        return false;
    });
    return word;
}

// The text after the first occurrence of the word `word` (case-insensitive, outside literals).
std::string AfterWord(const std::string& s, const char* word) {
    size_t after = std::string::npos;
    ForEachIdentifier(s, [&](Token t) {
        if (!Is(s, t, word)) return true;
        after = t.pos + t.size;
        return false;
    });
    // A text without the word comes back whole, so a count piece that does not hold BEGIN is used
    // as it stands.
    return after == std::string::npos ? s : s.substr(after);
}

bool IsDigitByte(char c) { return c >= '0' && c <= '9'; }

// True when the first text outside blanks before `from` or after `to` is the concatenation `||`.
bool BesideConcatenation(const std::string& s, size_t from, size_t to) {
    size_t b = from;
    while (b > 0 && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    size_t a = to;
    while (a < s.size() && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    return (b >= 2 && s.compare(b - 2, 2, "||") == 0) || s.compare(a, 2, "||") == 0;
}

// Oracle's literals as SQLite must see them. The empty text is null in Oracle, so '' is NULL (beside
// `||`, where Oracle concatenates it as nothing and SQLite's NULL would swallow the rest, it stays '').
// A number literal with more digits than a double keeps goes as its canonical text: the NUMBER columns
// hold canonical texts and compare with it exactly, where the double would round (and make two
// 20-digit keys one).
std::string RewriteLiterals(const std::string& s) {
    std::string out;
    size_t copied = 0;
    for (size_t i = 0; i < s.size();) {
        if (size_t n = SkipOpaque(s, i)) {
            if (n == 2 && s[i] == '\'' && s[i + 1] == '\'' && !BesideConcatenation(s, i, i + 2)) {
                out.append(s, copied, i - copied);
                out += "NULL";
                copied = i + 2;
            }
            i += n;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (IsIdentStart(c) || c == ':') {  // a name or a parameter, digits in it included
            ++i;
            while (i < s.size() && IsIdentChar(static_cast<unsigned char>(s[i]))) ++i;
            continue;
        }
        if (!IsDigitByte(s[i]) || (i > 0 && s[i - 1] == '.')) {
            ++i;
            continue;
        }
        size_t j = i, digits = 0;
        while (j < s.size() && IsDigitByte(s[j])) ++j, ++digits;
        if (j < s.size() && s[j] == '.')
            for (++j; j < s.size() && IsDigitByte(s[j]); ++j) ++digits;
        const bool plain = j >= s.size() || !(IsIdentChar(static_cast<unsigned char>(s[j])) || s[j] == '.');
        if (plain && digits > 15) {
            out.append(s, copied, i - copied);
            out += "'" + CanonicalNumber(s.substr(i, j - i), 2000, 1000).value_or("0") + "'";
            copied = j;
        }
        i = j;
    }
    if (copied == 0) return s;
    out.append(s, copied, std::string::npos);
    return out;
}

[[noreturn]] void Unsupported(const std::string& what) { throw DbError(0, "ORA-06550: PL/SQL: " + what); }

}  // namespace

std::string RewriteOracleSql(const std::string& sql) {
    const auto ids = Identifiers(sql);
    bool hasDual = false;
    for (const auto& t : ids)
        if (Is(sql, t, "DUAL")) hasDual = true;
    std::string out;
    size_t copied = 0;
    // Oracle's "delete <table> where ..." has no FROM, which SQLite requires.
    if (ids.size() >= 2 && Is(sql, ids[0], "DELETE") && !Is(sql, ids[1], "FROM")) {
        out = sql.substr(0, ids[0].pos + ids[0].size) + " from";
        copied = ids[0].pos + ids[0].size;
    }
    for (size_t k = 0; k < ids.size(); ++k) {
        const auto& t = ids[k];
        // NAME.NEXTVAL
        if (k + 1 < ids.size() && Is(sql, ids[k + 1], "NEXTVAL") && ids[k + 1].pos == t.pos + t.size + 1 &&
            sql[t.pos + t.size] == '.') {
            out.append(sql, copied, t.pos - copied);
            out += "kx_nextval('" + UpperAscii(sql.substr(t.pos, t.size)) + "')";
            copied = ids[k + 1].pos + ids[k + 1].size;
            ++k;
            continue;
        }
        // sysdate outside a query of dual (whose view carries the column itself)
        if (Is(sql, t, "SYSDATE") && !hasDual && (t.pos == 0 || sql[t.pos - 1] != '.')) {
            out.append(sql, copied, t.pos - copied);
            out += "kx_sysdate()";
            copied = t.pos + t.size;
        }
    }
    if (copied == 0) return RewriteLiterals(sql);
    out.append(sql, copied, std::string::npos);
    return RewriteLiterals(out);
}

std::vector<std::string> SplitStatements(const std::string& sql) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i < sql.size();) {
        if (size_t n = SkipOpaque(sql, i)) {
            i += n;
            continue;
        }
        if (sql[i] == ';') {
            // The semicolon is dropped and blank pieces are skipped: a;;b; gives a and b.
            std::string piece = Trim(sql.substr(start, i - start));
            if (!piece.empty()) out.push_back(piece);
            start = i + 1;
        }
        ++i;
    }
    std::string piece = Trim(sql.substr(start));
    if (!piece.empty()) out.push_back(piece);
    return out;
}

OracleScript ParseOracleScript(const std::string& sql) {
    OracleScript script;
    std::string first = FirstWord(sql);
    if (first == "DECLARE") {
        script.kind = OracleScript::Kind::Guarded;
        // For declare n int; begin select count(*) into n from t; if n = 0 then delete from u; end
        // if; end; the guard becomes select count(*) from t and the guarded statement delete from
        // u. The IF condition itself is not kept.
        auto pieces = SplitStatements(sql);
        bool haveCount = false, haveThen = false;
        for (const auto& p : pieces) {
            std::string up = UpperAscii(p);
            if (!haveCount && up.find("COUNT(*)") != std::string::npos && up.find(" INTO ") != std::string::npos) {
                std::string sel = Trim(AfterWord(p, "BEGIN"));
                size_t into = UpperAscii(sel).find(" INTO ");
                // The search starts at INTO, so the cut takes out the target variable and nothing
                // before it. If INTO is not found, this search fails too.
                size_t from = UpperAscii(sel).find(" FROM ", into);
                if (into == std::string::npos || from == std::string::npos) Unsupported("unsupported count");
                script.guardCount = sel.substr(0, into) + sel.substr(from);
                haveCount = true;
            } else if (haveCount && !haveThen && FirstWord(p) == "IF") {
                script.guardedStatement = Trim(AfterWord(p, "THEN"));
                haveThen = true;
            }
        }
        if (!haveCount || !haveThen || script.guardedStatement.empty()) Unsupported("unsupported declare block");
        return script;
    }
    if (first == "BEGIN") {
        script.kind = OracleScript::Kind::Block;
        // BEGIN is taken off before splitting; otherwise it would stay at the front of the first
        // statement.
        std::string body = Trim(AfterWord(sql, "BEGIN"));
        for (const auto& p : SplitStatements(body)) {
            std::string w = FirstWord(p);
            if (w == "EXCEPTION" || w == "END") break;  // the handler rolls back and re-raises
            if (w == "COMMIT" || w == "ROLLBACK") {
                // Kept as the bare upper-case word, so commit work becomes COMMIT.
                script.statements.push_back(w);
                continue;
            }
            script.statements.push_back(p);
        }
        return script;
    }
    script.statements = SplitStatements(sql);
    return script;
}

}  // namespace gtquery::world
