#pragma once
// What the three per-balancer lists show, as plain values: the rows of
// batteryTesterGridView / dataSnifferGridView (identical apart from their
// own "Select" check boxes) and of calibrationGridView.
//
// The lists keep numbers as numbers: a cell carries its value and how it is
// shown ("N3", "N1", whole number, or a text), and the window formats it in
// the user's locale when it paints. Recording reads the same values. Only
// texts that do not depend on the locale (serials, versions, hex) are built
// here. formatInvariant() renders a cell with '.' and ',' for tests and traces.
//
// A Qt model wraps cellRows()/calRows() by reference; after UpdateCellData the
// model signals one change over all rows instead of rebuilding items.
//
// Threading: window thread only (one thread at a time). UpdateCellData reads
// tables that nobody writes meanwhile: a private snapshot, or the shared
// tables with their mutex held.
#include "bus/records.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace tester {

enum class CellKind : uint8_t {
    Empty,    // nothing shown
    Text,     // `text` as it stands
    Integer,  // `value` as a whole number, no grouping
    N3,       // `value` with three decimals, grouped ("N3")
    N1,       // `value` with one decimal, grouped ("N1")
    Decimal,  // `text` as prefix, then `value` as a plain decimal number ("H: 40.5")
};

enum class TextColour : uint8_t { Black, DarkOrange, Red };
enum class RowShade : uint8_t { White, Gainsboro };

struct Cell {
    CellKind kind = CellKind::Empty;
    TextColour colour = TextColour::Black;
    bool bold = false;
    double value = 0;
    std::string text;  // short enough to stay inside the string object

    void clear()
    {
        kind = CellKind::Empty;
        colour = TextColour::Black;
        bold = false;
        value = 0;
        text.clear();
    }
    void setText(std::string t)
    {
        kind = CellKind::Text;
        value = 0;
        text = std::move(t);
    }
    void setNumber(CellKind k, double v)
    {
        kind = k;
        value = v;
        text.clear();
    }
    void setDecimal(std::string prefix, double v)
    {
        kind = CellKind::Decimal;
        value = v;
        text = std::move(prefix);
    }
    bool operator==(const Cell&) const = default;
};

inline constexpr int listRowCount = 256;
inline constexpr int cellListColumnCount = 12;
inline constexpr int calListColumnCount = 11;

// Columns of batteryTesterGridView and dataSnifferGridView; 9-11 have no title.
enum CellColumn : int {
    colSelect = 0,  // check box, owned by the list itself
    colCellId,
    colVoltage,
    colCurrent,
    colTemp,
    colSerial,
    colFirmware,
    colProdId,
    colBootLoader,
};

// Columns of calibrationGridView.
enum CalColumn : int {
    calCellId = 0,
    calVoltage,
    calCurrent,
    calVGain,
    calIGain,
    calIOffset,
    calCapacity,
    calMeasure,
    calSerial,
    calStatus,
    calHWrev,
};

extern const std::array<std::string_view, cellListColumnCount> cellListTitles;
extern const std::array<std::string_view, calListColumnCount> calListTitles;

struct CellRow {
    std::array<Cell, cellListColumnCount> cells;  // by column; cells[colSelect] is never written
    RowShade shade = RowShade::White;
};

struct CalRow {
    std::array<Cell, calListColumnCount> cells;
};

struct VoltageStyle {
    TextColour colour;
    bool bold;
};

// Cell voltage colour limits in millivolts, outer (red) and inner (dark orange).
inline constexpr int voltageRedLowMv = 2700;
inline constexpr int voltageOrangeLowMv = 2800;
inline constexpr int voltageOrangeHighMv = 3650;
inline constexpr int voltageRedHighMv = 3750;

// Colour of a cell voltage: red bold outside voltageRedLowMv...voltageRedHighMv,
// dark orange bold outside voltageOrangeLowMv...voltageOrangeHighMv, black
// regular inside. The limits belong to the milder class; millivolts keep the
// boundaries exact.
VoltageStyle voltageStyle(int millivolts);

// System voltage class of the sysVoltage selector index 0, 1, 2 (12, 24, 48 V);
// any other index counts as the first item.
int sysvForIndex(int index);

// The cell as shown with an invariant number format ('.' decimals, ',' groups).
std::string formatInvariant(const Cell& cell);

class CellLists {
public:
    const std::array<CellRow, listRowCount>& cellRows() const { return cellRows_; }
    const std::array<CalRow, listRowCount>& calRows() const { return calRows_; }
    int numCellsMem() const { return numCellsMem_; }
    int sysv() const { return sysv_; }

    // Renders balancers 1...numCells of `t` into the lists and takes sysv from
    // the selector index (-1 = nothing selected). Returns the index the
    // selector is to show: the first item when nothing was selected.
    int UpdateCellData(const bus::BalancerTables& t, int numCells, int sysVoltageIndex);

    // After a poll time-out: empties the rows of the balancers that were
    // known, in all columns of the calibration list and columns 1-11 of the
    // others (UpdateCellData empties those anyway).
    void clearRows(int numCells);

private:
    std::array<CellRow, listRowCount> cellRows_{};
    std::array<CalRow, listRowCount> calRows_{};
    int numCellsMem_ = 0;
    int sysv_ = 12;
};

} // namespace tester
