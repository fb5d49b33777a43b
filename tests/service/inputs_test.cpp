/*
 * Checks how typed text becomes a cell voltage in millivolts, a current in tenths of an ampere and
 * a set of battery parameters, and which colour and replacement text each input box gets back.
 * Every test is mostly a table whose rows go through one service function, with value and box
 * feedback compared together so that neither can drift alone. The voltage function gets its number
 * reader from the caller, so two small readers play the locales here. The current function takes
 * no reader and accepts point and comma alike.
 */
#include "service/inputs.h"

#include <gtest/gtest.h>

#include <charconv>
#include <string>

namespace {

using service::BoxColour;

// Number readers for two locales, as the window's locale would read them.
std::optional<double> readWith(std::u16string_view text, char16_t decimal)
{
    // The text is rebuilt with a point as separator because from_chars knows no locale. A
    // character that is neither a digit nor this locale's separator ends the reading, so a minus
    // sign or "3,3" read with a point gives no number.
    std::string s;
    for (char16_t c : text) {
        if (c == decimal)
            s.push_back('.');
        else if (c >= u'0' && c <= u'9')
            s.push_back(static_cast<char>(c));
        else
            return std::nullopt;
    }
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // Both conditions are needed: ".." and an empty string fail with an error code, while "1.2.3"
    // parses as 1.2 and is caught because characters are left over.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size())
        return std::nullopt;
    return v;
}
// The readers are named objects rather than temporaries because the case table below stores their
// addresses.
const service::LocaleNumberReader enUS = [](std::u16string_view t) { return readWith(t, u'.'); };
const service::LocaleNumberReader deDE = [](std::u16string_view t) { return readWith(t, u','); };

TEST(CellVoltage, ReadInTheLocaleInSinglePrecision)
{
    struct Case {
        const char16_t* text;
        const service::LocaleNumberReader* locale;
        std::optional<uint16_t> mv;
        BoxColour colour;
        const char16_t* shown; // replacement text, nullptr for none
    };
    // 65.535 V is 65535 mV, the largest value a uint16_t holds, so the next millivolt has to be
    // refused. The text "3,3" appears twice to show that the reader decides: 3300 with deDE, red
    // with enUS.
    const Case cases[] = {
        {u"3.3", &enUS, 3300, BoxColour::Black, nullptr}, // 3299.99... in double
        {u"3,3", &deDE, 3300, BoxColour::Black, nullptr},
        {u"4.1999", &enUS, 4199, BoxColour::Black, nullptr}, // truncated
        {u"0", &enUS, 0, BoxColour::Black, nullptr},
        {u"65.535", &enUS, 65535, BoxColour::Black, nullptr},
        {u"65.536", &enUS, std::nullopt, BoxColour::Red, nullptr}, // no wrap to 0
        {u"3.3V", &enUS, std::nullopt, BoxColour::Red, nullptr},
        {u"-3.3", &enUS, std::nullopt, BoxColour::Red, nullptr},
        {u"..", &enUS, std::nullopt, BoxColour::Red, nullptr},     // passes the character check only
        {u"3,3", &enUS, std::nullopt, BoxColour::Red, nullptr},    // not a number here
        {u"", &enUS, std::nullopt, BoxColour::Red, u"measured voltage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        const auto r = service::cellVoltageMv(c.text, true, *c.locale);
        EXPECT_EQ(r.value, c.mv);
        EXPECT_EQ(r.box.colour, c.colour);
        // A null pointer turns into an empty optional, which means the box text is left alone.
        // That differs from an optional holding an empty string.
        EXPECT_EQ(r.box.text, c.shown ? std::optional<std::u16string>(c.shown) : std::nullopt);
    }
    // The text is valid here, so the missing value comes from the false flag alone.
    const auto noRow = service::cellVoltageMv(u"3.3", false, enUS);
    EXPECT_FALSE(noRow.value);
    EXPECT_EQ(noRow.box.text, u"measured voltage");
}

TEST(Current, IntegerWalkToTenthsOfAnAmpere)
{
    struct Case {
        const char16_t* text;
        std::optional<uint16_t> tenths;
    };
    // Digits past the first decimal are cut, not rounded: "5,25" gives 52. In "1.2.34" the earlier
    // point does not fix the tenths, so it reads like 12.34 and gives 123. A separator needs a
    // digit after it but not before it. 6553.5 A is 65535 tenths, the top of the range.
    const Case cases[] = {
        {u"5", 50},          {u"5.2", 52},         {u"5,25", 52},       {u"12.345", 123},
        {u"10.25", 102},     {u".5", 5},           {u"1.2.34", 123},    {u"6553.5", 65535},
        {u"6553.6", std::nullopt}, {u"6554", std::nullopt},
        {u"1.00000000000000000000001", 10}, // long inputs do not overflow
        {u"5.", std::nullopt}, {u"5,", std::nullopt}, {u"-5", std::nullopt}, {u"5A", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        const auto r = service::currentTenthsA(c.text, true);
        EXPECT_EQ(r.value, c.tenths);
        EXPECT_EQ(r.box.colour, c.tenths ? BoxColour::Black : BoxColour::Red);
        EXPECT_FALSE(r.box.text);
    }
    // First pass: a row but empty text. Second pass: good text but no row. Both must give the same
    // red box with its prompt.
    for (bool row : {true, false}) {
        const auto r = service::currentTenthsA(row ? u"" : u"5", row);
        EXPECT_FALSE(r.value);
        EXPECT_EQ(r.box, (service::BoxFeedback{BoxColour::Red, u"measured current"}));
    }
}

TEST(BatteryParameters, CheckedInOrderUntilTheFirstFailure)
{
    using service::BoxFeedback;
    // A default BoxFeedback marks a box that the check did not touch, which is a different
    // expectation from black.
    const BoxFeedback unchanged{}, black{BoxColour::Black, std::nullopt}, red{BoxColour::Red, std::nullopt};
    auto redWith = [](const char16_t* t) { return BoxFeedback{BoxColour::Red, std::u16string(t)}; };
    struct Case {
        const char* name;
        const char16_t *serial, *capacity, *prodId;
        BoxFeedback serialBox, capacityBox, prodIdBox;
        bool sent;
        uint16_t capacityAh;
        uint16_t productId;
    };
    // Several rows carry a second bad field to show where checking stops. With capacity "12a" the
    // id "A60" is too short as well, yet its box is expected black, not red. The id " A60" has
    // four characters, so it passes the length check and fails on the space.
    const Case cases[] = {
        {"good", u"SN123456789", u"100", u"A602", black, black, black, true, 100, 0xA602},
        {"lower-case id", u"SN123456789", u"0", u"a0c8", black, black, black, true, 0, 0xA0C8},
        {"capacity clamped", u"SN123456789", u"1500", u"A602", black, {BoxColour::Black, u"1000"}, black, true, 1000, 0xA602},
        {"capacity 1000 kept", u"SN123456789", u"1000", u"A602", black, black, black, true, 1000, 0xA602},
        {"10-character serial", u"SN12345678", u"12a", u"A60", redWith(u"invalid format"), unchanged, unchanged, false, 0, 0},
        {"12-character serial", u"SN1234567890", u"100", u"A602", redWith(u"invalid format"), unchanged, unchanged, false, 0, 0},
        {"capacity 12a", u"SN123456789", u"12a", u"A60", black, red, black, false, 0, 0},
        {"empty capacity", u"SN123456789", u"", u"A602", black, red, black, false, 0, 0},
        {"three-character id", u"SN123456789", u"100", u"A60", black, black, redWith(u"invalid length"), false, 0, 0},
        {"a G in the id", u"SN123456789", u"100", u"A6G2", black, black, redWith(u"invalid"), false, 0, 0},
        {"a space in the id", u"SN123456789", u"100", u" A60", black, black, redWith(u"invalid"), false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = service::checkBatteryParameters(c.serial, c.capacity, c.prodId);
        EXPECT_EQ(r.serial, c.serialBox);
        EXPECT_EQ(r.capacity, c.capacityBox);
        EXPECT_EQ(r.productId, c.prodIdBox);
        // This has to be an ASSERT, since the lines below dereference params. Rejected rows leave
        // the loop body before that.
        ASSERT_EQ(r.params.has_value(), c.sent);
        if (!c.sent)
            continue;
        EXPECT_EQ(r.params->capacityAh, c.capacityAh);
        EXPECT_EQ(r.params->productId, c.productId);
        for (size_t i = 0; i < 11; ++i)
            EXPECT_EQ(r.params->serial[i], static_cast<uint8_t>(c.serial[i]));
    }
    // Each serial byte is the low 8 bits of the character typed.
    const auto wide = service::checkBatteryParameters(u"SN\u0141\u00e9345678x", u"1", u"0001");
    // U+0141 keeps 0x41 and U+00E9 keeps 0xE9. The string still counts 11 characters, so the
    // length check accepts it.
    ASSERT_TRUE(wide.params);
    EXPECT_EQ(wide.params->serial[2], 0x41);
    EXPECT_EQ(wide.params->serial[3], 0xE9);
}

} // namespace
