/*
 * Renders balancer tables into two row models, the cell list and the calibration list, and checks
 * text, colour and shading without a window. UpdateCellData takes the tables, the number of
 * balancers and the index of the system voltage selector, and fills both lists in one pass. The
 * lists remember how many rows they filled, so a later and shorter update can empty the rest. Most
 * tests therefore call it more than once on the same object and look for leftovers, reading cells
 * as text through formatInvariant.
 */
#include "tester/cell_lists.h"

#include "tables_fixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using testsupport::Balancer;
using tester::CellKind;
using tester::RowShade;
using tester::TextColour;

// The tables are large; keep them off the stack.
struct Lists : ::testing::Test {
    std::unique_ptr<bus::BalancerTables> t = std::make_unique<bus::BalancerTables>();
    tester::CellLists lists;

    // Rows count from 0 while balancer ids count from 1, so row r shows balancer r + 1.
    std::string cell(int row, int col) const
    {
        return tester::formatInvariant(lists.cellRows()[static_cast<size_t>(row)].cells[static_cast<size_t>(col)]);
    }
    std::string cal(int row, int col) const
    {
        return tester::formatInvariant(lists.calRows()[static_cast<size_t>(row)].cells[static_cast<size_t>(col)]);
    }
    RowShade shade(int row) const { return lists.cellRows()[static_cast<size_t>(row)].shade; }
};

TEST_F(Lists, RowsShadedByBattery)
{
    const RowShade W = RowShade::White, G = RowShade::Gainsboro;
    struct Case {
        std::vector<std::string> serials;
        std::vector<RowShade> shades;
    };
    // The shade flips at each change of serial and is not tied to the serial itself. In A, B, A
    // the last row is white because it is the third battery, and C after B is white for the same
    // reason.
    const Case cases[] = {
        {{"A", "A", "A", "A", "B", "B", "B", "B"}, {W, W, W, W, G, G, G, G}},
        {{"A", "B", "A"}, {W, G, W}},
        {{"A", "A", "B", "B", "C", "C"}, {W, W, G, G, W, W}},
        {{"A"}, {W}},
    };
    for (const auto& c : cases) {
        // A new object per case keeps rows and shades of the case before from hiding a missing
        // update.
        tester::CellLists fresh;
        t->clearData();
        testsupport::putAll(*t, testsupport::bySerials(c.serials));
        fresh.UpdateCellData(*t, static_cast<int>(c.serials.size()), 0);
        for (size_t r = 0; r < c.shades.size(); ++r)
            EXPECT_EQ(fresh.cellRows()[r].shade, c.shades[r]) << "row " << r << " of " << c.serials.size();
    }
}

TEST(VoltageStyle, LimitsBelongToTheMilderClass)
{
    struct Case {
        int mv;
        TextColour colour;
        bool bold;
    };
    // Red starts above 3750 mV and below 2700 mV, orange covers 3651 to 3750 and 2700 to 2799, and
    // 2800 to 3650 stays plain. Each limit is tested together with its neighbour, so a swap of
    // "less" and "less or equal" shows up.
    const Case cases[] = {
        {3751, TextColour::Red, true},        {3750, TextColour::DarkOrange, true},
        {3651, TextColour::DarkOrange, true}, {3650, TextColour::Black, false},
        {3300, TextColour::Black, false},     {2800, TextColour::Black, false},
        {2799, TextColour::DarkOrange, true}, {2700, TextColour::DarkOrange, true},
        {2699, TextColour::Red, true},        {1000, TextColour::Red, true},
        {5095, TextColour::Red, true},
    };
    for (const auto& c : cases) {
        const auto s = tester::voltageStyle(c.mv);
        EXPECT_EQ(s.colour, c.colour) << c.mv;
        EXPECT_EQ(s.bold, c.bold) << c.mv;
    }
}

TEST_F(Lists, VoltageCellCarriesValueAndStyle)
{
    Balancer b;
    b.mv = 3750;
    testsupport::put(*t, 1, b);
    lists.UpdateCellData(*t, 1, 0);
    const auto& v = lists.cellRows()[0].cells[tester::colVoltage];
    EXPECT_EQ(v.kind, CellKind::N3);
    // The cell holds volts, not millivolts, as a number; the three decimals appear only when it is
    // formatted.
    EXPECT_DOUBLE_EQ(v.value, 3.75);
    EXPECT_EQ(v.colour, TextColour::DarkOrange);
    EXPECT_TRUE(v.bold);
    EXPECT_EQ(cell(0, tester::colVoltage), "3.750");
}

TEST_F(Lists, FullRowOfAHighRangeCurrentBalancer)
{
    Balancer b;
    b.serial = "SN000000001";
    b.status = 0x03;
    b.mv = 3300;
    b.ma = -1500;
    // The shift by 5 is the factor 32 per tenth of a degree, so 253 reads back as 25.3.
    b.tempWord = static_cast<int16_t>(253 << 5);
    b.hwRevision = 3;
    b.capacityAh = 100;
    testsupport::put(*t, 1, b);
    lists.UpdateCellData(*t, 1, 0);

    // The cell list shows the current with its range letter and no padding, the calibration list
    // with three decimals and no letter. Both expected vectors are indexed up to the column count,
    // so a new column needs an entry here as well.
    const std::vector<std::string> row = {"", "1", "3.300", "H: -1.5", "25.3", "SN000000001", "v01.02", "A602",
                                          "v02.00-beta06", "", "", ""};
    for (int c = 0; c < tester::cellListColumnCount; ++c)
        EXPECT_EQ(cell(0, c), row[static_cast<size_t>(c)]) << "column " << c;

    const std::vector<std::string> calRow = {"1", "3.300", "-1.500", "?", "?", "?", "100", "V, T, I", "SN000000001", "00", "3"};
    for (int c = 0; c < tester::calListColumnCount; ++c)
        EXPECT_EQ(cal(0, c), calRow[static_cast<size_t>(c)]) << "calibration column " << c;
}

TEST_F(Lists, CurrentSensorAndTestModeColumns)
{
    struct Case {
        uint8_t status, measStatus;
        const char* current;
        const char* calCurrent;
        const char* measure;
        const char* vGain;
        const char* iGain;
        const char* iOffset;
        const char* statusHex;
    };
    // Bit 0x01 of status decides whether there is a current at all, and 0x02 only picks the letter
    // H or L. Bit 0x80 of measStatus reveals the gains and the offset; without it they read "?".
    // Current gain and offset read "-" when the balancer measures no current, whatever measStatus
    // says. 0xC0 behaves like 0x80 in these columns.
    const Case cases[] = {
        {0x01, 0x00, "L: 40.5", "40.500", "V, T, I", "?", "?", "?", "00"},
        {0x03, 0x00, "H: 40.5", "40.500", "V, T, I", "?", "?", "?", "00"},
        {0x01, 0x80, "L: 40.5", "40.500", "V, T, I", "1234", "567", "89", "80"},
        {0x00, 0x80, "-", "-", "V, T", "1234", "-", "-", "80"},
        {0x02, 0x00, "-", "-", "V, T", "?", "-", "-", "00"},  // high range without measuring: no current
        {0x00, 0xC0, "-", "-", "V, T", "1234", "-", "-", "C0"},
    };
    for (const auto& c : cases) {
        Balancer b;
        b.status = c.status;
        b.measStatus = c.measStatus;
        b.ma = 40500;
        b.voltageGain = 1234;
        b.currentGain = 567;
        b.currentOffset = 89;
        testsupport::put(*t, 1, b);
        // The same row is rendered again for every case, so values such as 1234 must be replaced
        // by "?" or "-" and not just left alone.
        lists.UpdateCellData(*t, 1, 0);
        SCOPED_TRACE(::testing::Message() << "status " << int(c.status) << " meas " << int(c.measStatus));
        EXPECT_EQ(cell(0, tester::colCurrent), c.current);
        EXPECT_EQ(cal(0, tester::calCurrent), c.calCurrent);
        EXPECT_EQ(cal(0, tester::calMeasure), c.measure);
        EXPECT_EQ(cal(0, tester::calVGain), c.vGain);
        EXPECT_EQ(cal(0, tester::calIGain), c.iGain);
        EXPECT_EQ(cal(0, tester::calIOffset), c.iOffset);
        EXPECT_EQ(cal(0, tester::calStatus), c.statusHex);
    }
}

TEST_F(Lists, NoMeasurementShowsDashAndKeepsCalibrationVoltage)
{
    Balancer b;
    b.mv = 3900;
    testsupport::put(*t, 1, b);
    // The first pass must leave a red, bold voltage behind, otherwise the reset to plain black
    // below would prove nothing.
    lists.UpdateCellData(*t, 1, 0);
    ASSERT_EQ(lists.cellRows()[0].cells[tester::colVoltage].colour, TextColour::Red);

    // A packed word of 0 means no measurement. The temperature is stored apart from it and is
    // still shown: -160 / 32 = -5 tenths, or -0.5.
    t->balancer[1].packed = 0;
    t->balancer[1].temperature = -160;
    lists.UpdateCellData(*t, 1, 0);
    const auto& v = lists.cellRows()[0].cells[tester::colVoltage];
    EXPECT_EQ(v.kind, CellKind::Text);
    EXPECT_EQ(v.text, "-");
    EXPECT_EQ(v.colour, TextColour::Black);
    EXPECT_FALSE(v.bold);
    EXPECT_EQ(cal(0, tester::calVoltage), "3.900");  // the calibration list keeps what it had
    EXPECT_EQ(cell(0, tester::colTemp), "-0.5");
}

TEST_F(Lists, ShrinkingListEmptiesAndWhitensDroppedRows)
{
    testsupport::putAll(*t, testsupport::bySerials({"A", "A", "A", "A", "B", "B", "B", "B"}));
    lists.UpdateCellData(*t, 8, 0);
    ASSERT_EQ(shade(7), RowShade::Gainsboro);
    ASSERT_EQ(lists.numCellsMem(), 8);

    // Now the first four balancers belong to B: its rows start white again.
    testsupport::putAll(*t, testsupport::bySerials({"B", "B", "B", "B"}));
    // Rows 4 to 7 are known only from the count of the previous update. They must lose both text
    // and grey shade, or the dropped battery would stay visible.
    lists.UpdateCellData(*t, 4, 0);
    EXPECT_EQ(lists.numCellsMem(), 4);
    for (int r = 0; r < 8; ++r)
        EXPECT_EQ(shade(r), RowShade::White) << r;
    for (int r = 4; r < 8; ++r)
        for (int c = 0; c < tester::cellListColumnCount; ++c)
            EXPECT_EQ(cell(r, c), "") << r << "," << c;
    EXPECT_EQ(cell(3, tester::colCellId), "4");
}

TEST_F(Lists, EmptyListKeepsMemoryAtZeroUntilBalancersAppear)
{
    // An update with no balancers is valid before anything was filled, and the next one has to
    // start from a row count of 0.
    lists.UpdateCellData(*t, 0, 0);
    EXPECT_EQ(lists.numCellsMem(), 0);
    testsupport::putAll(*t, testsupport::bySerials({"A", "B"}));
    lists.UpdateCellData(*t, 2, 0);
    EXPECT_EQ(lists.numCellsMem(), 2);
    EXPECT_EQ(shade(1), RowShade::Gainsboro);
}

TEST_F(Lists, SystemVoltageFromSelector)
{
    struct Case {
        int index, shown, sysv;
    };
    // An index of -1, with nothing selected, is treated as entry 0 and so as 12 V. The return
    // value is the index actually used, and the choice takes effect even with an empty list.
    const Case cases[] = {{-1, 0, 12}, {0, 0, 12}, {1, 1, 24}, {2, 2, 48}};
    for (const auto& c : cases) {
        EXPECT_EQ(lists.UpdateCellData(*t, 0, c.index), c.shown) << c.index;
        EXPECT_EQ(lists.sysv(), c.sysv) << c.index;
    }
}

TEST_F(Lists, TimeOutEmptiesKnownRowsOfCalibrationList)
{
    testsupport::putAll(*t, testsupport::bySerials({"A", "A", "A"}));
    lists.UpdateCellData(*t, 3, 0);
    // The argument is a number of rows from the top, applied to both lists; the third row has to
    // survive in each.
    lists.clearRows(2);
    for (int c = 0; c < tester::calListColumnCount; ++c) {
        EXPECT_EQ(cal(0, c), "");
        EXPECT_EQ(cal(1, c), "");
    }
    EXPECT_EQ(cal(2, tester::calCellId), "3");
    EXPECT_EQ(cell(1, tester::colCellId), "");
    EXPECT_EQ(cell(2, tester::colCellId), "3");
}

TEST_F(Lists, IdsBeyondTheTableAreNotRendered)
{
    testsupport::putAll(*t, testsupport::bySerials(std::vector<std::string>(255, "A")));
    // A count of 300 is cut at the table's last id, 255. Row index 255 would be balancer 256 and
    // stays empty.
    lists.UpdateCellData(*t, 300, 0);
    EXPECT_EQ(cell(254, tester::colCellId), "255");
    EXPECT_EQ(cell(255, tester::colCellId), "");
}

TEST(FormatInvariant, NumberFormats)
{
    struct Case {
        CellKind kind;
        double value;
        const char* prefix;
        const char* text;
    };
    // N3 and N1 pad to a fixed number of decimals, and N3 also groups thousands. Decimal prints
    // only the digits it needs behind its prefix, so 0 is "L: 0" and not "L: 0.000".
    const Case cases[] = {
        {CellKind::N3, 3.3, "", "3.300"},
        {CellKind::N3, 1234.5, "", "1,234.500"},
        {CellKind::N3, -524.288, "", "-524.288"},
        {CellKind::N1, 25.3, "", "25.3"},
        {CellKind::N1, 0, "", "0.0"},
        {CellKind::Integer, 4095, "", "4095"},
        {CellKind::Decimal, 0.001, "L: ", "L: 0.001"},
        {CellKind::Decimal, -524.288, "H: ", "H: -524.288"},
        {CellKind::Decimal, 0, "L: ", "L: 0"},
    };
    for (const auto& c : cases) {
        tester::Cell cell;
        // The prefix belongs to Decimal alone; the other kinds go through setNumber, which takes
        // none.
        if (c.kind == CellKind::Decimal)
            cell.setDecimal(c.prefix, c.value);
        else
            cell.setNumber(c.kind, c.value);
        EXPECT_EQ(tester::formatInvariant(cell), c.text);
    }
}

} // namespace
