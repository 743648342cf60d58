#include "counter/counter_row_store.h"

#include "log/task_log.h"

namespace gtquery {

namespace {

// The first Oracle code in the text (five digits), or empty.
std::string_view FirstOracleCode(std::string_view text) {
    const size_t at = text.find("ORA-");
    if (at == std::string_view::npos || at + 9 > text.size()) return {};
    const std::string_view code = text.substr(at + 4, 5);
    for (char c : code)
        if (c < '0' || c > '9') return {};
    return code;
}

}  // namespace

StoreRefusal ClassifyStoreRefusal(std::string_view text) {
    const std::string_view code = FirstOracleCode(text);
    if (code.empty()) return StoreRefusal::Database;
    // A lock, or a block one of whose rows another session stored meanwhile (the block was rolled
    // back whole): the next pass stores the account's rows.
    if (code == "00054" || code == "00001") return StoreRefusal::Locked;
    // Number too large or no number, value too long for its column, and the date-format family.
    static constexpr std::string_view kRowValue[] = {"01438", "01426", "01722", "12899", "01401", "01830",
                                                     "01839", "01840", "01841", "01843", "01847", "01850",
                                                     "01851", "01852", "01858", "01861"};
    for (std::string_view v : kRowValue)
        if (code == v) return StoreRefusal::RowValue;
    return StoreRefusal::Database;
}

bool StoreConditionalInsert(ICounterRowStore& store, const std::string& sql) {
    try {
        store.RunSQL(sql);
        return true;
    } catch (const StoreFailure& f) {
        if (FirstOracleCode(f.DatabaseMessage()) != "00001") throw;
        LogTask(5, "已由另一会话入库：" + f.DatabaseMessage());
        return false;
    }
}

}  // namespace gtquery
