/*
 * Adds a row id column to a select by searching a masked copy and editing the original.
 * MaskSqlText replaces bytes one for one, so a position found in the copy holds in the original,
 * and words inside literals or "--" comments cannot match. RewriteSelectForUpdate finds the first
 * from, takes table and qualifier from the words after it, and returns its input where it gives
 * up.
 */
#include "gateway/select_rewrite.h"

#include <vector>

#include "common/gbk_text.h"

namespace gtquery {

bool MaskSqlText(const std::string& sql, std::string& masked) {
    masked = LowerAscii(sql);
    enum { Normal, Literal, Comment } state = Normal;
    for (size_t i = 0; i < masked.size(); ++i) {
        char& c = masked[i];
        switch (state) {
            case Normal:
                if (c == '\'') {
                    state = Literal;
                } else if (c == '-' && i + 1 < masked.size() && masked[i + 1] == '-') {
                    state = Comment;
                    c = '\r';
                } else if (c == '\n' || c == ' ') {
                    c = '\r';
                }
                break;
            case Literal:
                // A doubled quote closes the literal and at once reopens it, so 'it''s' needs no
                // case of its own.
                if (c == '\'')
                    state = Normal;
                else
                    c = '#';
                break;
            case Comment:
                if (c == '\r' || c == '\n') {
                    state = Normal;
                    c = '\r';
                } else {
                    c = '\r';
                }
                break;
        }
    }
    return state != Literal;
}

std::string RewriteSelectForUpdate(const std::string& sql, std::string& table) {
    table.clear();
    std::string m;
    if (!MaskSqlText(sql, m)) return sql;
    // Only a select carries row ids; other statements go out as written.
    size_t first = m.find_first_not_of("\r\t");
    // A leading "--" comment is already CRs here and is skipped like blanks.
    if (first == std::string::npos || m.compare(first, 6, "select") != 0) return sql;
    size_t p = m.find("\rfrom\r");
    if (p == std::string::npos) return sql;
    size_t q = m.find("\r*\r");
    if (q != std::string::npos && q > p) q = std::string::npos;  // a '*' after from is no column list

    std::vector<std::string> words;
    std::string word;
    for (size_t i = p + 6; i < m.size(); ++i) {
        char c = m[i];
        if (c == '\r' || c == ' ' || c == '\t') {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    if (words.empty()) return sql;

    std::string qualifier = words[0];
    // In "tasset a where" the second word is the alias and qualifies the row id; in "tasset where"
    // it is a keyword, so the table word does. The added blanks stop "here" from matching inside
    // "where".
    if (words.size() > 1) {
        static const std::string kKeywords = " , where left right inner full dual ";
        qualifier = kKeywords.find(" " + words[1] + " ") != std::string::npos ? words[0] : words[1];
    }
    if (qualifier.find('(') != std::string::npos || qualifier.find(',') != std::string::npos) return sql;
    // A subquery in the from clause has no row ids of one table.
    if (words[0].find('(') != std::string::npos) return sql;
    if (!qualifier.empty() && qualifier.back() == ';') qualifier.pop_back();
    qualifier += '.';

    std::string out = sql;
    // The later position goes first, since inserting at q would shift p. For "select * from t", q
    // is 6 and p is 8: the column lands at 9, just before from.
    out.insert(p + 1, ",rowidtochar(" + qualifier + "rowid) kx_sys_rowid ");
    // Oracle rejects a bare * beside other columns, hence the qualifier. The line feed after the
    // marker ends that comment, which would otherwise swallow the *.
    if (q != std::string::npos) out.insert(q + 1, "\n" + qualifier + "\n--kx_Inter_Sql\n");
    table = words[0];
    if (!table.empty() && table.back() == ';') table.pop_back();
    return out;
}

}  // namespace gtquery
