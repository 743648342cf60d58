#pragma once
// The business date of a pass: a yyyymmdd number that must name a real calendar day before anything
// is stored with it.
#include <cstdint>

namespace gtquery {

// True for yyyymmdd with a four-digit year (1000..9999), a month 1..12 and a day of that month
// (29 February only in leap years).
bool IsCalendarDate(int32_t yyyymmdd);

}  // namespace gtquery
