#pragma once
#include <string>
#include <string_view>

namespace gtquery {

// GBK double-byte characters: lead byte 0x81..0xFE followed by a trail byte.
inline bool IsGbkLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// Trimming removes bytes <= ' ' (control characters and space), as the platform's Trim does.
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

// ASCII-only case mapping; GBK bytes (>= 0x80) and their trail bytes are left untouched.
std::string UpperAscii(std::string_view s);
std::string LowerAscii(std::string_view s);
bool SameTextAscii(std::string_view a, std::string_view b);

// SQL text literal: the value between single quotes with every embedded quote doubled.
std::string QuoteSql(std::string_view value);
// The value with embedded single quotes doubled, without the surrounding quotes.
std::string DoubleQuotes(std::string_view value);
// The same two, appended to out.
void AppendQuotedSql(std::string& out, std::string_view value);
void AppendDoubledQuotes(std::string& out, std::string_view value);

// Replace every occurrence of `from` (non-empty) by `to`.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

// Position of `needle` in `hay` ignoring ASCII case; npos when absent.
size_t FindTextAscii(std::string_view hay, std::string_view needle, size_t from = 0);

}  // namespace gtquery
