/*
 * Expands percent conversions in a text from a list of Variants, and renders times as zero-padded
 * text for the logs. FormatText walks the format once: ReadNumber takes the argument index, width
 * and precision, Convert turns one argument into text, and the padding comes last. They share one
 * argument position, so a "*" uses up an argument before the value it applies to. A missing
 * argument, a wrong kind or an unknown letter gives no result at all instead of a partial text.
 */
#include "log/log_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "common/convert.h"

namespace gtquery {

namespace {

// For width and precision, -1 means "not given", which differs from 0: "%f" prints two decimals,
// "%.0f" none.
struct Conversion {
    bool left = false;
    int width = -1;
    int precision = -1;
    char type = 0;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads digits or "*" (taken from the arguments); -1 when neither is there.
bool ReadNumber(const std::string& f, size_t& i, const std::vector<Variant>& args, size_t& argIndex, int& out) {
    out = -1;
    if (i < f.size() && f[i] == '*') {
        ++i;
        if (argIndex >= args.size()) return false;
        const Variant& v = args[argIndex++];
        if (v.kind() != Variant::Kind::Int32 && v.kind() != Variant::Kind::Int64) return false;
        int64_t n = v.AsInt64();
        // A negative number from the arguments counts as 0, so it cannot ask for left alignment;
        // the cap of 1048576 bounds the padding.
        out = n < 0 ? 0 : int(std::min<int64_t>(n, 1 << 20));
        return true;
    }
    if (i < f.size() && IsDigit(f[i])) {
        int64_t n = 0;
        while (i < f.size() && IsDigit(f[i])) {
            // Capped after each digit, so a long run of digits cannot overflow.
            n = std::min<int64_t>(n * 10 + (f[i] - '0'), 1 << 20);
            ++i;
        }
        out = int(n);
    }
    return true;
}

bool IsInteger(const Variant& v) { return v.kind() == Variant::Kind::Int32 || v.kind() == Variant::Kind::Int64; }

std::string Digits(uint64_t v, int base) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v, base);
    std::string s(buf, r.ptr);
    if (base == 16)
        for (char& c : s)
            if (c >= 'a' && c <= 'f') c = char(c - 'a' + 'A');
    return s;
}

std::string Fixed(double v, int precision) {
    // The largest double has 309 digits before the point; with a sign, the point and the 18
    // decimals callers allow at most, it fits.
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
    if (r.ec != std::errc()) return FloatToStr(v);
    return std::string(buf, r.ptr);
}

// Puts a comma wherever a multiple of three integer digits is still to come, leaving sign and
// decimals alone: "-1234567.50" becomes "-1,234,567.50".
std::string WithThousands(const std::string& fixed) {
    size_t start = (!fixed.empty() && fixed[0] == '-') ? 1 : 0;
    size_t dot = fixed.find('.');
    size_t intEnd = dot == std::string::npos ? fixed.size() : dot;
    std::string out = fixed.substr(0, start);
    for (size_t i = start; i < intEnd; ++i) {
        out += fixed[i];
        size_t left = intEnd - i - 1;
        if (left > 0 && left % 3 == 0) out += ',';
    }
    out += fixed.substr(intEnd);
    return out;
}

// "d.dddE+ddd" with `precision` significant digits, the exponent at least three digits.
std::string Exponent(double v, int precision) {
    if (precision < 1) precision = 1;
    if (precision > 18) precision = 18;
    char buf[512];
    // One significant digit stands before the point, hence precision - 1 decimals: 1500 with
    // precision 3 gives "1.50e+03", which is rewritten below as "1.50E+003".
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, precision - 1);
    if (r.ec != std::errc()) return FloatToStr(v);
    std::string s(buf, r.ptr);
    size_t e = s.find('e');
    if (e == std::string::npos) return s;
    std::string mant = s.substr(0, e);
    char sign = s[e + 1];
    std::string exp = s.substr(e + 2);
    while (exp.size() < 3) exp.insert(exp.begin(), '0');
    return mant + "E" + sign + exp;
}

// Rounds by way of text: 1234.56 with precision 3 is printed as "1.23e+03" and read back as 1230
// before FloatToStr sees it. Without a precision, or from 15 up, the value goes to FloatToStr
// unrounded.
std::string General(double v, int precision) {
    if (precision < 0 || precision >= 15) return FloatToStr(v);
    if (precision == 0) precision = 1;
    // Round to the wanted significant digits, then print the shortest general form of that.
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, precision - 1);
    if (r.ec != std::errc()) return FloatToStr(v);
    double rounded = 0;
    std::from_chars(buf, r.ptr, rounded);
    return FloatToStr(rounded);
}

bool Convert(const Conversion& conv, const Variant& arg, std::string& out) {
    switch (conv.type) {
        case 'd': {
            if (!IsInteger(arg)) return false;
            int64_t n = arg.AsInt64();
            // Negated as unsigned, because the lowest int64_t has no positive counterpart in its
            // own type.
            std::string digits = Digits(n < 0 ? uint64_t(0) - uint64_t(n) : uint64_t(n), 10);
            // Precision is a minimum number of digits, and the sign does not count: -7 with
            // precision 3 gives "-007".
            if (conv.precision > 0 && int(digits.size()) < conv.precision)
                digits.insert(0, size_t(conv.precision) - digits.size(), '0');
            out = (n < 0 ? "-" : "") + digits;
            return true;
        }
        case 'u':
        case 'x': {
            if (!IsInteger(arg)) return false;
            // An Int32 is widened through uint32_t so that its sign does not spread: -1 under "%x"
            // gives eight F digits, as an Int64 sixteen.
            uint64_t n =
                arg.kind() == Variant::Kind::Int32 ? uint64_t(uint32_t(arg.AsInteger())) : uint64_t(arg.AsInt64());
            std::string digits = Digits(n, conv.type == 'x' ? 16 : 10);
            if (conv.precision > 0 && int(digits.size()) < conv.precision)
                digits.insert(0, size_t(conv.precision) - digits.size(), '0');
            out = digits;
            return true;
        }
        case 's': {
            if (arg.kind() != Variant::Kind::Text) return false;
            out = arg.AsString();
            // For text the precision is a maximum, counted in bytes.
            if (conv.precision >= 0 && out.size() > size_t(conv.precision)) out.resize(size_t(conv.precision));
            return true;
        }
        case 'f':
        case 'n':
        case 'e':
        case 'g': {
            if (arg.kind() != Variant::Kind::Double) return false;
            double v = arg.AsFloat();
            // Infinities and NaN have no digits to round, so precision and letter are ignored for
            // them; the width still applies.
            if (!std::isfinite(v)) {
                out = std::isnan(v) ? "NAN" : (v > 0 ? "INF" : "-INF");
                return true;
            }
            if (conv.type == 'f')
                out = Fixed(v, conv.precision < 0 ? 2 : std::min(conv.precision, 18));
            else if (conv.type == 'n')
                out = WithThousands(Fixed(v, conv.precision < 0 ? 2 : std::min(conv.precision, 18)));
            else if (conv.type == 'e')
                out = Exponent(v, conv.precision < 0 ? 15 : conv.precision);
            else
                out = General(v, conv.precision);
            return true;
        }
        default:
            // 'm' (currency) and 'p' (pointer) take values that a Variant cannot carry here.
            return false;
    }
}

}  // namespace

std::optional<std::string> FormatText(const std::string& f, const std::vector<Variant>& args) {
    size_t i = f.find('%');
    // Surplus arguments are no error, neither here nor at the end of the loop.
    if (i == std::string::npos) return f;  // nothing to convert: the text as it stands
    std::string out;
    out.reserve(f.size());
    out.append(f, 0, i);
    size_t argIndex = 0;
    while (i < f.size()) {
        if (f[i] != '%') {
            // The run up to the next percent sign goes over whole.
            const size_t next = std::min(f.find('%', i), f.size());
            out.append(f, i, next - i);
            i = next;
            continue;
        }
        ++i;
        if (i < f.size() && f[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // A number read first may be an index or a width; only the colon after it tells. "%1:8s"
        // takes argument 1 in width 8, while "%8s" takes the next argument.
        Conversion conv;
        int n = -1;
        if (!ReadNumber(f, i, args, argIndex, n)) return std::nullopt;
        if (i < f.size() && f[i] == ':') {
            if (n < 0) return std::nullopt;
            // Later conversions go on from here: after "%0:s" a plain "%s" takes argument 1. An
            // index past the list is refused below, before the argument is read.
            argIndex = size_t(n);
            ++i;
            n = -1;
        }
        // Still negative after an index, or when no number came first; only then can a minus sign
        // and a width follow.
        if (n < 0) {
            if (i < f.size() && f[i] == '-') {
                conv.left = true;
                ++i;
            }
            if (!ReadNumber(f, i, args, argIndex, n)) return std::nullopt;
        }
        conv.width = n;
        if (i < f.size() && f[i] == '.') {
            ++i;
            if (!ReadNumber(f, i, args, argIndex, conv.precision)) return std::nullopt;
            // A point without digits means precision 0, so "%.f" of 2.7 gives "3".
            if (conv.precision < 0) conv.precision = 0;
        }
        if (i >= f.size()) return std::nullopt;
        char t = f[i++];
        if (t >= 'A' && t <= 'Z') t = char(t - 'A' + 'a');
        conv.type = t;
        if (argIndex >= args.size()) return std::nullopt;
        std::string piece;
        if (!Convert(conv, args[argIndex++], piece)) return std::nullopt;
        // Width only pads; a longer piece is never cut.
        if (conv.width > 0 && piece.size() < size_t(conv.width)) {
            std::string pad(size_t(conv.width) - piece.size(), ' ');
            piece = conv.left ? piece + pad : pad + piece;
        }
        out += piece;
    }
    return out;
}

namespace {

// v in at least `width` digits, zero-filled, as "%0<width>d" gives it (every line of the log takes
// two of these, on the writer's thread).
void AppendPadded(std::string& out, int v, int width) {
    // Negative remainders would give wrong characters in the loop below, so snprintf takes these;
    // its width counts the sign, and -5 in width 4 gives "-005".
    if (v < 0) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%0*d", width, v);
        out += buf;
        return;
    }
    char digits[12];
    int n = 0;
    // Runs at least once so that 0 yields a digit. Digits come out lowest first and are copied
    // backwards: 7 in width 3 gives "007", while 1234 in width 2 stays whole.
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (int i = n; i < width; ++i) out += '0';
    while (n > 0) out += digits[--n];
}

}  // namespace

// The time goes without colons: five past nine and 3.042 seconds gives "090503.042".
std::string LogTimeOfDay(double time) {
    int h, n, s, ms;
    DecodeTime(time, h, n, s, ms);
    std::string out;
    out.reserve(10);
    AppendPadded(out, h, 2);
    AppendPadded(out, n, 2);
    AppendPadded(out, s, 2);
    out += '.';
    AppendPadded(out, ms, 3);
    return out;
}

std::string LogDate(double time) {
    int y, m, d;
    DecodeDate(time, y, m, d);
    std::string out;
    out.reserve(10);
    AppendPadded(out, y, 4);
    out += '-';
    AppendPadded(out, m, 2);
    out += '-';
    AppendPadded(out, d, 2);
    return out;
}

// Date and time come from the same value, so a stamp cannot mix two days around midnight.
std::string LogDateTime(double time) {
    int h, n, s, ms;
    DecodeTime(time, h, n, s, ms);
    std::string out = LogDate(time);
    out += ' ';
    AppendPadded(out, h, 2);
    out += ':';
    AppendPadded(out, n, 2);
    out += ':';
    AppendPadded(out, s, 2);
    out += '.';
    AppendPadded(out, ms, 3);
    return out;
}

}  // namespace gtquery
