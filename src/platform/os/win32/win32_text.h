#pragma once
// Conversions between the system's GBK texts (code page 936) and the UTF-16 of the Windows wide API.
// The wide API with an explicit code page gives the ANSI API's results on a 936 system whatever
// code page the process runs with (under wine it follows the Unix locale).
#include <string>

namespace gtquery::os::win32 {

std::wstring Wide(const std::string& gbk);
std::string Narrow(const std::wstring& wide);  // back to GBK; unmappable characters become '?'
std::string ErrorText(unsigned long code);     // FormatMessage text of a system error, GBK, no line end

}  // namespace gtquery::os::win32
