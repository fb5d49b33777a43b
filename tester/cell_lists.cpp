/*
 * Renders balancer tables into two blocks of rows, one for the cell lists and one for calibration.
 * UpdateCellData empties the cell rows, whitens the shading when the balancer count changes, then
 * fills both blocks id by id, with balancer id in row id - 1. Numbers stay numbers in the cells
 * until formatInvariant turns them into text. The count in numCellsMem_ carries over between
 * calls, so whitening depends on the call before.
 */
#include "tester/cell_lists.h"

#include "common/numbers.h"
#include "common/translatable.h"
#include "tester/battery_groups.h"
#include "tester/text_format.h"

#include <algorithm>

namespace tester {

// The window shows them translated (context "CellListModel").
const std::array<std::string_view, cellListColumnCount> cellListTitles = {
    KVST_TRANSLATE_NOOP("CellListModel", "Select"),   KVST_TRANSLATE_NOOP("CellListModel", "Cell ID"),
    KVST_TRANSLATE_NOOP("CellListModel", "Voltage"),  KVST_TRANSLATE_NOOP("CellListModel", "Current"),
    KVST_TRANSLATE_NOOP("CellListModel", "Temp"),     KVST_TRANSLATE_NOOP("CellListModel", "Serial"),
    KVST_TRANSLATE_NOOP("CellListModel", "Firmware"), KVST_TRANSLATE_NOOP("CellListModel", "ProdID"),
    KVST_TRANSLATE_NOOP("CellListModel", "BootLoader"), "", "", ""};

// In the order of CalColumn; a moved column has to move in both.
const std::array<std::string_view, calListColumnCount> calListTitles = {
    KVST_TRANSLATE_NOOP("CellListModel", "Cell ID"),  KVST_TRANSLATE_NOOP("CellListModel", "Voltage"),
    KVST_TRANSLATE_NOOP("CellListModel", "Current"),  KVST_TRANSLATE_NOOP("CellListModel", "V gain"),
    KVST_TRANSLATE_NOOP("CellListModel", "I gain"),   KVST_TRANSLATE_NOOP("CellListModel", "I Offset"),
    KVST_TRANSLATE_NOOP("CellListModel", "Capacity"), KVST_TRANSLATE_NOOP("CellListModel", "Measure"),
    KVST_TRANSLATE_NOOP("CellListModel", "Serial"),   KVST_TRANSLATE_NOOP("CellListModel", "Status"),
    KVST_TRANSLATE_NOOP("CellListModel", "HWrev")};

namespace {

// Fixed-point text of `v` with `decimals` digits after the point (-1: as few
// as give the value back), integer part grouped by `group` when non-zero.
std::string fixedText(double v, int decimals, char group)
{
    const std::string s = decimals < 0 ? common::shortestFixedNumber(v) : common::fixedNumber(v, decimals);
    if (group == 0)
        return s;

    std::string out;
    size_t start = 0;
    if (!s.empty() && s[0] == '-') {
        out.push_back('-');
        start = 1;
    }
    // Without a point find() gives npos, which is cut to the size so that the integer part is the
    // whole string.
    const size_t point = std::min(s.find('.'), s.size());
    for (size_t i = start; i < point; ++i) {
        // A separator goes before a digit when a multiple of three digits remains up to the point:
        // 1234567.5 becomes 1,234,567.5. The i > start test prevents a leading one, as in -123.
        if (i > start && (point - i) % 3 == 0)
            out.push_back(group);
        out.push_back(s[i]);
    }
    out.append(s.substr(point));
    return out;
}

} // namespace

VoltageStyle voltageStyle(int mv)
{
    // The red test must come first, because a red voltage also lies outside the orange limits:
    // 3751 is red, 3750 orange.
    if (mv > voltageRedHighMv || mv < voltageRedLowMv)
        return {TextColour::Red, true};
    if (mv > voltageOrangeHighMv || mv < voltageOrangeLowMv)
        return {TextColour::DarkOrange, true};
    return {TextColour::Black, false};
}

int sysvForIndex(int index)
{
    switch (index) {
    case 1: return 24;
    case 2: return 48;
    default: return 12;
    }
}

std::string formatInvariant(const Cell& cell)
{
    switch (cell.kind) {
    case CellKind::Empty: return {};
    case CellKind::Text: return cell.text;
    case CellKind::Integer: return std::to_string(static_cast<long long>(cell.value));
    case CellKind::N3: return fixedText(cell.value, 3, ',');
    case CellKind::N1: return fixedText(cell.value, 1, ',');
    case CellKind::Decimal: return cell.text + fixedText(cell.value, -1, 0);
    }
    // Reached only by a kind outside the enum, since each enumerator returns above.
    return {};
}

int CellLists::UpdateCellData(const bus::BalancerTables& t, int numCells, int sysVoltageIndex)
{
    numCells = std::clamp(numCells, 0, bus::maxBalancers);

    // clear() also resets colour and bold, which the setters leave alone; without it a cell
    // showing "-" could stay red. Column 0 is left out, and calibration rows are not emptied here.
    for (auto& row : cellRows_)
        for (int c = colCellId; c <= 10; ++c)
            row.cells[static_cast<size_t>(c)].clear();

    const int selected = (sysVoltageIndex >= 0 && sysVoltageIndex <= 2) ? sysVoltageIndex : 0;
    sysv_ = sysvForIndex(selected);

    // Shading is only ever written for known rows, so rows that drop out of
    // the list must be whitened here when the count changes.
    if (numCells != numCellsMem_ && numCellsMem_ != 0) {
        // Going from 8 to 4 balancers whitens rows 0 to 7; the loop below then shades rows 0 to 3
        // again.
        for (int r = 0; r < numCellsMem_; ++r)
            cellRows_[static_cast<size_t>(r)].shade = RowShade::White;
        numCellsMem_ = numCells;
    }
    // On the first call, or after a count of 0, the count is taken over without whitening.
    if (numCellsMem_ == 0)
        numCellsMem_ = numCells;

    RowShade shade = RowShade::White;
    for (int id = 1; id <= numCells; ++id) {
        const auto& I = t.balInfo[static_cast<size_t>(id)];
        const auto& M = t.balancer[static_cast<size_t>(id)];
        const auto& C = t.balCalData[static_cast<size_t>(id)];
        auto& row = cellRows_[static_cast<size_t>(id - 1)];
        auto& cal = calRows_[static_cast<size_t>(id - 1)].cells;
        auto& cells = row.cells;

        cells[colCellId].setNumber(CellKind::Integer, I.id);

        if (M.packed != 0) {
            const int mv = bus::cellVoltageMv(M.packed);
            const double v = mv / 1000.0;
            const VoltageStyle st = voltageStyle(mv);
            cells[colVoltage].setNumber(CellKind::N3, v);
            cells[colVoltage].colour = st.colour;
            cells[colVoltage].bold = st.bold;
            cal[calVoltage].setNumber(CellKind::N3, v);
        } else {
            cells[colVoltage].setText("-");
        }

        if (I.status & 0x01) {
            const double amps = bus::cellCurrentMa(M.packed) / 1000.0;
            cal[calMeasure].setText("V, T, I");
            cells[colCurrent].setDecimal((I.status & 0x02) ? "H: " : "L: ", amps);
            cal[calCurrent].setNumber(CellKind::N3, amps);
            // Bit 0x80 decides whether the gain and offset are shown; "?" stands in for them
            // without it, while "-" marks a balancer without current measurement.
            if (M.status & 0x80) {
                cal[calIGain].setNumber(CellKind::Integer, C.currentGain);
                cal[calIOffset].setNumber(CellKind::Integer, C.currentOffset);
            } else {
                cal[calIGain].setText("?");
                cal[calIOffset].setText("?");
            }
        } else {
            cal[calMeasure].setText("V, T");
            cells[colCurrent].setText("-");
            cal[calCurrent].setText("-");
            cal[calIGain].setText("-");
            cal[calIOffset].setText("-");
        }

        cells[colTemp].setNumber(CellKind::N1, bus::temperatureDeciC(M.temperature) / 10.0);

        const std::string_view serial = bus::serialOf(I);
        cells[colSerial].setText(bus::serialText(serial));
        cal[calSerial].setText(cells[colSerial].text);

        // Id 1 must not flip the shade, so the first battery stays white: serials A A B B A give
        // white, white, gainsboro, gainsboro, white.
        if (id > 1 && startsBattery(t, id))
            shade = shade == RowShade::White ? RowShade::Gainsboro : RowShade::White;
        row.shade = shade;

        cells[colFirmware].setText(versionToString(I.fwVersion));
        cells[colProdId].setText(ConvertHex1(I.productId, 4));
        cells[colBootLoader].setText(versionToString(I.bootVersion));

        // This id comes from the measurement record, the cell list's from balInfo.
        cal[calCellId].setNumber(CellKind::Integer, M.id);
        if (M.status & 0x80)
            cal[calVGain].setNumber(CellKind::Integer, C.voltageGain);
        else
            cal[calVGain].setText("?");
        cal[calCapacity].setNumber(CellKind::Integer, I.capacityAh);
        cal[calStatus].setText(ConvertHex1(M.status, 2));
        cal[calHWrev].setNumber(CellKind::Integer, I.hwRevision);
    }
    return selected;
}

// Leaves shading and numCellsMem_ alone, so the next UpdateCellData still knows which rows to
// whiten if the count differs.
void CellLists::clearRows(int numCells)
{
    numCells = std::clamp(numCells, 0, bus::maxBalancers);
    for (int r = 0; r < numCells; ++r) {
        auto& row = cellRows_[static_cast<size_t>(r)];
        for (int c = colCellId; c <= 10; ++c)
            row.cells[static_cast<size_t>(c)].clear();
        // Column 0 is included here, as the calibration list holds the cell id there.
        for (auto& cell : calRows_[static_cast<size_t>(r)].cells)
            cell.clear();
    }
}

} // namespace tester
