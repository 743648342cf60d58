// Date texts of the record store and the conversion of a column text to every field type.
#include <cmath>
#include <cstdint>
#include <string_view>

#include "common/failure.h"
#include "gateway/record_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    double d = gtquery::TKxDBList::NormalizeDateText(text);
    if (std::isnan(d)) __builtin_trap();
    for (int type = gtquery::ftUnknown; type <= gtquery::ftFMTBcd; ++type) {
        try {
            gtquery::Variant v = gtquery::TKxDBList::ConvertColumnText(text, type);
            (void)v.AsString();
        } catch (const gtquery::Failure&) {
        }
    }
    return 0;
}
