#pragma once
// The battery models the BMS tester can play, and the serial number its
// emulated balancers report. Constant data and pure functions, any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace emulator {

// One battery model. Four signed 32-bit integers, in this order.
struct BatteryPresetInfo {
    int32_t modelNumber;   // key of a list entry and of the cell type text
    int32_t productId;     // only the low 16 bits go on the wire
    int32_t cellsInSeries; // 4, 8 or 16
    int32_t capacityAh;
};
static_assert(sizeof(BatteryPresetInfo) == 16);

inline constexpr int presetCount = 13;
inline constexpr int maxCellsPerBattery = 16;
inline constexpr int maxBatteries = 10;

extern const std::array<BatteryPresetInfo, presetCount> batteryInfoArray;

// List position in cbBatteryPresets -> model number (the modelNumber column).
extern const std::array<int32_t, presetCount> selectedIndexToBattery;

// The texts of cbBatteryPresets, in list order.
extern const std::array<std::string_view, presetCount> batteryPresetTexts;

// What the preset list's edit field shows while no entry is selected: the
// first entry with a tab before its product id.
std::string initialPresetEditText();

// The cell type text of a model number; empty for a number no model has.
std::string_view cellTypeText(int32_t modelNumber);

// Row of batteryInfoArray for list position `listIndex`, or nullopt when the
// position is outside the list or its model number has no row.
std::optional<int> presetRowForListIndex(int listIndex);

// "Capacity: 100 Ah".
std::string capacityLabelText(const BatteryPresetInfo& preset);

// The battery serial number: 11 ASCII characters and a terminating zero.
using BatterySerial = std::array<char, 12>;

// "ZR2200" + product id as four upper-case hex digits + "1" (ZR2200A6021 for
// 0xA602). The responder replaces the last character by the battery digit.
BatterySerial updateBattSerial(const BatteryPresetInfo& preset);

} // namespace emulator
