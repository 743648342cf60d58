#include "world_query.h"

#include "common/failure.h"
#include "common/gbk_text.h"
#include "oracle_sql.h"
#include "platform/os/os.h"
#include "sqlite_db.h"
#include "world_settings.h"

namespace gtquery::world {

WorldRows QueryWorld(const std::string& folder, const std::string& sql) {
    const std::string path = WithTrailingSeparator(folder) + kTradeDb;
    if (!os::FileExists(path)) throw Failure(folder + " holds no world (no " + kTradeDb + ")");
    OracleScript script = ParseOracleScript(RewriteOracleSql(sql));
    if (script.kind != OracleScript::Kind::Plain || script.statements.size() != 1)
        throw Failure("one query only, no PL/SQL block");
    auto db = SqliteDb::Open(path);
    auto st = db->Prepare(script.statements[0]);
    if (!st.IsReadOnly() || st.ColumnCount() == 0) throw Failure("a query only: the statement would not return rows");
    WorldRows out;
    for (int c = 0; c < st.ColumnCount(); ++c) out.columns.push_back(UpperAscii(st.ColumnName(c)));
    while (st.Step()) {
        std::vector<std::optional<std::string>> row;
        for (int c = 0; c < st.ColumnCount(); ++c) {
            if (st.ColumnType(c) == SqliteStatement::Type::Null)
                row.emplace_back(std::nullopt);
            else
                row.emplace_back(st.Text(c));
        }
        out.rows.push_back(std::move(row));
    }
    return out;
}

std::string FormatWorldRows(const WorldRows& rows) {
    auto field = [](const std::string& v) {
        std::string out;
        for (char c : v) {
            if (c == '\t')
                out += "\\t";
            else if (c == '\n')
                out += "\\n";
            else if (c == '\r')
                out += "\\r";
            else if (c == '\\')
                out += "\\\\";
            else
                out += c;
        }
        return out;
    };
    std::string text;
    for (size_t c = 0; c < rows.columns.size(); ++c) text += (c ? "\t" : "") + field(rows.columns[c]);
    text += "\n";
    for (const auto& row : rows.rows) {
        for (size_t c = 0; c < row.size(); ++c) text += (c ? "\t" : "") + field(row[c].value_or(""));
        text += "\n";
    }
    return text;
}

}  // namespace gtquery::world
