// Presets, the battery count, integer texts and the cell editing rules of the
// BMS tester, without a window.
#include "emulator/bank.h"
#include "emulator/cell_editing.h"
#include "emulator/integer_text.h"
#include "emulator/number_text.h"
#include "emulator/presets.h"
#include "emulator/responder.h"

#include <gtest/gtest.h>

#include <string>

using namespace emulator;

TEST(Presets, ListPositionsFindTheirModels)
{
    // The serial is "ZR2200", the four hex digits of the product ID and "1": 0xA602 gives
    // ZR2200A6021. That makes 11 characters, so index 11 holds the terminating zero. Each visible
    // row stands for four cells, so 8 cells show two rows and 16 show four.
    struct Case {
        int position;
        uint16_t productId;
        int cells;
        const char* capacity;
        const char* cellType;
        const char* serial;
        std::array<bool, 4> rows;
    } cases[] = {
        {0, 0xA602, 4, "Capacity: 100 Ah", "Vision L36130200LFP-100Ah1C", "ZR2200A6021", {true, false, false, false}},
        {1, 0xA60E, 4, "Capacity: 105 Ah", "EVE LF105 - 105Ah1C", "ZR2200A60E1", {true, false, false, false}},
        {5, 0xA60B, 4, "Capacity: 300 Ah", "Vision IFP48173166-150Ah1C", "ZR2200A60B1", {true, false, false, false}},
        {6, 0xA607, 8, "Capacity: 100 Ah", "Vision L36130200LFP-100Ah1C", "ZR2200A6071", {true, true, false, false}},
        {10, 0xA60A, 8, "Capacity: 300 Ah", "Vision IFP48173166-150Ah1C", "ZR2200A60A1", {true, true, false, false}},
        {11, 0xA60D, 16, "Capacity: 100 Ah", "Vision L36130200LFP-100Ah1C", "ZR2200A60D1", {true, true, true, true}},
        {12, 0xA612, 16, "Capacity: 105 Ah", "EVE LF105 - 105Ah1C", "ZR2200A6121", {true, true, true, true}},
    };
    // One bank goes through all the cases in turn, so each also checks that nothing of the preset
    // before it remains.
    SnapshotStore store;
    EmulatedBank bank(store);
    for (const auto& c : cases) {
        const PresetLayout layout = bank.setUpBatteryPreset(c.position);
        ASSERT_TRUE(layout.matched) << c.position;
        EXPECT_EQ(layout.row, c.position);
        EXPECT_EQ(bank.selectedPreset(), c.position);
        EXPECT_EQ(bank.presetInForce().productId, c.productId);
        EXPECT_EQ(layout.totalCellsShown, c.cells);
        EXPECT_EQ(bank.totalCellsShown(), c.cells);
        EXPECT_EQ(layout.capacityText, c.capacity);
        EXPECT_EQ(layout.cellTypeText, c.cellType);
        EXPECT_EQ(layout.rowsVisible, c.rows) << c.position;
        EXPECT_EQ(std::string(bank.batserial().data()), c.serial);
        EXPECT_EQ(bank.batserial()[11], '\0');
        EXPECT_EQ(store.get().presetRow, c.position);
    }
    // Cells are counted from 0 in the code and from 1 in the captions.
    EXPECT_EQ(cellGroupCaption(0), "Cell 1");
    EXPECT_EQ(cellGroupCaption(15), "Cell 16");
}

TEST(Presets, TableKeysAndTexts)
{
    // The tables are matched by position alone. An entry added or moved in one but not in the
    // others would show the wrong text for a model, and this loop catches that.
    for (int i = 0; i < presetCount; ++i) {
        EXPECT_EQ(selectedIndexToBattery[static_cast<size_t>(i)], batteryInfoArray[static_cast<size_t>(i)].modelNumber);
        EXPECT_FALSE(cellTypeText(batteryInfoArray[static_cast<size_t>(i)].modelNumber).empty());
        char hex[16];
        // The preset text must carry the product ID in exactly this form, four uppercase hex
        // digits in brackets, as in (0xA602).
        std::snprintf(hex, sizeof hex, "(0x%04X)", static_cast<unsigned>(batteryInfoArray[static_cast<size_t>(i)].productId));
        EXPECT_NE(batteryPresetTexts[static_cast<size_t>(i)].find(hex), std::string_view::npos) << i;
    }
    // Model numbers without a preset give an empty text, not that of a neighbour.
    for (int unused : {1, 5, 9, 12, 16})
        EXPECT_TRUE(cellTypeText(unused).empty());
    EXPECT_EQ(initialPresetEditText(), "Korvane Battery 12,8V/100Ah\t(0xA602)");
    // The list has 13 positions, 0 to 12; these two calls try the values just outside it.
    EXPECT_FALSE(presetRowForListIndex(-1));
    EXPECT_FALSE(presetRowForListIndex(13));
}

TEST(Presets, ChangesArePublishedAsOneStepAndKeepCellValues)
{
    SnapshotStore store;
    EmulatedBank bank(store);
    // Starts with all 16 cells shown, so that the cell at index 12 is hidden by the change to a
    // four-cell preset below.
    bank.setUpBatteryPreset(11);
    bank.sliderMoved({Quantity::Voltage, 12}, 2500);
    // Read after the slider move, so the difference checked below comes from the preset change
    // alone.
    const uint32_t generation = store.get().presetGeneration;

    bank.setUpBatteryPreset(0);
    EXPECT_EQ(store.get().presetGeneration, generation + 1);
    EXPECT_EQ(store.get().cells.voltageMv[12], 2500) << "hidden cells keep their values";

    // No row: the tab shows nothing, the responder keeps the last preset.
    const PresetLayout none = bank.setUpBatteryPreset(99);
    EXPECT_FALSE(none.matched);
    EXPECT_EQ(none.rowsVisible, (std::array<bool, 4>{}));
    // The bank and the published snapshot differ on purpose here: the bank has no selection, while
    // the snapshot keeps row 0.
    EXPECT_EQ(bank.selectedPreset(), -1);
    EXPECT_EQ(store.get().presetRow, 0);
    // The attempt without a match still counts as a step, so the generation is now two above the
    // value read earlier.
    EXPECT_EQ(store.get().presetGeneration, generation + 2);
}

TEST(IntegerText, AcceptsOnlyPlainThirtyTwoBitIntegers)
{
    // Range is judged by value, not by length: 42 behind many zeros is accepted, while 2147483648
    // is refused for being one too large. The negative side reaches one further, to -2147483648.
    struct Case {
        const char* text;
        bool accepted;
    } cases[] = {
        {"0", true}, {"-7", true}, {"0042", true}, {"2147483647", true}, {"-2147483648", true},
        {"000000000000000000042", true},
        {"", false}, {"-", false}, {"+3", false}, {"3.5", false}, {" 3", false}, {"3 ", false},
        {"--3", false}, {"2147483648", false}, {"-2147483649", false}, {"99999999999999999999999", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isInteger(c.text), c.accepted) << '"' << c.text << '"';
    EXPECT_EQ(parseInteger("-2147483648"), INT32_MIN);
}

TEST(BatteryCount, EnterRuleAndResponderReading)
{
    // Enter caps at 10 but sets no lower bound, so "0" and "-2" stay. An accepted text within the
    // cap is kept as typed, which is why "007" is not shortened. No value means the entry was
    // refused.
    struct Entered {
        const char* text;
        std::optional<std::string> shown;
    } entered[] = {
        {"12", "10"}, {"10", "10"}, {"3", "3"}, {"-2", "-2"}, {"0", "0"}, {"007", "007"},
        {"2a", std::nullopt}, {"99999999999", std::nullopt},
    };
    for (const auto& c : entered)
        EXPECT_EQ(batteryCountEntered(c.text), c.shown) << c.text;

    // This reading is more lenient than Enter: it cuts "2.9" to 2 and caps a number far beyond 32
    // bits at 10 where Enter refuses it. The flag tells a capped value from a typed 10.
    struct Read {
        const char* text;
        std::optional<int> numbat;
        bool capped;
    } reads[] = {
        {"1", 1, false}, {"2.9", 2, false}, {"10", 10, false}, {"11", 10, true},
        {"99999999999999999999", 10, true}, {"-3", -3, false}, {"0", 0, false},
        {"abc", std::nullopt, false}, {"", std::nullopt, false}, {"1x", std::nullopt, false},
    };
    for (const auto& c : reads) {
        const auto r = readBatteryCount(c.text);
        // An ASSERT, because the checks below read c.numbat whenever r holds a value.
        ASSERT_EQ(r.has_value(), c.numbat.has_value()) << c.text;
        if (r) {
            EXPECT_EQ(r->numbat, *c.numbat) << c.text;
            EXPECT_EQ(r->capped, c.capped) << c.text;
        }
    }

    SnapshotStore store;
    EmulatedBank bank(store);
    EXPECT_EQ(bank.tbNumBat_EnterKeyPressed("12"), "10");
    EXPECT_EQ(store.get().numBatText, "10");
    // A refused entry must leave the published text alone, so the store still holds the "10" from
    // before.
    EXPECT_FALSE(bank.tbNumBat_EnterKeyPressed("2a"));
    EXPECT_EQ(store.get().numBatText, "10");
}

// One table of edits on a fresh editor each: what the sliders hold, which
// fields get a text and the being-edited flag afterwards.
TEST(CellEditing, TypedValuesAndFocus)
{
    using Q = Quantity;
    enum Action { Enter, Leave, EnterAndLeave };
    // Temperature sliders hold tenths of a degree, so "21" becomes 210. Values are clamped to
    // 1800..4000 for voltage, -400..800 for temperature and -500..500 for current. Text that is no
    // integer leaves the slider alone, and leaving the field with it keeps the being-edited flag
    // set. The tenfold value must fit 32 bits as well: 214748365 gives 2147483650 and is refused,
    // while -214748364 gives -2147483640, fits and is clamped to -400.
    struct Case {
        const char* name;
        CellSlot slot;
        const char* text;
        Action action;
        int slider;          // expected slider value of the slot
        bool fieldWritten;   // the slot's field gets a text
        bool flagAfter;
        bool recompute;
    } cases[] = {
        {"5000 Enter", {Q::Voltage, 2}, "5000", Enter, 4000, false, false, true},
        {"1000 leave", {Q::Voltage, 2}, "1000", EnterAndLeave, 1800, false, false, false},
        {"-45 Enter", {Q::Temperature, 0}, "-45", Enter, -400, false, false, true},
        {"21 Enter", {Q::Temperature, 0}, "21", Enter, 210, false, false, true},
        {"21 leave", {Q::Temperature, 0}, "21", EnterAndLeave, 210, false, false, false},
        {"95 Enter", {Q::Temperature, 0}, "95", Enter, 800, false, false, true},
        {"20.5 Enter", {Q::Temperature, 0}, "20.5", Enter, 200, false, false, false},
        {"20.5 leave", {Q::Temperature, 0}, "20.5", EnterAndLeave, 200, false, true, false},
        {"abc current leave", {Q::Current, 0}, "abc", EnterAndLeave, 0, false, true, false},
        {"-600 current Enter", {Q::Current, 0}, "-600", Enter, -500, false, false, true},
        {"tenfold overflow", {Q::Temperature, 0}, "214748365", EnterAndLeave, 200, false, true, false},
        {"tenfold fits", {Q::Temperature, 0}, "-214748364", Enter, -400, false, false, true},
        {"beyond 32 bits", {Q::Voltage, 0}, "99999999999", Enter, 3300, false, false, false},
    };
    for (const auto& c : cases) {
        CellEditor e;
        EditResult r;
        if (c.action == Enter) {
            // Enter is pressed here without entering the field first, so these cases start with
            // the flag clear.
            r = e.enterPressed(c.slot, c.text);
        } else {
            e.focusEntered(c.slot);
            r = e.focusLeft(c.slot, c.text);
        }
        const auto& v = e.values();
        // Picks the value the slot refers to. The current is a single value for the whole bank, so
        // its cell index plays no part.
        const int slider = c.slot.quantity == Q::Voltage       ? v.voltageMv[static_cast<size_t>(c.slot.cell)]
                           : c.slot.quantity == Q::Temperature ? v.temperatureDeciC[static_cast<size_t>(c.slot.cell)]
                                                               : v.currentA;
        EXPECT_EQ(slider, c.slider) << c.name;
        // In each case of this table the typed text stays in the field, even after clamping:
        // "5000" remains while the slider stands at 4000.
        bool written = false;
        for (const auto& f : r.fields)
            written |= f.slot == c.slot;
        EXPECT_EQ(written, c.fieldWritten) << c.name;
        const auto& fl = e.flags();
        const bool flag = c.slot.quantity == Q::Voltage       ? fl.voltageSelected[static_cast<size_t>(c.slot.cell)]
                          : c.slot.quantity == Q::Temperature ? fl.tempSelected[static_cast<size_t>(c.slot.cell)]
                                                              : fl.currentSelected;
        EXPECT_EQ(flag, c.flagAfter) << c.name;
        // Enter with an accepted value asks for the totals to be worked out again; leaving a field
        // does not, even when it changed the value.
        EXPECT_EQ(r.recomputeSentInfo, c.recompute) << c.name;
    }
}

TEST(CellEditing, EditAllCells)
{
    CellEditor e;
    e.setEditAllCells(true);

    // A slider move reaches every cell of its kind, visible or not.
    EditResult r = e.sliderMoved({Quantity::Temperature, 1}, 300);
    // No preset was chosen for this editor, and still all sixteen cells are moved and reported.
    EXPECT_EQ(r.sliders.size(), 16u);
    ASSERT_EQ(r.fields.size(), 16u);
    for (int c = 0; c < 16; ++c) {
        EXPECT_EQ(e.values().temperatureDeciC[static_cast<size_t>(c)], 300);
        EXPECT_EQ(r.fields[static_cast<size_t>(c)].text, "30");
    }
    // The other quantity keeps its default.
    EXPECT_EQ(e.values().voltageMv[0], 3300);

    // Enter applies the clamped value to all sixteen and rewrites all fields.
    r = e.enterPressed({Quantity::Voltage, 0}, "3500");
    ASSERT_EQ(r.fields.size(), 16u);
    EXPECT_EQ(r.fields[5].text, "3500");
    for (int v : e.values().voltageMv)
        EXPECT_EQ(v, 3500);
    // 95 degrees is clamped to 800 tenths, and the rewritten fields show the result as "80", not
    // what was typed.
    r = e.enterPressed({Quantity::Temperature, 3}, "95");
    EXPECT_EQ(r.fields.at(0).text, "80");

    // Leaving a field applies to that field only.
    e.focusEntered({Quantity::Voltage, 4});
    r = e.focusLeft({Quantity::Voltage, 4}, "2000");
    EXPECT_EQ(e.values().voltageMv[4], 2000);
    EXPECT_EQ(e.values().voltageMv[5], 3500);
    // No field gets a new text, neither the one left nor its neighbours.
    EXPECT_TRUE(r.fields.empty());

    // The current has no "Edit all cells".
    r = e.sliderMoved({Quantity::Current, 0}, 40);
    EXPECT_EQ(e.values().currentA, 40);
    ASSERT_EQ(r.fields.size(), 1u);
    EXPECT_EQ(r.fields[0].text, "40");

    // Reset gives the fixed defaults, not a common value.
    r = e.resetCells();
    EXPECT_EQ(e.values(), CellValues{});
    // 33 fields are 16 voltages, 16 temperatures and one current.
    EXPECT_EQ(r.fields.size(), 33u);
    EXPECT_TRUE(r.recomputeSentInfo);
    // Reset restores the values but leaves the "Edit all cells" setting on.
    EXPECT_TRUE(e.editAllCells());
}

TEST(CellEditing, SliderMoveWithoutEditAllShowsTruncatedDegrees)
{
    CellEditor e;
    // -35 tenths are -3.5 degrees; the fraction is cut towards zero, so the field shows -3 and not
    // -4.
    EditResult r = e.sliderMoved({Quantity::Temperature, 7}, -35);
    ASSERT_EQ(r.fields.size(), 1u);
    EXPECT_EQ(r.fields[0].text, "-3");
    EXPECT_EQ(e.values().temperatureDeciC[6], 200);
    EXPECT_TRUE(r.recomputeSentInfo);
}

TEST(CellEditing, SentBmsInfo)
{
    CellValues v;
    // Four cells at the default 3300 mV add up to 13200 mV, shown as 13.2 V.
    SentBmsInfo s = updateSentBmsInfo(v, 4);
    EXPECT_EQ(s.bankVoltage, "13.2");
    EXPECT_EQ(s.avgTemp, "20");
    EXPECT_EQ(s.bankCurrent, "0");

    // Index 7 is the last cell that counts among eight. The sum is 7 x 200 + 300 = 1700 tenths,
    // and divided by 8 that is 212.5 tenths, or 21.25 degrees.
    v.temperatureDeciC[7] = 300;
    v.currentA = -12;
    s = updateSentBmsInfo(v, 8);
    EXPECT_EQ(s.bankVoltage, "26.4");
    EXPECT_EQ(s.avgTemp, "21.25");
    EXPECT_EQ(s.bankCurrent, "-12");

    v.temperatureDeciC.fill(-401);  // odd sums still print exactly
    // The sum is -400 - 15 x 401 = -6415 tenths; over 16 cells that is -400.9375 tenths, or
    // -40.09375 degrees. Rounding to a fixed number of decimals earlier would lose the last
    // digits.
    v.temperatureDeciC[0] = -400;
    s = updateSentBmsInfo(v, 16, NumberFormat{",", "."});
    EXPECT_EQ(s.avgTemp, "-40,09375");
    EXPECT_EQ(s.bankVoltage, "52,8");

    // Five is no supported cell count: voltage and average get no text, but the current does not
    // depend on the cells and is still given.
    s = updateSentBmsInfo(v, 5);
    EXPECT_EQ(s.bankCurrent, "-12");
    EXPECT_FALSE(s.bankVoltage);
    EXPECT_FALSE(s.avgTemp);
}

TEST(NumberTexts, FieldAndReceivedInfoFormats)
{
    // Unlike a slider move, a refresh shows the tenths: -35 gives "-3.5" here and "-3" there. A
    // zero tenth is dropped, and -5 keeps its sign although the whole part is 0.
    EXPECT_EQ(refreshFieldText(Quantity::Temperature, 205), "20.5");
    EXPECT_EQ(refreshFieldText(Quantity::Temperature, -35), "-3.5");
    EXPECT_EQ(refreshFieldText(Quantity::Temperature, -5), "-0.5");
    EXPECT_EQ(refreshFieldText(Quantity::Temperature, 200), "20");
    EXPECT_EQ(refreshFieldText(Quantity::Temperature, 205, NumberFormat{",", "."}), "20,5");
    EXPECT_EQ(refreshFieldText(Quantity::Voltage, 3300), "3300");

    // Both raw values are in tenths, but the formats differ: a voltage drops a zero decimal (130
    // gives "13") and has no thousands separator, while a current keeps one decimal ("0.0") and is
    // grouped ("1,234.5").
    EXPECT_EQ((BmsMeasurement{132, 0}.voltageText()), "13.2");
    EXPECT_EQ((BmsMeasurement{130, 0}.voltageText()), "13");
    EXPECT_EQ((BmsMeasurement{65535, 0}.voltageText()), "6553.5");
    EXPECT_EQ((BmsMeasurement{0, -125}.currentText()), "-12.5");
    EXPECT_EQ((BmsMeasurement{0, 0}.currentText()), "0.0");
    EXPECT_EQ((BmsMeasurement{0, -5}.currentText()), "-0.5");
    EXPECT_EQ((BmsMeasurement{0, 12345}.currentText()), "1,234.5");
    // NumberFormat takes the decimal mark first and the thousands separator second. 32767 is the
    // largest signed 16-bit value.
    EXPECT_EQ((BmsMeasurement{0, 32767}.currentText(NumberFormat{",", "."})), "3.276,7");
    // Padded to four hex digits, so the leading zeros of a small ID stay visible.
    EXPECT_EQ((BmsIdentity{0x00A3, ""}.pidText()), "00A3");
}
