/*
 * Keeps the emulated bank's state and hands it on as whole snapshots. Settings go into snapshot_
 * and cell edits into the editor; publish() then joins the two and passes the result to the store.
 * Preset changes chosen by the user also send a frame on the bus, after the store has been
 * updated.
 */
#include "emulator/bank.h"

#include "bus/commands.h"
#include "bus/frames.h"
#include "emulator/integer_text.h"

namespace emulator {

std::string cellGroupCaption(int cell) { return "Cell " + std::to_string(cell + 1); }

void transmitPresetChanged(bus::BusSender& sender)
{
    const bus::Frame frame = bus::updatedBatteryPreset();
    sender.sendHexBmsCmd(frame, "UPDATED_BATTERY_PRESET");
}

EmulatedBank::EmulatedBank(SnapshotStore& store) : store_(store) { publish(); }

const BatteryPresetInfo& EmulatedBank::presetInForce() const
{
    // presetRow stays at the last row that matched, even while selectedPreset_ is -1.
    return batteryInfoArray[static_cast<size_t>(snapshot_.presetRow)];
}

PresetLayout EmulatedBank::setUpBatteryPreset(int listIndex)
{
    PresetLayout layout;
    // One publish at the end: the responder sees the old preset or the new
    // one, never the step in between.
    ++snapshot_.presetGeneration;
    const auto row = presetRowForListIndex(listIndex);
    // An index without a preset leaves the row and cell count as they were, yet the raised
    // generation is still published.
    if (!row) {
        selectedPreset_ = -1;
        layout.totalCellsShown = totalCellsShown_;
        publish();
        return layout;
    }
    selectedPreset_ = *row;
    snapshot_.presetRow = *row;
    const BatteryPresetInfo& preset = batteryInfoArray[static_cast<size_t>(*row)];
    layout.matched = true;
    layout.row = *row;
    layout.capacityText = capacityLabelText(preset);
    layout.capacityAh = static_cast<int>(preset.capacityAh);
    layout.cellTypeText = std::string(cellTypeText(preset.modelNumber));
    switch (preset.cellsInSeries) {
    case 16:
        layout.rowsVisible = {true, true, true, true};
        totalCellsShown_ = 16;
        break;
    case 8:
        layout.rowsVisible = {true, true, false, false};
        totalCellsShown_ = 8;
        break;
    // Each visible row stands for four cells; any count other than 16 or 8 is shown as one row.
    default:
        layout.rowsVisible = {true, false, false, false};
        totalCellsShown_ = 4;
        break;
    }
    layout.totalCellsShown = totalCellsShown_;
    publish();
    return layout;
}

PresetLayout EmulatedBank::presetChosen(int listIndex, bus::BusSender& sender)
{
    PresetLayout layout = setUpBatteryPreset(listIndex);
    // Sent after the publish, so a reader woken by the frame finds the new preset in the store. It
    // goes out for an unmatched index as well.
    transmitPresetChanged(sender);
    return layout;
}

void EmulatedBank::setNumBatText(std::string_view text)
{
    snapshot_.numBatText = std::string(text);
    publish();
}

std::optional<std::string> EmulatedBank::tbNumBat_EnterKeyPressed(std::string_view text)
{
    // Text that yields no count returns nothing and leaves the published one alone.
    auto shown = batteryCountEntered(text);
    if (shown)
        setNumBatText(*shown);
    return shown;
}

void EmulatedBank::setFirmwareSelection(int index)
{
    snapshot_.fwVersionIndex = index;
    publish();
}

EditResult EmulatedBank::sliderMoved(CellSlot slot, int value)
{
    EditResult r = editor_.sliderMoved(slot, value);
    publish();
    return r;
}

EditResult EmulatedBank::enterPressed(CellSlot slot, std::string_view text)
{
    EditResult r = editor_.enterPressed(slot, text);
    publish();
    return r;
}

void EmulatedBank::focusEntered(CellSlot slot)
{
    // Published although no result comes back, because focus can change the editor's flags.
    editor_.focusEntered(slot);
    publish();
}

EditResult EmulatedBank::focusLeft(CellSlot slot, std::string_view text)
{
    EditResult r = editor_.focusLeft(slot, text);
    publish();
    return r;
}

EditResult EmulatedBank::resetCells()
{
    EditResult r = editor_.resetCells();
    publish();
    return r;
}

void EmulatedBank::setBatteryCells(std::vector<CellValues> batteries)
{
    // Replaces the whole set of per-battery values; nothing is merged with the earlier one.
    snapshot_.batteryCells = std::move(batteries);
    publish();
}

void EmulatedBank::setAnswerFaults(int silentBalancer, double crcShare)
{
    snapshot_.silentBalancer = silentBalancer;
    snapshot_.crcShare = crcShare;
    publish();
}

// Does not publish: whatever this changes in the editor's values or flags reaches the store with
// the next call that does.
void EmulatedBank::setEditAllCells(bool on) { editor_.setEditAllCells(on); }

void EmulatedBank::publish()
{
    // The editor owns the cell values and flags, so they are copied afresh each time and the
    // snapshot's own copies are never edited directly.
    snapshot_.cells = editor_.values();
    snapshot_.editing = editor_.flags();
    store_.set(snapshot_);
}

} // namespace emulator
