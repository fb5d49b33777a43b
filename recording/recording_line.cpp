#include "recording/recording_line.h"

#include "common/numbers.h"

#include <charconv>
#include <cmath>

namespace recording {

std::string generalNumber(double value, const std::string& decimalSeparator)
{
    // to_chars formats as printf's "%.7g" does in the C locale, whatever
    // locale the process runs under: the window's separator is the only one
    // that may show. Upper case as "%G" writes it ("1E-05", "INF").
    std::string out;
    for (const char c : common::generalNumber(value, 7)) {
        if (c == '.')
            out += decimalSeparator;
        else if (c >= 'a' && c <= 'z')
            out += static_cast<char>(c - 'a' + 'A');
        else
            out += c;
    }
    return out;
}

std::string valueText(const tester::Cell& cell, const std::string& decimalSeparator)
{
    switch (cell.kind) {
    case tester::CellKind::Empty: return {};
    case tester::CellKind::Text: return cell.text;
    case tester::CellKind::Integer:
    case tester::CellKind::N3:
    case tester::CellKind::N1: return generalNumber(cell.value, decimalSeparator);
    case tester::CellKind::Decimal: return cell.text + generalNumber(cell.value, decimalSeparator);
    }
    return {};
}

ColumnSelection presetSelection(int index, const ColumnSelection& current)
{
    switch (index) {
    case 0: return changingValuesOnly;
    case 1: {
        ColumnSelection all;
        all.fill(true);
        return all;
    }
    case 2: return ColumnSelection{};
    default: return current;
    }
}

int roundInterval(int ms)
{
    // nearbyint rounds halves to even in the default rounding mode.
    return static_cast<int>(std::nearbyint(ms / 1000.0)) * 1000;
}

} // namespace recording
