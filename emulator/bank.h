#pragma once
// The emulated battery bank as the "BMS tester" tab edits it: the preset in
// force, the battery count text, the firmware choice and the cell values.
// Every change is published to the SnapshotStore at once, as one value, for
// the responder on the port thread.
//
// Threading: window thread only (the store is the only thing shared).
#include "bus/sender.h"
#include "emulator/cell_editing.h"
#include "emulator/presets.h"
#include "emulator/snapshot.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emulator {

// What the tab shows after a preset set-up.
struct PresetLayout {
    bool matched = false;          // false: the list position has no row; nothing is shown
    int row = -1;
    int totalCellsShown = 4;
    std::array<bool, 4> rowsVisible{};  // rows of four cell groups (showBatt1_Cells ... showBatt4_Cells)
    std::string capacityText;      // SeriesParallelLabel
    int capacityAh = 0;            // the number in it, for a window that words the label itself
    std::string cellTypeText;      // tbCellType
};

// Caption of cell group `cell` (0..15) after any preset set-up: "Cell 1" ... "Cell 16".
std::string cellGroupCaption(int cell);

// The UPDATED_BATTERY_PRESET notice, with its trace line and the wake-up
// preamble. The sink must serialise it with the responder's answers (the
// serial link writes everything on the port thread).
void transmitPresetChanged(bus::BusSender& sender);

class EmulatedBank {
public:
    explicit EmulatedBank(SnapshotStore& store);

    // setUpBatteryPreset: makes list position `listIndex` the preset in force.
    // Cell measurements stop until the BMS asks for balancer info again. A
    // position without a row shows nothing and selectedPreset() reads -1,
    // but the responder keeps answering with the last preset.
    PresetLayout setUpBatteryPreset(int listIndex);
    // cbBatteryPresets_SelectedIndexChanged: set-up, then the bus notice.
    PresetLayout presetChosen(int listIndex, bus::BusSender& sender);

    int selectedPreset() const { return selectedPreset_; }
    int totalCellsShown() const { return totalCellsShown_; }
    // Preset the responder answers with (the last one set up successfully).
    const BatteryPresetInfo& presetInForce() const;
    BatterySerial batserial() const { return updateBattSerial(presetInForce()); }

    // tbNumBat as the user types it; the responder reads it at each request.
    void setNumBatText(std::string_view text);
    // tbNumBat_EnterKeyPressed: the text both tbNumBat and
    // tbSentBMSInfoBattInParallel then show (already published), or nullopt.
    std::optional<std::string> tbNumBat_EnterKeyPressed(std::string_view text);
    const std::string& numBatText() const { return snapshot_.numBatText; }

    // cbFwVersion selection, -1 for none.
    void setFirmwareSelection(int index);
    int firmwareSelection() const { return snapshot_.fwVersionIndex; }

    // Cell editing (see CellEditor); each publishes the new values.
    EditResult sliderMoved(CellSlot slot, int value);
    EditResult enterPressed(CellSlot slot, std::string_view text);
    void focusEntered(CellSlot slot);
    EditResult focusLeft(CellSlot slot, std::string_view text);
    EditResult resetCells();
    void setEditAllCells(bool on);
    const CellEditor& cells() const { return editor_; }

    // Scripts: batteries set apart from the window's identical ones (battery b
    // answers with batteries[b]; those past the end with the window's cells),
    // and the faults of the measurement answers.
    void setBatteryCells(std::vector<CellValues> batteries);
    void setAnswerFaults(int silentBalancer, double crcShare);

    // updateSentBmsInfo for the preset shown.
    SentBmsInfo sentBmsInfo(const NumberFormat& fmt = {}) const
    {
        return updateSentBmsInfo(editor_.values(), totalCellsShown_, fmt);
    }

private:
    void publish();

    SnapshotStore& store_;
    EmulatorSnapshot snapshot_;
    CellEditor editor_;
    int selectedPreset_ = 0;
    int totalCellsShown_ = 4;
};

} // namespace emulator
