/*
 * Holds the battery model tables and derives from them the texts and serial number shown or sent.
 * A list position leads through selectedIndexToBattery to a model number, which
 * presetRowForListIndex then looks up in batteryInfoArray. Model numbers have gaps, so neither
 * they nor list positions may be used as row indexes without that lookup.
 */
#include "emulator/presets.h"

#include <cstdio>

namespace emulator {

const std::array<BatteryPresetInfo, presetCount> batteryInfoArray{{
    {0, 0xA602, 4, 100},
    {2, 0xA60E, 4, 105},
    {3, 0xA603, 4, 150},
    {4, 0xA605, 4, 200},
    {6, 0xA60F, 4, 210},
    {7, 0xA60B, 4, 300},
    {8, 0xA607, 8, 100},
    {10, 0xA610, 8, 105},
    {11, 0xA60C, 8, 200},
    {13, 0xA611, 8, 210},
    {14, 0xA60A, 8, 300},
    {15, 0xA60D, 16, 100},
    {17, 0xA612, 16, 105},
}};

const std::array<int32_t, presetCount> selectedIndexToBattery{0, 2, 3, 4, 6, 7, 8, 10, 11, 13, 14, 15, 17};

// Entry i must describe the model at selectedIndexToBattery[i]; reordering one table without the
// other would make the list select a different battery from the one it shows.
const std::array<std::string_view, presetCount> batteryPresetTexts{
    "Korvane Battery 12,8V/100Ah (0xA602)", "Korvane Battery 12,8V/105Ah (0xA60E)",
    "Korvane Battery 12,8V/150Ah (0xA603)", "Korvane Battery 12,8V/200Ah (0xA605)",
    "Korvane Battery 12,8V/210Ah (0xA60F)", "Korvane Battery 12,8V/300Ah (0xA60B)",
    "Korvane Battery 25,6V/100Ah (0xA607)", "Korvane Battery 25,6V/105Ah (0xA610)",
    "Korvane Battery 25,6V/200Ah (0xA60C)", "Korvane Battery 25,6V/210Ah (0xA611)",
    "Korvane Battery 25,6V/300Ah (0xA60A)", "Korvane Battery 51,2V/100Ah (0xA60D)",
    "Korvane Battery 51,2V/105Ah (0xA612)",
};

namespace {
constexpr std::string_view cellVision100 = "Vision L36130200LFP-100Ah1C";
constexpr std::string_view cellEve105 = "EVE LF105 - 105Ah1C";
constexpr std::string_view cellVision150 = "Vision IFP48173166-150Ah1C";
} // namespace

std::string initialPresetEditText()
{
    std::string text(batteryPresetTexts[0]);
    // Only the blank is replaced, so the bracket stays after the tab. The first entry must contain
    // " (", as the position is used without a check.
    const auto pos = text.rfind(" (");
    text[pos] = '\t';
    return text;
}

std::string_view cellTypeText(int32_t modelNumber)
{
    // Models are grouped by the cell they are built from, so the capacity is a whole multiple of
    // the cell's: model 7 has 300 Ah from 150 Ah cells.
    switch (modelNumber) {
    case 0: case 4: case 8: case 11: case 15:
        return cellVision100;
    case 2: case 6: case 10: case 13: case 17:
        return cellEve105;
    case 3: case 7: case 14:
        return cellVision150;
    default:
        return {};
    }
}

std::optional<int> presetRowForListIndex(int listIndex)
{
    // The position is checked before it indexes the table, which lets callers pass -1 for no
    // selection.
    if (listIndex < 0 || listIndex >= presetCount)
        return std::nullopt;
    const int32_t model = selectedIndexToBattery[static_cast<size_t>(listIndex)];
    for (int row = 0; row < presetCount; ++row)
        if (batteryInfoArray[static_cast<size_t>(row)].modelNumber == model)
            return row;
    return std::nullopt;
}

std::string capacityLabelText(const BatteryPresetInfo& preset)
{
    return "Capacity: " + std::to_string(preset.capacityAh) + " Ah";
}

BatterySerial updateBattSerial(const BatteryPresetInfo& preset)
{
    BatterySerial serial{};
    // Six characters, four hex digits and the "1" make 11, and the terminating zero fills the
    // array. The mask keeps the id at four digits; a longer one would push the last character out.
    std::snprintf(serial.data(), serial.size(), "ZR2200%04X1", static_cast<unsigned>(preset.productId & 0xFFFF));
    return serial;
}

} // namespace emulator
