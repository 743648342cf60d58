#include "counter/counter_row_store.h"

namespace gtquery {

StoreRefusal ClassifyStoreRefusal(std::string_view text) {
    const size_t at = text.find("ORA-");
    if (at == std::string_view::npos || at + 9 > text.size()) return StoreRefusal::Database;
    const std::string_view code = text.substr(at + 4, 5);
    for (char c : code)
        if (c < '0' || c > '9') return StoreRefusal::Database;
    if (code == "00054") return StoreRefusal::Locked;
    // Number too large or no number, value too long for its column, and the date-format family.
    static constexpr std::string_view kRowValue[] = {"01438", "01426", "01722", "12899", "01401", "01830",
                                                     "01839", "01840", "01841", "01843", "01847", "01850",
                                                     "01851", "01852", "01858", "01861"};
    for (std::string_view v : kRowValue)
        if (code == v) return StoreRefusal::RowValue;
    return StoreRefusal::Database;
}

}  // namespace gtquery
