/*
 * Checks the text side of the logs: filling a format with arguments, and turning a date-time
 * number into the stamps used in lines and file names. FormatText answers an empty optional when
 * format and arguments do not fit, so tables of cases cover good and refused input alike.
 */
#include <gtest/gtest.h>

#include <optional>

#include "common/convert.h"
#include "log/log_format.h"

using namespace gtquery;

namespace {

// No value in expected means the format must be refused as a whole, with no partly filled text.
struct FormatCase {
    const char* format;
    std::vector<Variant> args;
    std::optional<std::string> expected;
};

}  // namespace

// Signs are taken in pairs from the left: four give two, while three leave a lone one and the text
// is refused.
TEST(FormatText, TextWithoutArgumentsOnlyTakesDoubledPercentSigns) {
    const FormatCase cases[] = {
        {"plain text", {}, "plain text"},
        {"", {}, ""},
        {"100%% done, %%%%", {}, "100% done, %%"},
        {"中文%%文本", {}, "中文%文本"},
        {"select * from t where name like '%abc%'", {}, std::nullopt},
        {"rate 5%", {}, std::nullopt},  // a lone sign at the end
        {"%d", {}, std::nullopt},
        {"%s", {}, std::nullopt},
        {"%-5.2f", {}, std::nullopt},
        {"%%%", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatText(c.format, c.args), c.expected) << c.format;
}

TEST(FormatText, SpecificationsWithArguments) {
    // An index also moves the position for what follows: after %1:s and %0:s the plain %s takes
    // argument 1, giving "b a b". A star takes its width or precision from the arguments before
    // the value, so 5, 42 gives "   42". %u shows -1 as 32 bits, and %f without a precision gives
    // two decimals.
    const FormatCase cases[] = {
        {"%s=%d", {"x", 5}, "x=5"},
        {"[%5d|%-5s|%.3d]", {42, "ab", 7}, "[   42|ab   |007]"},
        {"%d", {int64_t(-9000000000)}, "-9000000000"},
        {"%x %X", {255, 16}, "FF 10"},
        {"%u", {-1}, "4294967295"},
        {"%.2f|%f", {3.14159, 2.5}, "3.14|2.50"},
        {"%n", {1234567.891}, "1,234,567.89"},
        {"%e", {1000.0}, "1.00000000000000E+003"},
        {"%g", {0.1}, "0.1"},
        {"%.2s", {"abcdef"}, "ab"},
        {"%1:s %0:s %s", {"a", "b"}, "b a b"},
        {"%*d|%.*d", {5, 42, 3, 1}, "   42|001"},
        {"%d", {"text"}, std::nullopt},  // incompatible argument
        {"%s", {7}, std::nullopt},
        {"%f", {7}, std::nullopt},
        {"%s %s", {"one"}, std::nullopt},  // too few arguments
        {"%k", {1}, std::nullopt},         // unknown type
        {"%5", {1}, std::nullopt},         // conversion cut off
    };
    for (const auto& c : cases) EXPECT_EQ(FormatText(c.format, c.args), c.expected) << c.format;
}

TEST(LogTimeTexts, StampsOfTheTwoLogs) {
    const double t = EncodeDate(2024, 3, 15) + EncodeTime(9, 30, 15, 123);
    EXPECT_EQ(LogTimeOfDay(t), "093015.123");
    EXPECT_EQ(LogDate(t), "2024-03-15");
    EXPECT_EQ(LogDateTime(t), "2024-03-15 09:30:15.123");
    // The last millisecond of the year must not be rounded up into the next day.
    const double late = EncodeDate(2024, 12, 31) + EncodeTime(23, 59, 59, 999);
    EXPECT_EQ(LogTimeOfDay(late), "235959.999");
    EXPECT_EQ(LogDate(late), "2024-12-31");
    EXPECT_EQ(LogTimeOfDay(EncodeDate(2024, 1, 1)), "000000.000");
    // Every field zero-filled.
    const double small = EncodeDate(2024, 1, 2) + EncodeTime(0, 5, 7, 42);
    EXPECT_EQ(LogTimeOfDay(small), "000507.042");
    EXPECT_EQ(LogDateTime(small), "2024-01-02 00:05:07.042");
    // Years below 1000 are filled to four digits, which keeps dates the same length.
    EXPECT_EQ(LogDate(EncodeDate(987, 1, 5)), "0987-01-05");
    EXPECT_EQ(LogDate(EncodeDate(5, 10, 20)), "0005-10-20");
}
