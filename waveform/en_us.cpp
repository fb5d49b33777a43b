/*
 * Turns numbers and dates into the fixed text forms of waveform files and reads them back. Numbers
 * go through to_chars and from_chars, and the code around these adds what they lack: a three-digit
 * exponent on output and a leading plus on input. Dates are cut at fixed positions and matched
 * against the names in kEnUs. The parsers throw on text they refuse, while FormatDate still
 * returns text for an invalid date.
 */
#include "waveform/en_us.h"

#include "waveform/waveform_error.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace LTSpice {

namespace {

char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

void AppendTwoDigits(std::string& out, int v)
{
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
}

// Exactly `count` decimal digits at `pos`.
bool ReadDigits(std::string_view s, size_t pos, size_t count, int& value)
{
    // There is no bounds check here, so the caller must know that pos + count lies inside s. Signs
    // and blanks are refused, and on failure value may hold the digits read so far.
    value = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// from_chars knows no leading "+"; the culture allows one.
std::string_view StripPlus(std::string_view text)
{
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // Without this test "+-5" would lose its plus and pass as -5.
        if (text.empty() || text.front() == '+' || text.front() == '-')
            throw WaveformError("not a number");
    }
    return text;
}

} // namespace

std::string FormatInteger(std::int64_t value)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

std::string FormatExponential(double value, int digits)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-Infinity" : "Infinity";
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, digits);
    std::string s(buf, r.ptr);
    // to_chars writes at least two exponent digits; the culture wants three.
    const size_t e = s.find('e');
    // The exponent digits start after "e" and its sign. For 1500 with 6 digits, to_chars gives
    // "1.500000e+03": e is 8, the size is 12, so 2 digits are there and one zero goes in at
    // position 10.
    const size_t expDigits = s.size() - (e + 2);
    if (expDigits < 3)
        s.insert(e + 2, 3 - expDigits, '0');
    return s;
}

std::string FormatDate(const DateTime& d)
{
    std::string out;
    out.reserve(24);
    // DayOfWeek needs a valid date, so an invalid one is shown as Sunday.
    const int dow = d.IsValid() ? d.DayOfWeek() : 0;
    const int month = (d.month >= 1 && d.month <= 12) ? d.month : 1;
    out += kEnUs.abbreviatedDayNames[static_cast<size_t>(dow)];
    out += ' ';
    out += kEnUs.abbreviatedMonthNames[static_cast<size_t>(month - 1)];
    out += ' ';
    AppendTwoDigits(out, d.day % 100);
    out += ' ';
    AppendTwoDigits(out, d.hour % 100);
    out += ':';
    AppendTwoDigits(out, d.minute % 100);
    out += ':';
    AppendTwoDigits(out, d.second % 100);
    out += ' ';
    const int y = d.year % 10000;
    AppendTwoDigits(out, y / 100);
    AppendTwoDigits(out, y % 100);
    return out;
}

std::int32_t ParseInteger(std::string_view text)
{
    text = StripPlus(text);
    std::int32_t v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars stops at the first character it can't use and still reports success, so the end
    // pointer must be checked to refuse "12x".
    if (text.empty() || r.ec != std::errc{} || r.ptr != text.data() + text.size())
        throw WaveformError("not an integer: " + std::string(text));
    return v;
}

double ParseNumber(std::string_view text)
{
    text = StripPlus(text);
    double v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    if (text.empty() || r.ec != std::errc{} || r.ptr != text.data() + text.size())
        throw WaveformError("not a number: " + std::string(text));
    return v;
}

DateTime ParseDate(std::string_view s)
{
    // ddd MMM dd HH:mm:ss yyyy
    // 0   4   8  11 14 17 20
    const auto bad = [&] { return WaveformError("not a date: " + std::string(s)); };
    // This layout check must come first: the substr and ReadDigits calls below rely on all 24
    // characters being there.
    if (s.size() != 24 || s[3] != ' ' || s[7] != ' ' || s[10] != ' ' || s[13] != ':' || s[16] != ':' ||
        s[19] != ' ')
        throw bad();
    DateTime d;
    // DateTime starts with month 1, so 0 is set to mark that no name matched.
    d.month = 0;
    for (size_t m = 0; m < 12; ++m)
        if (EqualNoCase(s.substr(4, 3), kEnUs.abbreviatedMonthNames[m]))
            d.month = static_cast<int>(m) + 1;
    if (d.month == 0 || !ReadDigits(s, 8, 2, d.day) || !ReadDigits(s, 11, 2, d.hour) ||
        !ReadDigits(s, 14, 2, d.minute) || !ReadDigits(s, 17, 2, d.second) || !ReadDigits(s, 20, 4, d.year))
        throw bad();
    // Validity is settled before DayOfWeek is used as an index into the day names.
    if (!d.IsValid())
        throw bad();
    if (!EqualNoCase(s.substr(0, 3), kEnUs.abbreviatedDayNames[static_cast<size_t>(d.DayOfWeek())]))
        throw bad();
    return d;
}

} // namespace LTSpice
