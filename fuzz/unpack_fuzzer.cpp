// The counter's reply packet reader: both the copying and the in-place reader, every section walked
// row by row and every header name read back.
#include <cstdint>
#include <string>
#include <vector>

#include "common/failure.h"
#include "counter/unpack.h"

namespace {

void Walk(gtquery::TUnPackEx& reader) {
    for (int32_t s = 0; s < reader.SectionCount() && s < reader.Capacity(); ++s) {
        reader.SetSection(s);
        const gtquery::TUnpackSection& section = reader.Sections(s);
        std::vector<std::string> names;
        for (int32_t c = 0; c < section.ColCount() && static_cast<size_t>(c) < section.CellCount(); ++c)
            names.push_back(section.Cell(static_cast<size_t>(c)).AsString());
        int rows = 0;
        for (reader.First(); !reader.Eof() && rows < 100000; reader.Next(), ++rows) {
            for (const auto& name : names) {
                const gtquery::TField& f = reader.FieldByName(name);
                (void)f.AsString().size();
                (void)f.AsInteger();
            }
            if (reader.FindField("\x01no such column") != nullptr) __builtin_trap();
        }
        (void)reader.RecordCount();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const char* text = reinterpret_cast<const char*>(data);
    {
        gtquery::TUnPackEx copying(true);
        try {
            copying.Unpack(text, static_cast<int32_t>(size));
        } catch (const gtquery::Failure&) {
        }
        Walk(copying);
        // A second, shorter packet into the same reader: sections it does not refill stay readable.
        try {
            copying.Unpack(text, static_cast<int32_t>(size / 2));
        } catch (const gtquery::Failure&) {
        }
        Walk(copying);
    }
    {
        std::vector<char> buffer(text, text + size);
        gtquery::TUnPackEx inPlace(false);
        try {
            inPlace.Unpack(buffer.data(), static_cast<int32_t>(buffer.size()));
        } catch (const gtquery::Failure&) {
        }
        Walk(inPlace);
    }
    return 0;
}
