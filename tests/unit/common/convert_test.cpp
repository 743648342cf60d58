/*
 * Pins down the text forms accepted and produced by the integer, boolean, floating-point and date
 * conversions, mostly through tables of cases. The Try variants answer an empty optional for bad
 * text, where the plain ones throw Failure.
 */
#include <gtest/gtest.h>

#include "common/convert.h"
#include "common/failure.h"

using namespace gtquery;

TEST(StrToInt, AcceptsPlatformForms) {
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {
        {"600", 600},
        {"-5", -5},
        {"+7", 7},
        {"  42", 42},
        {"$1F", 31},
        {"0x10", 16},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"0042", 42},
    };
    for (const auto& c : cases) EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
}

TEST(StrToInt, RejectsWithPlatformMessage) {
    // Leading blanks are accepted but trailing ones are not, a "$" needs digits after it, and the
    // two long numbers lie just one outside the 32-bit range.
    for (const char* t : {"10a", "", " ", "42 ", "1.5", "2147483648", "-2147483649", "--1", "$"}) {
        EXPECT_FALSE(TryStrToInt(t).has_value()) << t;
    }
    try {
        StrToInt("10a");
        FAIL();
    } catch (const Failure& f) {
        EXPECT_EQ(f.message(), "'10a' is not a valid integer value");
    }
}

TEST(StrToBool, NumbersAndWords) {
    struct Case {
        const char* text;
        bool value;
    } cases[] = {
        {"0", false},   {"1", true},    {"-1", true},     {"2", true},      {"0.0", false},
        {"True", true}, {"TRUE", true}, {"false", false}, {"FaLsE", false},
    };
    for (const auto& c : cases) EXPECT_EQ(StrToBool(c.text), c.value) << c.text;
    // "nan" and "inf" are refused even though common floating-point parsers take them as numbers.
    for (const char* t : {"yes", "Y", "", "on", "nan", "inf"}) EXPECT_FALSE(TryStrToBool(t).has_value()) << t;
    EXPECT_THROW(StrToBool("yes"), Failure);
}

TEST(FloatToStr, GeneralFormWith15Digits) {
    struct Case {
        double v;
        const char* text;
    } cases[] = {
        {0, "0"},
        {1, "1"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {100, "100"},
        {1234.5678, "1234.5678"},
        {1e20, "1E20"},
        {1.5e20, "1.5E20"},
        {1e-5, "1E-5"},
        {0.0001, "0.0001"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},
        {1.0 / 3, "0.333333333333333"},
    };
    // Fifteen significant digits are the limit: 123456789012345 fits and stays plain, while 1e15
    // would need sixteen and turns to exponent form. On the small side the change comes between
    // 0.0001 and 1E-5.
    for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.v), c.text) << c.v;
}

TEST(DateTime, RoundTripsAndEpoch) {
    // Dates count days from 1899-12-30, and the time of day is the fraction, so a date and a time
    // can be added.
    EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_DOUBLE_EQ(EncodeDate(1970, 1, 1), 25569.0);
    int y, m, d;
    DecodeDate(EncodeDate(2024, 2, 29), y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 20240229);
    EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 15) + EncodeTime(9, 5, 7)), "2024-03-15 09:05:07");
    // With no time part, only the date is printed.
    EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 15)), "2024-03-15");
    EXPECT_THROW(EncodeDate(2023, 2, 29), Failure);
}
