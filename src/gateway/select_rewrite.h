#pragma once
// The rewrite of an editable select in automatic-update mode: each row gets its Oracle row id in the
// column kx_sys_rowid, and the table word becomes the target of the generated statements.
//   select * from tasset a where a.x = 1
//   → select \na.\n--kx_Inter_Sql\n* ,rowidtochar(a.rowid) kx_sys_rowid from tasset a where a.x = 1
#include <string>

namespace gtquery {

// The lower-cased text with literals and comments masked (same length): outside literals and comments
// LF and blank become CR; inside a '...' literal every byte but the quote becomes '#'; a "--" comment
// becomes CRs up to its CR or LF. Returns false for an unterminated literal.
bool MaskSqlText(const std::string& sql, std::string& masked);

// The rewritten select, with `table` set to its table word (lower case, no trailing ';'); the text
// unchanged and `table` empty when it cannot be rewritten (not a select, no from, an unterminated
// literal, a qualifier with '(' or ',').
std::string RewriteSelectForUpdate(const std::string& sql, std::string& table);

}  // namespace gtquery
