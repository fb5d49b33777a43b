// Building a data set: Init, channels, chart series, buffers and setters.
#include "waveform/formatter_ltspice.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

using namespace LTSpice;
using Strings = std::vector<std::string>;

// Channels are added one by one after Init, and the index variable "time" comes first in the
// variable list without being added. Six channels therefore give 7 variables but 6 columns of real
// data, because the index is stored apart from them.
TEST(FormatterSetup, InitAndAddChannelDescribeTheScopeDataSet)
{
    FormatterLTSpice f;
    EXPECT_EQ(f.GetFileName(), "");
    f.Init("Korvane Tester Scope");
    for (const char* ch : {"VCell1", "VCell2", "IConvL", "IConvH", "Temp", ""})
        f.AddChannel(ch);

    EXPECT_EQ(f.Title(), "Quenlar Solutions");
    EXPECT_EQ(f.Command(), "Korvane Tester Scope");
    EXPECT_EQ(f.Plottype(), PlotType::TransientAnalysis);
    EXPECT_EQ(f.GetFlags(), RawFlags::Real | RawFlags::Forward);
    EXPECT_EQ(f.Filetype(), FileType::Binary);
    EXPECT_EQ(f.Offset(), 0.0);
    EXPECT_TRUE(f.Date().IsValid());
    EXPECT_EQ(f.GetInstanceName(), FormatDate(f.Date()));
    EXPECT_EQ(f.NumVariables(), 7);
    EXPECT_EQ(f.NumPoints(), 0);
    EXPECT_EQ(f.VarNames(), (Strings{"time", "VCell1", "VCell2", "IConvL", "IConvH", "Temp", ""}));
    EXPECT_EQ(f.VarUnits(), (Strings{"time", "V", "V", "I", "I", "?", "?"}));
    EXPECT_EQ(f.DataReal().size(), 6u);
}

// GrabData wants exactly one series per channel. The x values of the first series become the
// shared index and every series gives its y values to its own column.
TEST(FormatterSetup, GrabDataTakesTheFirstSeriesAsTimeAndRefusesAWrongSeriesCount)
{
    FormatterLTSpice f;
    f.Init("x");
    f.AddChannel("V1");
    f.AddChannel("V2");
    f.AddChannel("I1");

    // Two series against three channels: the call returns false and the set keeps its 0 points.
    const std::vector<Series> two{{{0, 1}}, {{0, 2}}};
    EXPECT_FALSE(f.GrabData(two));
    EXPECT_EQ(f.NumPoints(), 0);

    // The second series is short (its missing rows stay 0), the third long
    // (its extra point is not taken).
    const std::vector<Series> three{
        {{0.0, 1.5}, {0.5, 2.5}, {1.0, 3.5}},
        {{7.0, -1.0}},
        {{0, 10}, {0, 20}, {0, 30}, {0, 40}},
    };
    // The first series sets the row count, here 3. The x of 7.0 in the second series appears
    // nowhere in the result: its y of -1 goes to row 0 by position, not by time.
    ASSERT_TRUE(f.GrabData(three));
    EXPECT_EQ(f.NumPoints(), 3);
    EXPECT_EQ(f.DataIndex(), (std::vector<double>{0.0, 0.5, 1.0}));
    EXPECT_EQ(f.DataReal()[0], (std::vector<float>{1.5f, 2.5f, 3.5f}));
    EXPECT_EQ(f.DataReal()[1], (std::vector<float>{-1.0f, 0.0f, 0.0f}));
    EXPECT_EQ(f.DataReal()[2], (std::vector<float>{10, 20, 30}));

    // An empty chart empties the data set again.
    ASSERT_TRUE(f.GrabData(std::vector<Series>(3)));
    EXPECT_EQ(f.NumPoints(), 0);
    EXPECT_TRUE(f.DataIndex().empty());
}

// Each Create call replaces the whole set. The count passed in leaves out the index, so 2 columns
// make 3 variables.
TEST(FormatterSetup, ScopeAndSweepBuffers)
{
    FormatterLTSpice f;
    f.CreateScopeBuffer("cap", 2, 4, 2.0);
    EXPECT_EQ(f.Command(), "cap");
    EXPECT_EQ(f.NumVariables(), 3);
    EXPECT_EQ(f.NumPoints(), 4);
    EXPECT_EQ(f.VarNames()[0], "time");
    EXPECT_EQ(f.VarUnits()[0], "time");
    // Successive index values are 1 / rate apart: a rate of 2.0 gives steps of 0.5, so four points
    // end at 1.5.
    EXPECT_EQ(f.DataIndex(), (std::vector<double>{0, 0.5, 1.0, 1.5}));
    EXPECT_EQ(f.DataReal().size(), 2u);
    EXPECT_EQ(f.DataReal()[1].size(), 4u);

    f.CreateSweepBuffer("sweep", 1, 3, "frequency");
    EXPECT_EQ(f.Plottype(), PlotType::ACAnalysis);
    EXPECT_EQ(f.VarNames()[0], "frequency");
    EXPECT_EQ(f.VarUnits()[0], "frequency");
    // A sweep buffer takes no rate, so its index starts as zeros.
    EXPECT_EQ(f.DataIndex(), (std::vector<double>{0, 0, 0}));

    // Counts and rates that cannot describe a buffer leave the old one.
    EXPECT_THROW(f.CreateScopeBuffer("bad", -1, 4, 1.0), WaveformError);
    EXPECT_THROW(f.CreateScopeBuffer("bad", 1, -4, 1.0), WaveformError);
    EXPECT_THROW(f.CreateScopeBuffer("bad", 1, 4, 0.0), WaveformError);
    // The index column is added to the count, and 2147483647 + 1 no longer fits an int.
    EXPECT_THROW(f.CreateSweepBuffer("bad", 2147483647, 1, "f"), WaveformError);
    // The command and the point count still come from the sweep, so a refused call must check its
    // arguments before it changes the set.
    EXPECT_EQ(f.Command(), "sweep");
    EXPECT_EQ(f.NumPoints(), 3);
}

// Each byte is read as signed and becomes (byte / 25.5 - offset) * scale. The unit also decides
// the letter wrapped around the name.
TEST(FormatterSetup, SetSampleDataScalesSignedBytesAndNamesByUnit)
{
    FormatterLTSpice f;
    f.CreateScopeBuffer("cap", 3, 4, 1.0);
    const std::array<std::uint8_t, 4> bytes{0x00, 0x33, 0xCD, 0x80}; // 0, 51, -51, -128
    f.SetSampleData(1, "out", "voltage", bytes, 2.0, 1.0);
    EXPECT_EQ(f.VarNames()[1], "V(out)");
    EXPECT_EQ(f.VarUnits()[1], "voltage");
    // With scale 2 and offset 1, byte 51 gives (2 - 1) * 2 = 2 and byte -51 gives (-2 - 1) * 2 =
    // -6. The sums are done in double and narrowed once, which lets the test compare floats
    // exactly.
    const std::vector<float> expected{static_cast<float>((0 / 25.5 - 1) * 2), static_cast<float>((51 / 25.5 - 1) * 2),
                                      static_cast<float>((-51 / 25.5 - 1) * 2),
                                      static_cast<float>((-128 / 25.5 - 1) * 2)};
    // Column numbers count the index as 0, so column 1 is stored in DataReal()[0].
    EXPECT_EQ(f.DataReal()[0], expected);

    struct Case {
        const char* unit;
        const char* name;
    } cases[] = {{"current", "I(ch)"}, {"power", "P(ch)"}, {"frequency", "F(ch)"}};
    for (const auto& c : cases) {
        // An empty sample is allowed: the call then only sets the name and the unit.
        f.SetSampleData(2, "ch", c.unit, {}, 1, 0);
        EXPECT_EQ(f.VarNames()[2], c.name);
        EXPECT_EQ(f.VarUnits()[2], c.unit);
    }
    // Any other unit leaves the column's name; a short sample fills the start.
    const std::array<std::uint8_t, 1> one{0x66};
    f.SetSampleData(2, "other", "volts", one, 1, 0);
    EXPECT_EQ(f.VarNames()[2], "F(ch)");
    // 0x66 is 102, and 102 / 25.5 = 4 with scale 1 and offset 0.
    EXPECT_EQ(f.DataReal()[1][0], static_cast<float>(102 / 25.5));

    // The index column, a column beyond the set and a sample longer than
    // the buffer do not fit.
    const std::array<std::uint8_t, 5> five{};
    EXPECT_THROW(f.SetSampleData(0, "t", "voltage", one, 1, 0), WaveformError);
    EXPECT_THROW(f.SetSampleData(4, "x", "voltage", one, 1, 0), WaveformError);
    EXPECT_THROW(f.SetSampleData(3, "x", "voltage", five, 1, 0), WaveformError);
    // "voltage" would have named column 3 "V(x)". The empty name shows that the sample's length is
    // checked before the name is written.
    EXPECT_EQ(f.VarNames()[3], "");
}

// The two lists pair up by position. The letter's case counts: "Vout" is a voltage but "vlow" is
// unknown, as are an empty name and a name that starts with a sign.
TEST(FormatterSetup, SetChannelNamesTakesTheUnitFromTheFirstLetter)
{
    const Strings names{"Vout", "Iin", "Pd", "Fs", "R1", "X", "Z", "G", "B", "Y", "C", "M", "L", "N", "Q", "D",
                        "T", "vlow", "", "#"};
    const Strings units{"voltage",     "current",     "power",       "frequency",   "impedance",
                        "impedance",   "impedance",   "conductance", "conductance", "conductance",
                        "capacitance", "inductance",  "inductance",  "none",        "none",
                        "none",        "phase",       "unknown",     "unknown",     "unknown"};
    FormatterLTSpice f;
    f.CreateScopeBuffer("n", static_cast<int>(names.size()), 1, 1.0);
    f.SetChannelNames(names);
    for (size_t i = 0; i < names.size(); ++i) {
        // Names start at variable 1, and variable 0 stays "time".
        EXPECT_EQ(f.VarNames()[i + 1], names[i]);
        EXPECT_EQ(f.VarUnits()[i + 1], units[i]) << names[i];
    }
    EXPECT_EQ(f.VarNames()[0], "time");

    FormatterLTSpice small;
    small.CreateScopeBuffer("n", 1, 1, 1.0);
    // Two names for one column are refused as a whole: not even the first, which would fit, is
    // stored.
    EXPECT_THROW(small.SetChannelNames(Strings{"V1", "V2"}), WaveformError);
    EXPECT_EQ(small.VarNames()[1], "");
}

// A row is one index value plus one float for each column, and it overwrites what the buffer held
// at that row.
TEST(FormatterSetup, SetDataWritesOneWholeRowWithinTheSet)
{
    FormatterLTSpice f;
    f.CreateScopeBuffer("d", 2, 2, 1.0);
    const std::array<float, 2> row{1.25f, -2.5f};
    f.SetData(1, 9.0, row);
    f.SetOffset(0.125);
    EXPECT_EQ(f.DataIndex()[1], 9.0);
    EXPECT_EQ(f.DataReal()[0][1], 1.25f);
    EXPECT_EQ(f.DataReal()[1][1], -2.5f);
    EXPECT_EQ(f.Offset(), 0.125);

    const std::array<float, 1> shortRow{1};
    const std::array<float, 3> longRow{1, 2, 3};
    // The set has rows 0 and 1 and two columns, so row 2, row -1 and spans of one or three values
    // are all refused.
    EXPECT_THROW(f.SetData(2, 0, row), WaveformError);
    EXPECT_THROW(f.SetData(-1, 0, row), WaveformError);
    EXPECT_THROW(f.SetData(0, 0, shortRow), WaveformError);
    EXPECT_THROW(f.SetData(0, 0, longRow), WaveformError);
    EXPECT_EQ(f.DataIndex()[0], 0.0);
}
