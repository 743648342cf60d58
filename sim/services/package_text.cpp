/*
 * Finds and builds tag/value text by plain string search and concatenation; values are copied as
 * they are, neither escaped nor trimmed.
 */
#include "package_text.h"

namespace gtquery::world {

std::optional<std::string> PackageValue(const std::string& text, const std::string& name) {
    std::string open = "<" + name + ">", close = "</" + name + ">";
    size_t a = text.find(open);
    if (a == std::string::npos) return std::nullopt;
    a += open.size();
    size_t b = text.find(close, a);
    // An opening tag with no closing tag gives an empty value, not nullopt, so a caller's value_or
    // does not apply.
    if (b == std::string::npos) return std::string();
    return text.substr(a, b - a);
}

std::string PackageItem(const std::string& name, const std::string& value) {
    return "<" + name + ">" + value + "</" + name + ">";
}

std::string ErrReply(int code, const std::string& message) {
    return PackageItem("ErrCode", std::to_string(code)) + PackageItem("ErrMsg", message);
}

}  // namespace gtquery::world
