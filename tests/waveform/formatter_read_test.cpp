// Reading raw files and tables back, and what malformed input does.
#include "waveform/formatter_ltspice.h"

#include "fixtures.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using namespace LTSpice;
using Strings = std::vector<std::string>;

namespace {

// Goes through the stream overload, so the result has no file name. An error from ReadRaw passes
// on to the caller.
FormatterLTSpice FromRaw(const std::string& bytes)
{
    FormatterLTSpice f;
    std::istringstream in(bytes);
    f.ReadRaw(in);
    return f;
}

FormatterLTSpice FromText(const std::string& text)
{
    FormatterLTSpice f;
    std::istringstream in(text);
    f.ReadText(in);
    return f;
}

// Announces two variables, so a row of plain real data is 12 bytes: an 8-byte double for time and
// a 4-byte float for V(a). The defaults give that layout; flags and end switch to other ones.
std::string RealHeader(const std::string& points, const std::string& flags = "real forward",
                       const std::string& end = "Binary:")
{
    return "Title: t\nDate: Sun Dec 13 21:45:04 2026\nPlotname: Transient Analysis\nFlags: " + flags +
           "\nNo. Variables: 2\nNo. Points: " + points +
           "\nOffset: 0\nCommand: c\nVariables:\n\t0\ttime\ttime\n\t1\tV(a)\tvoltage\n" + end + "\n";
}

// A plain comparison would fail for NaN, which differs from itself, and would take -0.0 for 0.0.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

TEST(FormatterRead, RawRoundTripKeepsTheHeaderToTheSecondAndTheValuesExactly)
{
    TempDir dir;
    FormatterLTSpice w;
    w.CreateScopeBuffer("round trip", 3, 4, 1e6);
    w.SetChannelNames(Strings{"Va", "Ib", "Tc"});
    // A third has no short decimal form, so it only comes back equal if the header carries enough
    // digits for a double.
    w.SetOffset(1.0 / 3.0);
    // Values at the edges of float: a negative zero, the largest finite value, the smallest
    // denormal, NaN and infinity.
    const std::array<float, 3> rows[] = {{0.1f, -0.0f, 3.4028235e38f},
                                         {1e-45f, NAN, -1.5f},
                                         {INFINITY, 7.0f, 1e-7f},
                                         {0, 0, 0}};
    // The 1e-300 changes row 0 only, as it vanishes beside 1e-6. An index squeezed through a float
    // would come back as 0 there.
    for (int k = 0; k < 4; ++k)
        w.SetData(k, k * 1e-6 + 1e-300, rows[k]);
    w.WriteRaw(dir.File("rt.raw"));

    FormatterLTSpice r;
    r.ReadRaw(dir.File("rt.raw"));
    EXPECT_EQ(r.GetFileName(), dir.File("rt.raw"));
    EXPECT_EQ(r.Title(), w.Title());
    EXPECT_EQ(r.Date(), w.Date());
    EXPECT_EQ(r.Plottype(), w.Plottype());
    EXPECT_EQ(r.GetFlags(), w.GetFlags());
    EXPECT_EQ(r.Offset(), w.Offset());
    EXPECT_EQ(r.Command(), "round trip");
    EXPECT_EQ(r.Filetype(), FileType::Binary);
    EXPECT_EQ(r.VarNames(), w.VarNames());
    // The units follow from the names, Va giving voltage, Ib current and Tc phase, with time for
    // the index column in front.
    EXPECT_EQ(r.VarUnits(), (Strings{"time", "voltage", "current", "phase"}));
    EXPECT_EQ(r.DataIndex(), w.DataIndex());
    // Three, not four: the index column is held apart in DataIndex.
    ASSERT_EQ(r.DataReal().size(), 3u);
    // Outer index is the channel, inner index the point, while the file holds the data row by row.
    for (size_t j = 0; j < 3; ++j)
        for (size_t k = 0; k < 4; ++k)
            EXPECT_TRUE(SameBits(r.DataReal()[j][k], w.DataReal()[j][k])) << j << "," << k;
}

TEST(FormatterRead, ComplexRawAndItsReport)
{
    const FormatterLTSpice f = FromRaw(ComplexRaw());
    EXPECT_TRUE(f.IsComplex());
    EXPECT_EQ(f.Plottype(), PlotType::ACAnalysis);
    EXPECT_EQ(f.GetFlags(), RawFlags::Complex | RawFlags::Forward | RawFlags::Log);
    // The frequency is stored as a complex pair as well, and the index keeps its real part: (1000,
    // 0) becomes 1000.
    EXPECT_EQ(f.DataIndex(), (std::vector<double>{1000, 10000}));
    ASSERT_EQ(f.DataComplex().size(), 2u);
    // Sorted by variable, so V(out) collects its pair from both rows.
    EXPECT_EQ(f.DataComplex()[0], (std::vector<Complex>{{1.5, -0.25}, {0.5, 0.125}}));
    EXPECT_EQ(f.DataComplex()[1], (std::vector<Complex>{{0.001, 2}, {-3, 0}}));
    EXPECT_TRUE(f.DataReal().empty());
}

TEST(FormatterRead, RawHeaderVariants)
{
    const std::string row = Hex("00 00 00 00 00 00 F0 3F  00 00 C0 3F"); // 1.0 | 1.5f
    {
        // Carriage returns before the line feeds must not shift the data.
        std::string crlf = RealHeader("1");
        // The insertion moves the line feed to p + 1, so the search goes on at p + 2; from p + 1
        // it would find the same one again without end.
        for (size_t p = crlf.find('\n'); p != std::string::npos; p = crlf.find('\n', p + 2))
            crlf.insert(p, "\r");
        // The row is appended after the conversion, so only header bytes were changed.
        const FormatterLTSpice f = FromRaw(crlf + row);
        EXPECT_EQ(f.Title(), "t");
        EXPECT_EQ(f.VarNames(), (Strings{"time", "V(a)"}));
        EXPECT_EQ(f.DataIndex(), (std::vector<double>{1.0}));
        EXPECT_EQ(f.DataReal()[0], (std::vector<float>{1.5f}));
    }
    {
        // "double" values, as a simulator writes them on request.
        const FormatterLTSpice f =
            FromRaw(RealHeader("1", "real forward double") + Hex("00 00 00 00 00 00 F0 3F 00 00 00 00 00 00 F8 3F"));
        // The 8-byte value is narrowed to the float that the data set holds.
        EXPECT_EQ(f.DataReal()[0], (std::vector<float>{1.5f}));
    }
    {
        // "Values:" and fastaccess data are not read; the rows stay 0.
        const FormatterLTSpice values = FromRaw(RealHeader("2", "real forward", "Values:") + "0 1\n");
        EXPECT_EQ(values.Filetype(), FileType::Values);
        EXPECT_EQ(values.DataIndex(), (std::vector<double>{0, 0}));
        const FormatterLTSpice fast = FromRaw(RealHeader("2", "real forward fastaccess") + row);
        // The row bytes are present here, yet neither of the two announced points takes its value
        // from them.
        EXPECT_EQ(fast.DataReal()[0], (std::vector<float>{0, 0}));
    }
    {
        // Extra header lines, a backannotation, names with colons, data
        // longer than announced.
        std::string text = RealHeader("1");
        text.insert(0, "Backannotation: u1 n1\nSomething else: 3\n");
        // A column name may hold a colon, so a column line must not be taken for a "key: value"
        // header line.
        text.replace(text.find("V(a)"), 4, "I(R1:2)");
        const FormatterLTSpice f = FromRaw(text + row + row);
        EXPECT_EQ(f.Backannotation(), "u1 n1");
        EXPECT_EQ(f.VarNames()[1], "I(R1:2)");
        // Two rows follow but one is announced, and the announced count wins.
        EXPECT_EQ(f.NumPoints(), 1);
    }
}

TEST(FormatterRead, MalformedRawEndsWithAnErrorAndLeavesTheDataSet)
{
    const std::string row = Hex("00 00 00 00 00 00 F0 3F  00 00 C0 3F");
    const std::string good = RealHeader("1") + row;
    // Cuts one piece out of a copy of the good file. If the piece is not found, erase throws, so a
    // case cannot quietly test the unchanged file.
    auto without = [&](const std::string& cut) {
        std::string s = good;
        s.erase(s.find(cut), cut.size());
        return s;
    };
    // Swaps the first match only, and throws like the helper above when there is none.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // Two groups of counts matter here. 4294967297 is 2^32 + 1 and would wrap to 1, the very count
    // the good file has. 2000000000 points of 12 bytes would need 24 GB where 12 bytes are
    // present, and with "Values:" there are no binary rows to measure against; both must end as a
    // WaveformError, not as a failed allocation.
    struct Case {
        const char* why;
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"no variable count", without("No. Variables: 2\n")},
        {"no point count", without("No. Points: 1\n")},
        {"count without a number", replaced("No. Variables: 2", "No. Variables:")},
        {"count not a number", replaced("No. Points: 1", "No. Points: many")},
        {"negative points", replaced("No. Points: 1", "No. Points: -1")},
        {"zero variables", replaced("No. Variables: 2", "No. Variables: 0")},
        {"count beyond 32 bits", replaced("No. Points: 1", "No. Points: 4294967297")},
        {"no column lines", without("\t0\ttime\ttime\n\t1\tV(a)\tvoltage\n")},
        {"a column line short", without("\t1\tV(a)\tvoltage\n")},
        {"more columns announced", replaced("No. Variables: 2", "No. Variables: 3")},
        {"column lines before the count", "Variables:\n\t0\ttime\ttime\nNo. Variables: 1\nNo. Points: 0\nBinary:\n"},
        {"bad date", replaced("Sun Dec 13", "Mon Dec 13")},
        {"bad offset", replaced("Offset: 0", "Offset: 0.5V")},
        {"data one byte short", good.substr(0, good.size() - 1)},
        {"absurd binary count", replaced("No. Points: 1", "No. Points: 2000000000")},
        {"absurd count without data", RealHeader("2000000000", "real forward", "Values:")},
    };

    // One object takes all the bad files in turn, so anything a failed read left behind would show
    // in the checks that follow.
    FormatterLTSpice f = FromRaw(ComplexRaw());
    for (const auto& c : cases) {
        std::istringstream in(c.bytes);
        EXPECT_THROW(f.ReadRaw(in), WaveformError) << c.why;
        EXPECT_EQ(f.Command(), "sim") << c.why;
        EXPECT_EQ(f.NumPoints(), 2) << c.why;
    }

    EXPECT_THROW(f.ReadRaw("/nonexistent/file.raw"), WaveformError);
    // The data came from a stream, and a path that could not be opened must not be kept as the
    // file name.
    EXPECT_EQ(f.GetFileName(), "");
}

TEST(FormatterRead, TextWithoutHeaderRowGetsSignalColumnsAndCountsItsFirstLine)
{
    // Blank, TAB and comma all separate fields, even mixed in one line.
    const FormatterLTSpice f = FromText("0.1 2 3\n0.2\t4,5\n");
    EXPECT_EQ(f.Command(), "CSV/Text file importer");
    EXPECT_EQ(f.Title(), "Quenlar Solutions");
    EXPECT_EQ(f.GetFlags(), RawFlags::Real | RawFlags::Forward);
    EXPECT_EQ(f.VarNames(), (Strings{"signal000", "signal001", "signal002"}));
    EXPECT_EQ(f.VarUnits(), (Strings{"unknown", "unknown", "unknown"}));
    // The first line starts with a number, so it is data and counts as a point.
    EXPECT_EQ(f.NumPoints(), 2);
    EXPECT_EQ(f.DataIndex(), (std::vector<double>{0.1, 0.2}));
    EXPECT_EQ(f.DataReal()[0], (std::vector<float>{2, 4}));
    EXPECT_EQ(f.DataReal()[1], (std::vector<float>{3, 5}));

    // A negative or fractional first index is data too.
    EXPECT_EQ(FromText("-1.5 2\n").NumPoints(), 1);
    // The names are numbered from the index column on, so signal000 is the index, not the first
    // channel.
    EXPECT_EQ(FromText(".5 2\n").VarNames()[0], "signal000");
}

TEST(FormatterRead, TableHeaderNamesGiveUnits)
{
    // The blanks around commas in the last row must not produce empty fields, and the CR must not
    // stick to the last name or value.
    const FormatterLTSpice f = FromText("time,Vout,Iin,Pd,frequency,x\r\n"
                                        "1,2,3,4,5,6\r\n"
                                        "1e-3 , 2.5e+000 ,-3,+4,NaN,6\r\n");
    EXPECT_EQ(f.VarUnits(), (Strings{"time", "voltage", "current", "power", "frequency", "unknown"}));
    EXPECT_EQ(f.NumPoints(), 2);
    EXPECT_EQ(f.DataIndex()[1], 1e-3);
    EXPECT_EQ(f.DataReal()[0][1], 2.5f);
    EXPECT_EQ(f.DataReal()[1][1], -3.0f);
    // Channel 3 is the frequency column, as time is not counted among the channels.
    EXPECT_TRUE(std::isnan(f.DataReal()[3][1]));

    // CR-only line ends, a header row only.
    EXPECT_EQ(FromText("a b\r1 2\r3 4").NumPoints(), 2);
    // A header row alone is a valid table without points, unlike empty text, which is an error.
    EXPECT_EQ(FromText("a b\n").NumPoints(), 0);
}

TEST(FormatterRead, TablesWrittenByTheFormatterReadBack)
{
    FormatterLTSpice w;
    w.CreateScopeBuffer("t", 2, 3, 4.0);
    w.SetChannelNames(Strings{"VCell1", "IConvL"});
    // Both values are exact in binary, so the comparison after the way through text can be exact.
    const std::array<float, 2> row{1.25f, -0.5f};
    w.SetData(2, 0.5, row);
    using StreamWriter = void (FormatterLTSpice::*)(std::ostream&) const;
    // The pointer type picks the stream form of each writer, and both outputs go through the same
    // reader, which finds the separator by itself.
    for (StreamWriter write : {StreamWriter{&FormatterLTSpice::WriteText}, StreamWriter{&FormatterLTSpice::WriteCSV}}) {
        std::ostringstream out;
        (w.*write)(out);
        const FormatterLTSpice r = FromText(out.str());
        EXPECT_EQ(r.VarNames(), w.VarNames());
        EXPECT_EQ(r.VarUnits(), (Strings{"time", "voltage", "current"}));
        EXPECT_EQ(r.DataIndex(), w.DataIndex());
        EXPECT_EQ(r.DataReal(), w.DataReal());
    }
}

TEST(FormatterRead, MalformedTablesEndWithAnErrorAndLeaveTheDataSet)
{
    // The first line fixes the number of columns. In the short row case one good row comes first,
    // so a failure halfway must not leave that row behind. A blank row counts as a row with too
    // few fields and is not skipped.
    struct Case {
        const char* why;
        const char* text;
    } cases[] = {
        {"empty", ""},
        {"empty first line", "\n1 2\n"},
        {"short row", "t a b\n1 2 3\n4 5\n"},
        {"blank row", "1 2\n\n3 4\n"},
        {"not a number", "t a\n1 x\n"},
        {"number too large", "t a\n1 1e400\n"},
    };
    // Filled with complex data first, so a partial overwrite by a table would change the command.
    FormatterLTSpice f = FromRaw(ComplexRaw());
    for (const auto& c : cases) {
        std::istringstream in(c.text);
        EXPECT_THROW(f.ReadText(in), WaveformError) << c.why;
        EXPECT_EQ(f.Command(), "sim") << c.why;
    }
    // A row with more fields than the first line is fine; the rest is ignored.
    EXPECT_EQ(FromText("t a\n1 2 3\n").DataReal()[0], (std::vector<float>{2}));
    EXPECT_THROW(f.ReadText("/nonexistent/file.txt"), WaveformError);
}
