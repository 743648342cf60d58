/*
 * Splits a yyyymmdd number into its parts and checks the day against the length of that month.
 */
#include "counter/business_date.h"

namespace gtquery {

bool IsCalendarDate(int32_t yyyymmdd) {
    if (yyyymmdd < 10000101 || yyyymmdd > 99991231) return false;
    const int32_t year = yyyymmdd / 10000, month = yyyymmdd / 100 % 100, day = yyyymmdd % 100;
    if (month < 1 || month > 12 || day < 1) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // For 19000229 leap is false (1900 divides by 100, not 400), so last is 28.
    const int last = month == 2 && leap ? 29 : kDays[month - 1];
    return day <= last;
}

}  // namespace gtquery
