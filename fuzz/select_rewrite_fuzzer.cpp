// The rewrite of an editable select: masking keeps the length, a rewritten select carries the row-id
// column and only grows, and a table word is only set by a rewrite. (The rewrite drops one trailing
// ';' of the table word, so "from t;;" gives "t;"; a first word of only ";" gives an empty table.)
#include <cstdint>
#include <string>

#include "gateway/select_rewrite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    const std::string sql(reinterpret_cast<const char*>(data), size);
    std::string masked;
    if (gtquery::MaskSqlText(sql, masked) && masked.size() != sql.size()) __builtin_trap();
    std::string table = "unset";
    const std::string out = gtquery::RewriteSelectForUpdate(sql, table);
    if (out != sql && (out.find("kx_sys_rowid") == std::string::npos || out.size() <= sql.size())) __builtin_trap();
    if (!table.empty() && out == sql) __builtin_trap();
    return 0;
}
