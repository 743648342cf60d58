/*
 * Trims, case-maps, quotes and searches byte strings that may hold GBK text. Case mapping changes
 * ASCII letters only and steps over whole double-byte characters. The quoting functions share
 * AppendDoubledQuotes, with the string-returning ones reserving space and then appending. Inputs
 * are views and results are new strings, except for the Append functions, which extend the
 * caller's buffer.
 */
#include "common/gbk_text.h"

namespace gtquery {

namespace {
bool IsBlank(unsigned char c) { return c <= ' '; }
char Up(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
char Low(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
}  // namespace

std::string TrimLeft(std::string_view s) {
    size_t b = 0;
    while (b < s.size() && IsBlank(static_cast<unsigned char>(s[b]))) ++b;
    return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s) {
    size_t e = s.size();
    while (e > 0 && IsBlank(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(0, e));
}

std::string Trim(std::string_view s) { return TrimLeft(TrimRight(s)); }

// Trail bytes of GBK may fall in the ASCII letter range (0x40..0x7E): skip them.
std::string UpperAscii(std::string_view s) {
    std::string r(s);
    for (size_t i = 0; i < r.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(r[i]);
        // Skips the trail byte: in the pair 0x81 0x61 the second byte looks like "a" but must
        // stay. A lead byte at the very end has no partner and falls through to Up, which leaves
        // it alone.
        if (IsGbkLeadByte(c) && i + 1 < r.size()) {
            ++i;
            continue;
        }
        r[i] = Up(r[i]);
    }
    return r;
}

std::string LowerAscii(std::string_view s) {
    std::string r(s);
    for (size_t i = 0; i < r.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(r[i]);
        if (IsGbkLeadByte(c) && i + 1 < r.size()) {
            ++i;
            continue;
        }
        r[i] = Low(r[i]);
    }
    return r;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Up(a[i]) != Up(b[i])) return false;
    return true;
}

void AppendDoubledQuotes(std::string& out, std::string_view value) {
    // The runs between quotes go in whole.
    size_t from = 0;
    for (size_t q = value.find('\''); q != std::string_view::npos; q = value.find('\'', q + 1)) {
        // The run includes the quote itself and the next line adds its twin, so O'Neil becomes
        // O''Neil.
        out.append(value.data() + from, q + 1 - from);
        out += '\'';
        from = q + 1;
    }
    out.append(value.data() + from, value.size() - from);
}

std::string DoubleQuotes(std::string_view value) {
    std::string r;
    r.reserve(value.size() + 2);
    AppendDoubledQuotes(r, value);
    return r;
}

void AppendQuotedSql(std::string& out, std::string_view value) {
    out += '\'';
    AppendDoubledQuotes(out, value);
    out += '\'';
}

std::string QuoteSql(std::string_view value) {
    std::string r;
    // Room for the two outer quotes and two doubled ones; more just makes the string grow.
    r.reserve(value.size() + 4);
    AppendQuotedSql(r, value);
    return r;
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
    // An empty search text would be found at the same position forever.
    if (from.empty()) return std::string(s);
    std::string r;
    size_t pos = 0;
    for (;;) {
        size_t hit = s.find(from, pos);
        if (hit == std::string_view::npos) break;
        r.append(s.substr(pos, hit - pos));
        r.append(to);
        // Continues behind the match in the source, so inserted text is not searched again and
        // replacing "a" by "aa" ends.
        pos = hit + from.size();
    }
    r.append(s.substr(pos));
    return r;
}

size_t FindTextAscii(std::string_view hay, std::string_view needle, size_t from) {
    // An empty needle matches at from itself, even at the very end of hay, but not beyond it.
    if (needle.empty()) return from <= hay.size() ? from : std::string_view::npos;
    // Written as a sum because hay.size() - needle.size() would wrap when the needle is longer.
    for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && Up(hay[i + k]) == Up(needle[k])) ++k;
        if (k == needle.size()) return i;
    }
    return std::string_view::npos;
}

}  // namespace gtquery
