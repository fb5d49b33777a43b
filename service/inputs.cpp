/*
 * Checks what was typed into the calibration and battery-parameter boxes and converts it to the
 * numbers to send. Each check returns early at the first failure with a red box and no value; a
 * value comes back only when every test has passed. Where red gets a text, that text replaces the
 * input, otherwise the input stays for the user to correct.
 */
#include "service/inputs.h"

#include <algorithm>

namespace service {
namespace {

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isSeparator(char16_t c) { return c == u'.' || c == u','; }

int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

// Value of a run of decimal digits, or nothing when it exceeds `limit`.
std::optional<uint32_t> digitsValue(std::u16string_view digits, uint32_t limit)
{
    uint32_t v = 0;
    for (char16_t c : digits) {
        v = v * 10 + static_cast<uint32_t>(c - u'0');
        // Testing after each digit keeps v small: with a limit of 0xFFFF the next step reaches at
        // most 655359, so a long run of digits cannot overflow.
        if (v > limit)
            return std::nullopt;
    }
    return v;
}

BoxFeedback red(std::u16string_view text = {})
{
    BoxFeedback b{BoxColour::Red, std::nullopt};
    if (!text.empty())
        b.text = std::u16string(text);
    return b;
}

constexpr BoxFeedback black{BoxColour::Black, std::nullopt};

} // namespace

MeasuredInput cellVoltageMv(std::u16string_view text, bool rowSelected, const LocaleNumberReader& read)
{
    if (text.empty() || !rowSelected)
        return {red(u"measured voltage"), std::nullopt};
    // Lets no sign, exponent or blank reach the locale reader, whatever that reader would accept.
    if (!std::all_of(text.begin(), text.end(), [](char16_t c) { return isDigit(c) || isSeparator(c); }))
        return {red(), std::nullopt};
    const std::optional<double> volts = read ? read(text) : std::nullopt;
    if (!volts)
        return {red(), std::nullopt};
    // Single precision first: 3.3 V reads as 3299.999... mV in double, and
    // the balancers were calibrated with the float rounding that gives 3300.
    const float mv = static_cast<float>(*volts * 1000.0);
    // Written as a negation so that NaN is refused as well. The upper bound keeps the cast within
    // 16 bits: 65.535 V passes and 65.536 V does not.
    if (!(mv >= 0.0f) || mv >= 65536.0f)
        return {red(), std::nullopt};
    return {black, static_cast<uint16_t>(static_cast<uint32_t>(mv))};
}

MeasuredInput currentTenthsA(std::u16string_view text, bool rowSelected)
{
    if (text.empty() || !rowSelected)
        return {red(u"measured current"), std::nullopt};
    // The integer walk keeps every digit and drops those after the first
    // decimal of the last separator, which is truncation to tenths. Working
    // on the digit string keeps long inputs from overflowing.
    std::u16string digits;
    bool separator = false;
    size_t afterSeparator = 0;
    for (char16_t c : text) {
        if (isDigit(c)) {
            digits.push_back(c);
            ++afterSeparator;
        } else if (isSeparator(c)) {
            separator = true;
            afterSeparator = 0;
        } else {
            return {red(), std::nullopt};
        }
    }
    // A trailing separator such as "5." is refused; this also keeps afterSeparator - 1 below from
    // wrapping.
    if (separator && afterSeparator == 0)
        return {red(), std::nullopt};
    // Scales to tenths on the digits: "5" becomes "50", and "5,25" is held as "525" and loses one
    // digit to give "52". Only the last separator counts, so "1.234,5" gives 12345.
    if (!separator)
        digits.push_back(u'0');
    else
        digits.resize(digits.size() - (afterSeparator - 1));
    const auto value = digitsValue(digits, 0xFFFF);
    if (!value)
        return {red(), std::nullopt};
    return {black, static_cast<uint16_t>(*value)};
}

BatteryParametersCheck checkBatteryParameters(std::u16string_view serial, std::u16string_view capacity,
                                              std::u16string_view productId)
{
    BatteryParametersCheck r;
    if (serial.size() != 11) {
        r.serial = red(u"invalid format");
        return r;
    }
    r.serial = black;
    // Set ahead of its own check, so a bad capacity still returns the product id box as black. A
    // bad serial leaves both other boxes unchanged.
    r.productId = black;

    if (capacity.empty() || !std::all_of(capacity.begin(), capacity.end(), isDigit)) {
        r.capacity = red();
        return r;
    }
    r.capacity = black;
    // Too large a capacity is no failure: 1500 is sent as 1000, the box shows the replaced number,
    // and the checks go on.
    uint16_t capacityAh = maxCapacityAh;
    if (const auto v = digitsValue(capacity, maxCapacityAh))
        capacityAh = static_cast<uint16_t>(*v);
    else
        r.capacity.text = u"1000";

    if (productId.size() != 4) {
        r.productId = red(u"invalid length");
        return r;
    }
    uint16_t id = 0;
    for (char16_t c : productId) {
        const int h = hexValue(c);
        if (h < 0) {
            r.productId = red(u"invalid");
            return r;
        }
        // Each digit shifts the earlier ones up by four bits: "1A2F" runs through 1, 26 and 418 to
        // 6703.
        id = static_cast<uint16_t>(id * 16 + h);
    }

    BatteryParameters p;
    p.capacityAh = capacityAh;
    p.productId = id;
    for (size_t i = 0; i < 11; ++i)
        p.serial[i] = static_cast<uint8_t>(serial[i]);
    r.params = p;
    return r;
}

} // namespace service
