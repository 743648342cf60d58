/*
 * Splits a comma-separated list in one pass, keeping order and duplicates.
 */
#include "service/service_settings.h"

#include "common/gbk_text.h"

namespace gtquery {

std::vector<std::string> ParseFrontEndPrograms(const std::string& list) {
    std::vector<std::string> names;
    size_t start = 0;
    // With "A.exe," the last round starts at 6, the size, and its empty piece is dropped.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        std::string name = LowerAscii(Trim(std::string_view(list).substr(start, comma - start)));
        if (!name.empty()) names.push_back(std::move(name));
        start = comma + 1;
    }
    return names;
}

}  // namespace gtquery
