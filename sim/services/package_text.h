#pragma once
// Reading and writing the services' tag/value package text (<name>value</name>...).
#include <optional>
#include <string>

namespace gtquery::world {

// The value between "<name>" and the first "</name>" after it; nullopt when absent.
std::optional<std::string> PackageValue(const std::string& text, const std::string& name);
std::string PackageItem(const std::string& name, const std::string& value);
// "<ErrCode>code</ErrCode><ErrMsg>message</ErrMsg>"
std::string ErrReply(int code, const std::string& message);

}  // namespace gtquery::world
