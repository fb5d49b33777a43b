/*
 * Turns what the user does to a slider or field into stored cell values and reports back which
 * widgets must follow. Slider positions pass through clampToSlider and typed text through
 * typedToSlider, so values_ only receives numbers within the slider range. setValue then stores
 * the number in one cell or in all sixteen, and the returned EditResult lists the sliders and
 * texts to redraw. The focus flags run alongside: focusEntered sets one and focusLeft clears it
 * once the text is accepted. updateSentBmsInfo is independent of the editor and computes the
 * summary from whatever values it is given.
 */
#include "emulator/cell_editing.h"

#include "emulator/integer_text.h"

namespace emulator {

CellValues::CellValues()
{
    voltageMv.fill(defaultVoltageMv);
    temperatureDeciC.fill(defaultTemperatureDeciC);
}

SliderRange sliderRange(Quantity q)
{
    switch (q) {
    case Quantity::Voltage: return voltageRange;
    case Quantity::Temperature: return temperatureRange;
    case Quantity::Current: break;
    }
    return currentRange;
}

// The comparison runs in 64 bits, so the narrowing cast is reached only by values strictly between
// the limits. A voltage of 5000 becomes 4000, and one of 0 becomes 1800.
int clampToSlider(int64_t value, SliderRange range)
{
    if (value >= range.max)
        return range.max;
    if (value <= range.min)
        return range.min;
    return static_cast<int>(value);
}

std::optional<int> typedToSlider(Quantity q, std::string_view text)
{
    const auto typed = parseInteger(text);
    if (!typed)
        return std::nullopt;
    // Widened before the multiplication so that the tenfold can be checked instead of overflowing.
    // Typed 100 degrees becomes 1000 and is clamped to 800, but 300000000 would become 3000000000
    // and is refused.
    int64_t value = *typed;
    if (q == Quantity::Temperature) {
        value *= 10;
        // The tenfold must still be a 32-bit value, as for any typed number.
        if (value > INT32_MAX || value < INT32_MIN)
            return std::nullopt;
    }
    return clampToSlider(value, sliderRange(q));
}

// The integer division drops tenths and, just below zero, the sign as well: -35 gives "-3" and -5
// gives "0". refreshFieldText keeps the tenths for the same values.
std::string sliderFieldText(Quantity q, int value)
{
    if (q == Quantity::Temperature)
        return std::to_string(value / 10);
    return std::to_string(value);
}

std::string refreshFieldText(Quantity q, int value, const NumberFormat& fmt)
{
    if (q == Quantity::Temperature)
        return plainDecimal(value, 1, fmt);
    return std::to_string(value);
}

SentBmsInfo updateSentBmsInfo(const CellValues& values, int totalCellsShown, const NumberFormat& fmt)
{
    SentBmsInfo info;
    info.bankCurrent = std::to_string(values.currentA);
    if (totalCellsShown != 4 && totalCellsShown != 8 && totalCellsShown != 16)
        return info;
    // Voltages of cells in series add up, while temperatures are averaged. With four default cells
    // the sum of 13200 mV prints as "13.2", and 800 tenths times 2500 gives 2000000, which five
    // decimals turn into "20".
    int64_t voltageSum = 0;
    int64_t tempSum = 0;
    for (int c = 0; c < totalCellsShown; ++c) {
        voltageSum += values.voltageMv[static_cast<size_t>(c)];
        tempSum += values.temperatureDeciC[static_cast<size_t>(c)];
    }
    info.bankVoltage = plainDecimal(voltageSum, 3, fmt);
    // sum / n / 10 exactly: 10 * n divides 10^5 for n = 4, 8, 16.
    info.avgTemp = plainDecimal(tempSum * (100000 / (10 * totalCellsShown)), 5, fmt);
    return info;
}

// A cell index outside 0..15 makes at() throw std::out_of_range, for voltages and temperatures
// alike. The current is a single value, so its slot's cell index is not looked at.
int& CellEditor::valueAt(CellSlot slot)
{
    const auto c = static_cast<size_t>(slot.cell);
    switch (slot.quantity) {
    case Quantity::Voltage: return values_.voltageMv.at(c);
    case Quantity::Temperature: return values_.temperatureDeciC.at(c);
    case Quantity::Current: break;
    }
    return values_.currentA;
}

bool& CellEditor::flagAt(CellSlot slot)
{
    const auto c = static_cast<size_t>(slot.cell);
    switch (slot.quantity) {
    case Quantity::Voltage: return flags_.voltageSelected.at(c);
    case Quantity::Temperature: return flags_.tempSelected.at(c);
    case Quantity::Current: break;
    }
    return flags_.currentSelected;
}

// With allCells every cell of the quantity takes the value and every field
// shows it; otherwise only the slot's slider changes.
EditResult CellEditor::setValue(CellSlot slot, int value, bool allCells)
{
    EditResult r;
    // The current has no per-cell copies, so allCells has no effect on it. For the other
    // quantities all sixteen cells are written, however many the tab shows at the time.
    if (allCells && slot.quantity != Quantity::Current) {
        for (int c = 0; c < maxCellsPerBattery; ++c) {
            const CellSlot s{slot.quantity, c};
            valueAt(s) = value;
            r.sliders.push_back(s);
            r.fields.push_back({s, sliderFieldText(slot.quantity, value)});
        }
        return r;
    }
    // No field text is reported on this path. sliderMoved adds one itself, while enterPressed and
    // focusLeft leave the field holding what was typed.
    valueAt(slot) = value;
    r.sliders.push_back(slot);
    return r;
}

EditResult CellEditor::sliderMoved(CellSlot slot, int value)
{
    const int v = clampToSlider(value, sliderRange(slot.quantity));
    const bool all = editAllCells_ && slot.quantity != Quantity::Current;
    EditResult r = setValue(slot, v, all);
    // When all cells were changed, setValue has already listed every text, this slot's included,
    // so adding one here would duplicate it.
    if (!all)
        r.fields.push_back({slot, sliderFieldText(slot.quantity, v)});
    r.recomputeSentInfo = true;
    return r;
}

EditResult CellEditor::enterPressed(CellSlot slot, std::string_view text)
{
    const auto v = typedToSlider(slot.quantity, text);
    // Refused text yields an empty result: no slider moves, no text changes and the summary is not
    // recomputed.
    if (!v)
        return {};
    EditResult r = setValue(slot, *v, editAllCells_);
    r.recomputeSentInfo = true;
    return r;
}

void CellEditor::focusEntered(CellSlot slot) { flagAt(slot) = true; }

EditResult CellEditor::focusLeft(CellSlot slot, std::string_view text)
{
    const auto v = typedToSlider(slot.quantity, text);
    if (!v)
        return {};  // the flag stays set: the responder keeps off this field
    // Passing false keeps the value in this one cell even while "Edit all cells" is on, so merely
    // tabbing through fields does not spread a number.
    EditResult r = setValue(slot, *v, false);
    flagAt(slot) = false;
    return r;
}

// Focus flags and the "Edit all cells" setting are left as they are. The result names 33 sliders
// and 33 texts: the temperatures, then the voltages, then the current.
EditResult CellEditor::resetCells()
{
    EditResult r;
    for (int c = 0; c < maxCellsPerBattery; ++c) {
        const auto i = static_cast<size_t>(c);
        values_.temperatureDeciC[i] = defaultTemperatureDeciC;
        values_.voltageMv[i] = defaultVoltageMv;
    }
    values_.currentA = defaultCurrentA;
    for (int c = 0; c < maxCellsPerBattery; ++c) {
        const CellSlot s{Quantity::Temperature, c};
        r.sliders.push_back(s);
        r.fields.push_back({s, sliderFieldText(Quantity::Temperature, defaultTemperatureDeciC)});
    }
    for (int c = 0; c < maxCellsPerBattery; ++c) {
        const CellSlot s{Quantity::Voltage, c};
        r.sliders.push_back(s);
        r.fields.push_back({s, sliderFieldText(Quantity::Voltage, defaultVoltageMv)});
    }
    const CellSlot current{Quantity::Current, 0};
    r.sliders.push_back(current);
    r.fields.push_back({current, sliderFieldText(Quantity::Current, defaultCurrentA)});
    r.recomputeSentInfo = true;
    return r;
}

} // namespace emulator
