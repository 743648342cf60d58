/*
 * Converts text between GBK, UTF-8, UTF-16 and the console's code page. GbkToUtf8 and Utf8ToGbk go
 * one character at a time, so that a bad one can be copied as it is and the rest still converted.
 * Wide and Narrow hand the whole string to the system, which puts substitutes for what it cannot
 * convert. GbkToLocale and ErrorText build on these.
 */
#include "platform/os/win32/windows_api.h"

#include "platform/os/os.h"
#include "platform/os/win32/win32_text.h"

namespace gtquery::os {

namespace {

constexpr UINT kGbk = 936;

bool IsAscii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// The lead byte tells the length and each further byte carries six bits: 0x4E2D becomes E4 B8 AD.
void AppendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// One GBK character (1 or 2 bytes) as UTF-16; false when the bytes are no GBK character.
bool GbkChar(const char* p, int n, wchar_t* w) {
    return ::MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, p, n, w, 1) == 1;
}

// Decodes one UTF-8 sequence at s[i]; 0 when invalid, else its length.
size_t Utf8Seq(const std::string& s, size_t i, unsigned* cp) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the length: 0xE4 >> 4 is 14, so three bytes. A continuation
    // byte such as 0x80 matches no case and gives 0.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return 0;
    unsigned v = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < len; ++k) {
        unsigned char t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80) return 0;
        v = (v << 6) | (t & 0x3F);
    }
    *cp = v;
    return len;
}

}  // namespace

// Invalid sequences are copied byte for byte rather than dropped, so no text is ever lost.
std::string GbkToUtf8(const std::string& gbk) {
    if (IsAscii(gbk)) return gbk;
    std::string out;
    // Enough for any input: ASCII stays one byte, and a two-byte character becomes at most three.
    out.reserve(gbk.size() * 3 / 2);
    for (size_t i = 0; i < gbk.size();) {
        unsigned char c = static_cast<unsigned char>(gbk[i]);
        wchar_t w = 0;
        if (c < 0x80) {
            out += char(c);
            ++i;
        } else if (i + 1 < gbk.size() && GbkChar(gbk.data() + i, 2, &w)) {
            AppendUtf8(out, w);
            i += 2;
        } else {
            out += char(c);
            ++i;
        }
    }
    return out;
}

std::string Utf8ToGbk(const std::string& utf8) {
    if (IsAscii(utf8)) return utf8;
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        unsigned cp = 0;
        size_t len = Utf8Seq(utf8, i, &cp);
        if (len == 1) {
            out += char(cp);
            ++i;
            continue;
        }
        char buf[4];
        int n = 0;
        // A code point from 0x10000 up does not fit one wchar_t. Its lead byte is copied below,
        // then each continuation byte fails Utf8Seq and is copied too, so the sequence survives
        // whole.
        if (len > 1 && cp < 0x10000) {
            wchar_t w = wchar_t(cp);
            BOOL usedDefault = FALSE;
            // Without WC_NO_BEST_FIT_CHARS the system could pick a similar character and not
            // report it. usedDefault marks a character GBK lacks; its UTF-8 bytes are then kept in
            // place of a question mark.
            n = ::WideCharToMultiByte(kGbk, WC_NO_BEST_FIT_CHARS, &w, 1, buf, sizeof buf, nullptr, &usedDefault);
            if (usedDefault) n = 0;
        }
        if (n > 0) {
            out.append(buf, size_t(n));
            i += len;
        } else {
            out += utf8[i];
            ++i;
        }
    }
    return out;
}

std::string GbkToLocale(const std::string& gbk) {
    UINT cp = ::GetConsoleOutputCP();
    // GetConsoleOutputCP gives 0 when the process has no console; the system's ANSI code page then
    // serves.
    if (cp == 0) cp = ::GetACP();
    if (cp == kGbk || IsAscii(gbk)) return gbk;
    if (cp == CP_UTF8) return GbkToUtf8(gbk);
    std::wstring w = win32::Wide(gbk);
    int n = ::WideCharToMultiByte(cp, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0) ::WideCharToMultiByte(cp, 0, w.data(), int(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

namespace win32 {

std::wstring Wide(const std::string& gbk) {
    // The system call treats a length of 0 as an error, so empty text is answered here.
    if (gbk.empty()) return std::wstring();
    // The first call only measures; the second fills the string. As the length is passed, no
    // terminating zero is counted.
    int n = ::MultiByteToWideChar(kGbk, 0, gbk.data(), int(gbk.size()), nullptr, 0);
    std::wstring w(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(kGbk, 0, gbk.data(), int(gbk.size()), w.data(), n);
    return w;
}

std::string Narrow(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    // Characters that GBK lacks are replaced here, unlike in Utf8ToGbk, so the way back through
    // Wide may not restore the text.
    int n = ::WideCharToMultiByte(kGbk, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n > 0 ? n : 0), '\0');
    if (n > 0) ::WideCharToMultiByte(kGbk, 0, wide.data(), int(wide.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::string ErrorText(unsigned long code) {
    wchar_t* buf = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in buf, hence the
    // cast of &buf; LocalFree must release it after the copy. IGNORE_INSERTS leaves placeholders
    // such as %1 alone, as no arguments are given.
    DWORD n =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring text = n && buf ? std::wstring(buf, n) : std::wstring();
    if (buf) ::LocalFree(buf);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
    if (text.empty()) return "system error " + std::to_string(code);
    return Narrow(text);
}

}  // namespace win32

}  // namespace gtquery::os
