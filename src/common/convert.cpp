/*
 * Converts between text and integers, floats, Booleans and day-count dates. The Try functions do
 * the parsing and return an empty optional for bad text; their throwing partners wrap them and
 * raise a Failure that quotes the input. Dates pass through a day number counted from 1970,
 * shifted by kEpochOffset to the 1899-12-30 base. DateTimeToStr combines the two decoders.
 */
#include "common/convert.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "common/failure.h"

namespace gtquery {

namespace {

// Reads the digits from s[i] on and leaves i at the first character that is not one, so the caller
// must check that i reached the end. A prefix without digits, such as "0x", gives nullopt. When
// overflow is set the returned value has wrapped and must not be used.
std::optional<uint64_t> ParseMagnitude(std::string_view s, size_t& i, bool& overflow) {
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    size_t start = i;
    uint64_t v = 0;
    overflow = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        // Tested before the multiplication, which would wrap silently. At v = 1844674407370955161
        // a further decimal 5 still fits in 64 bits, a 6 does not.
        if (v > (std::numeric_limits<uint64_t>::max() - uint64_t(d)) / uint64_t(base)) overflow = true;
        v = v * uint64_t(base) + uint64_t(d);
    }
    if (i == start) return std::nullopt;
    return v;
}

template <typename T>
std::optional<T> ParseInt(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && static_cast<unsigned char>(s[i]) <= ' ') ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        neg = s[i] == '-';
        ++i;
    }
    bool overflow = false;
    auto mag = ParseMagnitude(s, i, overflow);
    // Any leftover character refuses the text, so " 12" is read but "12 " is not.
    if (!mag || overflow || i != s.size()) return std::nullopt;
    using U = std::make_unsigned_t<T>;
    // The negative side reaches one further: for int32_t 2147483648 is allowed after a minus,
    // 2147483647 otherwise. Hexadecimal obeys the same limit, so "$FFFFFFFF" is refused for
    // int32_t and not read as -1.
    const uint64_t limit =
        neg ? uint64_t(U(std::numeric_limits<T>::max())) + 1 : uint64_t(std::numeric_limits<T>::max());
    if (*mag > limit) return std::nullopt;
    // Negating mag - 1 and then subtracting 1 reaches the lowest int64_t without overflowing on
    // the way. For "-0" the unsigned subtraction wraps, the cast gives -1, and the result comes
    // back to 0.
    if (neg) return static_cast<T>(-static_cast<int64_t>(*mag - 1) - 1);
    return static_cast<T>(*mag);
}

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

}  // namespace

std::optional<int32_t> TryStrToInt(std::string_view s) { return ParseInt<int32_t>(s); }
std::optional<int64_t> TryStrToInt64(std::string_view s) { return ParseInt<int64_t>(s); }

int32_t StrToInt(std::string_view s) {
    auto v = TryStrToInt(s);
    if (!v) throw Failure("'" + std::string(s) + "' is not a valid integer value");
    return *v;
}

int64_t StrToInt64(std::string_view s) {
    auto v = TryStrToInt64(s);
    if (!v) throw Failure("'" + std::string(s) + "' is not a valid integer value");
    return *v;
}

// The default also replaces numbers outside the 64-bit range, not just malformed text.
int64_t StrToInt64Def(std::string_view s, int64_t def) {
    auto v = TryStrToInt64(s);
    return v ? *v : def;
}

std::optional<double> TryStrToFloat(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    if (b == e) return std::nullopt;
    // strtod needs a terminated string, which a string_view does not promise.
    std::string t(s.substr(b, e - b));
    // Only plain decimal forms: no hex floats, "inf" or "nan", which strtod would accept.
    for (char c : t) {
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')) return std::nullopt;
    }
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    // The character check lets through misplaced signs and exponents; strtod stops early on "1e"
    // or "1-2", and this refuses them.
    if (end != t.c_str() + t.size()) return std::nullopt;
    // Text such as "1e999" overflows to infinity.
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

double StrToFloat(std::string_view s) {
    auto v = TryStrToFloat(s);
    if (!v) throw Failure("'" + std::string(s) + "' is not a valid floating point value");
    return *v;
}

// The number form is tried first, so "0.0" is false and "-1" is true. Blanks are accepted only
// around numbers: " 1 " converts, " True" does not.
std::optional<bool> TryStrToBool(std::string_view s) {
    if (auto f = TryStrToFloat(s)) return *f != 0.0;
    auto same = [&](std::string_view w) {
        if (s.size() != w.size()) return false;
        for (size_t i = 0; i < s.size(); ++i) {
            char a = s[i], c = w[i];
            if (a >= 'a' && a <= 'z') a = char(a - 32);
            if (c >= 'a' && c <= 'z') c = char(c - 32);
            if (a != c) return false;
        }
        return true;
    };
    if (same("True")) return true;
    if (same("False")) return false;
    return std::nullopt;
}

bool StrToBool(std::string_view s) {
    auto v = TryStrToBool(s);
    if (!v) throw Failure("'" + std::string(s) + "' is not a valid boolean value");
    return *v;
}

std::string BoolToStr(bool b) { return b ? "True" : "False"; }

std::string IntToStr(int64_t v) { return std::to_string(v); }

std::string FloatToStr(double v) {
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
    // Also catches negative zero, which would otherwise print with a minus sign.
    if (v == 0) return "0";
    char buf[64];
    // The scientific form yields digits and exponent separately; the rest only places the point.
    // 0.1 becomes digits "1" with exponent -1 once the trailing zeros are gone.
    std::snprintf(buf, sizeof buf, "%.14e", v);  // 15 significant digits
    // buf: [-]d.dddddddddddddde[+-]xx
    std::string s(buf);
    size_t epos = s.find('e');
    int exp = std::atoi(s.c_str() + epos + 1);
    bool neg = s[0] == '-';
    std::string digits;
    for (size_t i = neg ? 1 : 0; i < epos; ++i)
        if (s[i] != '.') digits += s[i];
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string r = neg ? "-" : "";
    // Outside this range the exponent form is used: 1e15 gives "1E15" and 0.00001 gives "1E-5",
    // while 0.0001 stays plain.
    if (exp >= 15 || exp < -4) {
        r += digits[0];
        if (digits.size() > 1) r += "." + digits.substr(1);
        r += "E" + std::to_string(exp);
        return r;
    }
    if (exp < 0) {
        // 0.00123 has exponent -3, so two zeros go between the point and "123".
        r += "0." + std::string(size_t(-exp - 1), '0') + digits;
        return r;
    }
    // With no digits left for a fraction, zeros fill up to the units: 1200 is "12" with exponent 3
    // and gets two. Otherwise the point goes after exp + 1 digits, so "125" with exponent 1
    // becomes "12.5".
    if (digits.size() <= size_t(exp) + 1) {
        r += digits + std::string(size_t(exp) + 1 - digits.size(), '0');
    } else {
        r += digits.substr(0, size_t(exp) + 1) + "." + digits.substr(size_t(exp) + 1);
    }
    return r;
}

namespace {
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// m indexes the table, so callers must have checked that it is 1 to 12.
int DaysInMonth(int y, int m) {
    static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : d[m - 1];
}
// Days from civil (proleptic Gregorian), 1970-01-01 = 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day within the March-based year: 1 March gives 0 and 1 January gives 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years, or 146097 days. For 1970-01-01 era is 4 and doe is 135080, which add up
    // to 719468, hence the subtraction.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
const int64_t kEpochOffset = 25569;  // 1970-01-01 in days since 1899-12-30
}  // namespace

bool IsValidDate(int year, int month, int day) {
    // The order matters: the month is checked before DaysInMonth uses it as an index.
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

double EncodeDate(int year, int month, int day) {
    if (!IsValidDate(year, month, day)) throw Failure("Invalid argument to date encode");
    return double(DaysFromCivil(year, unsigned(month), unsigned(day)) + kEpochOffset);
}

double EncodeTime(int hour, int minute, int second, int ms) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || ms < 0 || ms > 999)
        throw Failure("Invalid argument to time encode");
    return (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + ms) / 86400000.0;
}

// Reverses DaysFromCivil. For 25569.0, z is 719468, era 4 and doe 135080, which leads back to
// 1970-01-01.
void DecodeDate(double dt, int& year, int& month, int& day) {
    int64_t z = static_cast<int64_t>(std::floor(dt)) - kEpochOffset + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far, so that dividing by 365 gives the year within the
    // era.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    // mp counts months from March as 0, so 10 and 11 are January and February, and the year below
    // moves on by one for them.
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = int(y + (month <= 2));
}

void DecodeTime(double dt, int& hour, int& minute, int& second, int& ms) {
    double frac = std::fabs(dt - std::trunc(dt));
    int64_t total = static_cast<int64_t>(std::llround(frac * 86400000.0));
    // Rounding can reach a full day, as with 0.9999999999. The date is decoded separately and
    // could not carry it, so the time stays at 23:59:59.999.
    if (total >= 86400000) total = 86399999;
    hour = int(total / 3600000);
    minute = int(total / 60000 % 60);
    second = int(total / 1000 % 60);
    ms = int(total % 1000);
}

std::string DateTimeToStr(double dt) {
    int y, m, d, h, n, s, ms;
    DecodeDate(dt, y, m, d);
    DecodeTime(dt, h, n, s, ms);
    char buf[40];
    // Milliseconds are never printed but do count here: half a second past midnight shows as
    // 00:00:00 instead of dropping the time.
    if (h == 0 && n == 0 && s == 0 && ms == 0)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, h, n, s);
    return buf;
}

}  // namespace gtquery
