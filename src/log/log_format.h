#pragma once
// Text helpers of the log writers: the platform's format routine and the time stamps.
#include <optional>
#include <string>
#include <vector>

#include "common/variant.h"

namespace gtquery {

// The platform's format routine: "%" [index ":"] ["-"] [width] ["." precision] type, with types
// d u x s f e g n m p; "*" takes width or precision from the arguments; "%%" gives "%".
// nullopt when a conversion is malformed or does not fit the arguments (with no arguments,
// any conversion fails). The format text is only ever read here, never passed to printf.
std::optional<std::string> FormatText(const std::string& format, const std::vector<Variant>& args);

// "hhmmss.zzz" of a local time (days since 1899-12-30).
std::string LogTimeOfDay(double time);
// "YYYY-MM-DD".
std::string LogDate(double time);
// "yyyy-mm-dd hh:mm:ss.zzz".
std::string LogDateTime(double time);

}  // namespace gtquery
