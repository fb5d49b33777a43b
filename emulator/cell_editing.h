#pragma once
// The emulated cell values and the rules by which the user edits them: what a
// slider move, an Enter, entering or leaving a field and "Reset Cells" do to
// the sliders, which field texts change, and the "Sent BMS Info" summary.
// The page keeps its widgets in step with what these calls return.
//
// Threading: CellEditor belongs to the window thread. The free functions are
// pure and callable from any thread.
#include "emulator/number_text.h"
#include "emulator/presets.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emulator {

enum class Quantity { Voltage, Temperature, Current };

struct SliderRange {
    int min;
    int max;
};
inline constexpr SliderRange voltageRange{1800, 4000};   // mV
inline constexpr SliderRange temperatureRange{-400, 800}; // 0.1 degC
inline constexpr SliderRange currentRange{-500, 500};     // A
SliderRange sliderRange(Quantity q);

inline constexpr int defaultVoltageMv = 3300;
inline constexpr int defaultTemperatureDeciC = 200;
inline constexpr int defaultCurrentA = 0;

// Slider values: what the emulated cells report. Cell index 0..15.
struct CellValues {
    std::array<int, maxCellsPerBattery> voltageMv;
    std::array<int, maxCellsPerBattery> temperatureDeciC;
    int currentA = defaultCurrentA;

    CellValues();
    bool operator==(const CellValues&) const = default;
};

// Fields that have the input focus: the responder leaves their text alone.
struct EditingFlags {
    std::array<bool, maxCellsPerBattery> voltageSelected{};
    std::array<bool, maxCellsPerBattery> tempSelected{};
    bool currentSelected = false;
    bool operator==(const EditingFlags&) const = default;
};

// A typed value applied to a slider: max at or above max, min at or below min.
int clampToSlider(int64_t value, SliderRange range);

// The slider value a typed text gives: isInteger, whole degrees times ten for
// temperatures, then clamped. nullopt when the text is refused (not an
// integer, too long for 32 bits, or a temperature whose tenfold overflows).
std::optional<int> typedToSlider(Quantity q, std::string_view text);

// Field text after a slider move, an "Edit all cells" Enter or a reset: the
// value itself, temperatures in whole degrees truncated towards zero.
std::string sliderFieldText(Quantity q, int value);

// Field text when the responder refreshes a field: temperatures exact
// ("20.5", "-3.5", "20").
std::string refreshFieldText(Quantity q, int value, const NumberFormat& fmt = {});

// On-wire values of one cell, from slider values.
inline int currentMilliAmps(int currentA) { return currentA * 1000; }

// "Sent BMS Info": one battery of `totalCellsShown` cells. For a count other
// than 4, 8 or 16 only the current is known (the other two stay empty).
struct SentBmsInfo {
    std::string bankCurrent;                // tbSentBankCurrent
    std::optional<std::string> bankVoltage; // tbSentBankVoltage, V
    std::optional<std::string> avgTemp;     // tbSentBankAvgTemp, degC
};
SentBmsInfo updateSentBmsInfo(const CellValues& values, int totalCellsShown, const NumberFormat& fmt = {});

// One slider or field of the tab; `cell` is 0..15 and unused for the current.
struct CellSlot {
    Quantity quantity;
    int cell;
    bool operator==(const CellSlot&) const = default;
};
struct FieldText {
    CellSlot slot;
    std::string text;
    bool operator==(const FieldText&) const = default;
};

// What an edit changed. The page moves the listed sliders to the values in
// CellEditor::values(), writes the listed texts, and recomputes "Sent BMS
// Info" when asked.
struct EditResult {
    std::vector<CellSlot> sliders;
    std::vector<FieldText> fields;
    bool recomputeSentInfo = false;
};

class CellEditor {
public:
    const CellValues& values() const { return values_; }
    const EditingFlags& flags() const { return flags_; }
    bool editAllCells() const { return editAllCells_; }

    // CbEditAll; acts from the next slider move or Enter on.
    void setEditAllCells(bool on) { editAllCells_ = on; }

    // The user moved a slider to `value`.
    EditResult sliderMoved(CellSlot slot, int value);
    // Enter in a field holding `text`.
    EditResult enterPressed(CellSlot slot, std::string_view text);
    // The field gets the input focus.
    void focusEntered(CellSlot slot);
    // The field loses the focus holding `text`; an accepted value goes to this
    // field's slider only, and its being-edited flag is cleared.
    EditResult focusLeft(CellSlot slot, std::string_view text);
    // "Reset Cells": the fixed defaults, whatever "Edit all cells" says.
    EditResult resetCells();

private:
    int& valueAt(CellSlot slot);
    bool& flagAt(CellSlot slot);
    EditResult setValue(CellSlot slot, int value, bool allCells);

    CellValues values_;
    EditingFlags flags_;
    bool editAllCells_ = false;
};

} // namespace emulator
