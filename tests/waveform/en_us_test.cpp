/*
 * Pins the exact text that the number and date writers produce and the text that their parsers
 * accept. Tables of cases run through one function each, and input a parser must refuse has to
 * raise WaveformError instead of giving a substitute value. Dates are also written and read back,
 * so a change to the written form has to be matched in the parser.
 */
#include "waveform/en_us.h"
#include "waveform/waveform_error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace LTSpice;

TEST(EnUsForms, ExponentialHasThreeExponentDigitsAndFixedDigitCount)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        // Places after the point, so 16 gives 17 significant digits, enough to tell any two
        // doubles apart.
        int digits;
        const char* text;
    } cases[] = {
        {1500, 6, "1.500000e+003"},
        {0, 16, "0.0000000000000000e+000"},
        {0, 6, "0.000000e+000"},
        {-0.00012345, 6, "-1.234500e-004"},
        {9.9999996, 6, "1.000000e+001"}, // rounding carries into the exponent
        {1e300, 6, "1.000000e+300"},
        {static_cast<double>(0.1f), 6, "1.000000e-001"},
        {0.1, 16, "1.0000000000000001e-001"},
        {std::nan(""), 6, "NaN"},
        {inf, 6, "Infinity"},
        {-inf, 16, "-Infinity"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatExponential(c.value, c.digits), c.text) << c.value;
    EXPECT_EQ(FormatInteger(-42), "-42");
}

TEST(EnUsForms, DateFormAndItsParserAgree)
{
    const DateTime d{2026, 12, 13, 21, 45, 4};
    EXPECT_EQ(FormatDate(d), "Sun Dec 13 21:45:04 2026");
    EXPECT_EQ(ParseDate("Sun Dec 13 21:45:04 2026"), d);
    EXPECT_EQ(ParseDate("sun DEC 13 21:45:04 2026"), d);
    // A default DateTime is the first day of year 1, so it still has a valid text.
    EXPECT_EQ(FormatDate(DateTime{}), "Mon Jan 01 00:00:00 0001");
    // A leap day: the day name worked out when writing must be the one the parser checks.
    EXPECT_EQ(ParseDate(FormatDate(DateTime{2024, 2, 29, 0, 0, 59})), (DateTime{2024, 2, 29, 0, 0, 59}));

    for (const char* bad : {
             "Mon Dec 13 21:45:04 2026",  // wrong day name for that date
             "Sun Dec 13 21:45:04 2026 ", // trailing text
             "Sun Dec  3 21:45:04 2026",  // day needs two digits
             "Tue Feb 30 10:00:00 2027",  // no such day
             "Sun Dec 13 24:00:00 2026",
             "Sun Xyz 13 21:45:04 2026",
             "",
         })
        EXPECT_THROW(ParseDate(bad), WaveformError) << bad;
}

TEST(EnUsForms, NumbersParseOnlyInTheirWholeForm)
{
    struct Case {
        const char* text;
        double value;
    } good[] = {
        {"1.5", 1.5}, {"+2", 2}, {"-3e2", -300}, {".5", 0.5}, {"5.", 5}, {"1.500000e+003", 1500},
        {"-1.234500E-004", -1.2345e-4}, {"Infinity", std::numeric_limits<double>::infinity()},
    };
    for (const auto& c : good)
        EXPECT_EQ(ParseNumber(c.text), c.value) << c.text;
    // Kept out of the table because NaN does not compare equal to itself.
    EXPECT_TRUE(std::isnan(ParseNumber("NaN")));
    EXPECT_EQ(ParseNumber("-Infinity"), -std::numeric_limits<double>::infinity());

    // Overflow is refused too: "1e999" must not turn into infinity, which only the word gives.
    for (const char* bad : {"", "1,5", "1.5x", "+-1", "++1", "+", "0x10", "1e999", " 1", "-"})
        EXPECT_THROW(ParseNumber(bad), WaveformError) << bad;

    EXPECT_EQ(ParseInteger("3"), 3);
    EXPECT_EQ(ParseInteger("+3"), 3);
    EXPECT_EQ(ParseInteger("-3"), -3);
    EXPECT_EQ(ParseInteger("2147483647"), 2147483647);
    // 2147483648 is one more than a 32-bit int holds.
    for (const char* bad : {"", "3.0", "2147483648", "1e3", "3 "})
        EXPECT_THROW(ParseInteger(bad), WaveformError) << bad;
}
