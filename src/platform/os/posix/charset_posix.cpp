#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstring>

#include "platform/os/os.h"

namespace gtquery::os {

namespace {

bool IsAscii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// Invalid sequences are copied byte for byte rather than dropped, so no text is ever lost.
std::string Convert(const std::string& in, const char* to, const char* from) {
    if (IsAscii(in)) return in;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return in;
    std::string out;
    out.resize(in.size() * 4 + 16);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    while (srcLeft > 0) {
        size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            size_t used = size_t(dst - out.data());
            out.resize(out.size() * 2);
            dst = out.data() + used;
            dstLeft = out.size() - used;
            continue;
        }
        // EILSEQ / EINVAL: pass the byte through unchanged.
        if (dstLeft == 0) continue;
        *dst++ = *src++;
        --dstLeft;
        --srcLeft;
    }
    out.resize(size_t(dst - out.data()));
    iconv_close(cd);
    return out;
}

}  // namespace

std::string GbkToUtf8(const std::string& gbk) { return Convert(gbk, "UTF-8", "GBK"); }
std::string Utf8ToGbk(const std::string& utf8) { return Convert(utf8, "GBK", "UTF-8"); }

std::string GbkToLocale(const std::string& gbk) {
    const char* cs = nl_langinfo(CODESET);
    // The C locale reports ANSI_X3.4-1968; a terminal without a named character set gets UTF-8.
    if (!cs || !*cs || std::strcmp(cs, "ANSI_X3.4-1968") == 0) cs = "UTF-8";
    if (strcasecmp(cs, "GBK") == 0 || strcasecmp(cs, "GB2312") == 0) return gbk;
    return Convert(gbk, cs, "GBK");
}

}  // namespace gtquery::os
