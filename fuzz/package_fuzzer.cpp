// The service package text: element cutting, parsing into a package, and every value read back.
#include <cstdint>
#include <string>
#include <string_view>

#include "service/kx_package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    // Cutting always makes progress and stays inside the text.
    std::string_view rest = text;
    while (!rest.empty()) {
        gtquery::TkxParsedElement e = gtquery::ParseElement(rest);
        if (e.Rest.size() + 2 > rest.size() && !(rest.size() < 2 && e.Rest.empty())) __builtin_trap();
        const char* lo = text.data();
        const char* hi = text.data() + text.size();
        for (std::string_view v : {e.Name, e.Value, e.Rest})
            if (!v.empty() && (v.data() < lo || v.data() + v.size() > hi)) __builtin_trap();
        rest = e.Rest;
    }

    gtquery::TkxPackage package(text);
    for (int i = 0; i < package.Count(); ++i) {
        const gtquery::TkxPackageItem& item = package.Item(i);
        std::string value;
        if (!package.GetValue(item.Name, value) || value != item.Value) __builtin_trap();
        int32_t n = 0;
        (void)package.GetIntValue(item.Name, n);
    }
    // Names are unique after a parse (SetValue replaces).
    for (int i = 0; i < package.Count(); ++i)
        for (int j = i + 1; j < package.Count(); ++j)
            if (package.Item(i).Name == package.Item(j).Name) __builtin_trap();

    // A package built from plain names and values reads back the same.
    std::string out = package.GetText();
    gtquery::TkxPackage again(out);
    (void)again.GetText();
    gtquery::TkxPackage built;
    built.SetValue("vc_capital_account", std::string(text.substr(0, text.find_first_of("<>"))));
    std::string back;
    if (!gtquery::TkxPackage(built.GetText()).GetValue("vc_capital_account", back)) __builtin_trap();
    std::string original;
    built.GetValue("vc_capital_account", original);
    if (back != original) __builtin_trap();
    return 0;
}
