#pragma once
// One line of a recording file, built from what a per-balancer list holds as
// plain values (no widgets), and the small rules around the recorder's
// controls. Pure functions, any thread.
#include "tester/cell_lists.h"

#include <array>
#include <string>

namespace recording {

// The eight recordable columns, in file order.
inline constexpr int recordedColumnCount = 8;
inline constexpr std::array<int, recordedColumnCount> recordedColumns = {
    tester::colCellId, tester::colVoltage, tester::colCurrent,  tester::colTemp,
    tester::colSerial, tester::colFirmware, tester::colProdId, tester::colBootLoader,
};

// The ten column boxes: the eight above, then "bal" and "status", which
// select nothing.
enum ColumnBox : int { boxRecordId, boxVoltage, boxCurrent, boxTemp, boxSerial, boxFirmware, boxProdId, boxBootloader, boxBal, boxStatus };
inline constexpr int columnBoxCount = 10;
using ColumnSelection = std::array<bool, columnBoxCount>;

// What one list row offers the recorder.
struct RowView {
    bool selected = false;  // its "Select" box
    const tester::CellRow* row = nullptr;
};

// A number in general format with up to 7 significant digits, with the given
// decimal separator ("3.312", "21,5", "1E-05").
std::string generalNumber(double value, const std::string& decimalSeparator);

// A cell's value as a recording writes it: numbers in general format, texts
// as they are, the current as its prefix and number, an empty cell as nothing.
std::string valueText(const tester::Cell& cell, const std::string& decimalSeparator);

// The line for `rows` (top down), ending in CR LF: rows up to the first one
// whose "Cell ID" is empty; of those the selected ones, each selected value
// as a space and its text.
template <typename Rows>
std::string buildLine(const Rows& rows, const ColumnSelection& columns, const std::string& decimalSeparator)
{
    std::string line;
    for (const RowView& r : rows) {
        if (!r.row || r.row->cells[tester::colCellId].kind == tester::CellKind::Empty)
            break;
        if (!r.selected)
            continue;
        for (int i = 0; i < recordedColumnCount; ++i) {
            if (!columns[static_cast<size_t>(i)])
                continue;
            line += ' ';
            line += valueText(r.row->cells[static_cast<size_t>(recordedColumns[static_cast<size_t>(i)])], decimalSeparator);
        }
    }
    line += "\r\n";
    return line;
}

// Presets: 0 "Changing values only", 1 "All", 2 "None". Any other index
// changes nothing (returns `current`).
ColumnSelection presetSelection(int index, const ColumnSelection& current);
inline constexpr ColumnSelection changingValuesOnly = {true, true, true, true, false, false, false, false, true, true};

// The interval in whole seconds, as milliseconds: halves go to the even
// second (2500 -> 2000, 3500 -> 4000).
int roundInterval(int ms);

} // namespace recording
