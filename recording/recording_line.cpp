#include "recording/recording_line.h"

#include <cmath>
#include <cstdio>

namespace recording {

std::string generalNumber(double value, const std::string& decimalSeparator)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.7G", value);
    std::string out;
    for (const char* p = buf; *p; ++p) {
        if (*p == '.')
            out += decimalSeparator;
        else
            out += *p;
    }
    // "1E-05" keeps the exponent's two digits, as the format gives them.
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
