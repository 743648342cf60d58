#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gtquery {

// The platform's text-to-number conversions: leading blanks allowed, optional sign, decimal digits or
// hexadecimal with '$' / "0x"; nothing may follow. Failures carry "'<text>' is not a valid integer value".
[[nodiscard]] std::optional<int32_t> TryStrToInt(std::string_view s);
[[nodiscard]] std::optional<int64_t> TryStrToInt64(std::string_view s);
int32_t StrToInt(std::string_view s);
int64_t StrToInt64(std::string_view s);
int64_t StrToInt64Def(std::string_view s, int64_t def);

// Decimal floating text ("12", "-1.5", "1e3", leading/trailing blanks allowed); '.' is the decimal point.
[[nodiscard]] std::optional<double> TryStrToFloat(std::string_view s);
double StrToFloat(std::string_view s);

// Text-to-Boolean: a number gives false for 0 and true otherwise; else "True"/"False" in any case;
// anything else fails with "'<text>' is not a valid boolean value".
[[nodiscard]] std::optional<bool> TryStrToBool(std::string_view s);
bool StrToBool(std::string_view s);
// Boolean-to-text as the platform writes it: "True" / "False".
std::string BoolToStr(bool b);

std::string IntToStr(int64_t v);

// Shortest general decimal form with at most 15 significant digits ("0.1", "100", "1.5E20", "1E-5").
std::string FloatToStr(double v);

// Date-time values are days since 1899-12-30 (fraction = time of day).
double EncodeDate(int year, int month, int day);
double EncodeTime(int hour, int minute, int second, int ms = 0);
void DecodeDate(double dt, int& year, int& month, int& day);
void DecodeTime(double dt, int& hour, int& minute, int& second, int& ms);
// "yyyy-mm-dd hh:nn:ss"; the time is omitted when it is midnight.
std::string DateTimeToStr(double dt);
bool IsValidDate(int year, int month, int day);

}  // namespace gtquery
