// The three written layouts, byte for byte, and failing writes.
#include "waveform/formatter_ltspice.h"

#include "fixtures.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <vector>

using namespace LTSpice;

namespace {

// The scope's data set: four channels, three points.
FormatterLTSpice ScopeExport()
{
    FormatterLTSpice f;
    f.Init("Korvane Tester Scope");
    for (const char* ch : {"VCell1", "VCell2", "IConvL", "IConvH"})
        f.AddChannel(ch);
    // All four series share the x values 0, 1 and 2. Only VCell1 changes from row to row (1, 2,
    // 3), which makes a swapped row or column easy to spot in the expected bytes.
    std::vector<Series> series(4);
    for (int k = 0; k < 3; ++k) {
        series[0].push_back({double(k), double(k + 1)});
        series[1].push_back({double(k), -2.0});
        series[2].push_back({double(k), 0.5});
        series[3].push_back({double(k), 0.0});
    }
    // ASSERT_TRUE cannot be used here, because it returns without a value and this function
    // returns a set.
    EXPECT_TRUE(f.GrabData(series));
    return f;
}

// This set comes from reading raw bytes rather than from the setters, so tests that use it depend
// on ReadRaw as well.
FormatterLTSpice ComplexSet()
{
    FormatterLTSpice f;
    std::istringstream in(ComplexRaw());
    f.ReadRaw(in);
    return f;
}

using StreamWriter = void (FormatterLTSpice::*)(std::ostream&) const;

// Each writer has a stream overload and a file name overload. The StreamWriter parameter type
// picks the stream one when a test passes &FormatterLTSpice::WriteText.
std::string Written(const FormatterLTSpice& f, StreamWriter write)
{
    std::ostringstream out;
    (f.*write)(out);
    return out.str();
}

} // namespace

// A row is one 8-byte double for the index and four 4-byte floats, 8 + 4 * 4 = 24 bytes, with
// nothing between rows.
TEST(FormatterWrite, ScopeExportRawHasPaddedCountsAndThreeRowsOf24Bytes)
{
    TempDir dir;
    FormatterLTSpice f = ScopeExport();
    const std::string file = dir.File("scope.raw");
    f.WriteRaw(file);
    EXPECT_EQ(f.GetFileName(), file);

    // Raw header lines end in a bare line feed, unlike the tables and the report. The date is
    // taken from the set because Init stamps it at run time. The variable count includes the
    // index, so four channels give 5.
    const std::string header = "Title: Quenlar Solutions\n"
                               "Date: " + f.GetInstanceName() + "\n"
                               "Plotname: Transient Analysis\n"
                               "Flags: real forward\n"
                               "No. Variables: 5\n"
                               "No. Points:            3\n"
                               "Offset:   0.0000000000000000e+000\n"
                               "Command: Korvane Tester Scope\n"
                               "Variables:\n"
                               "\t0\ttime\ttime\n"
                               "\t1\tVCell1\tV\n"
                               "\t2\tVCell2\tV\n"
                               "\t3\tIConvL\tI\n"
                               "\t4\tIConvH\tI\n"
                               "Binary:\n";
    // index double | VCell1 | VCell2 = -2 | IConvL = 0.5 | IConvH = 0
    const std::string rows = Hex("00 00 00 00 00 00 00 00  00 00 80 3F  00 00 00 C0  00 00 00 3F  00 00 00 00"
                                 "00 00 00 00 00 00 F0 3F  00 00 00 40  00 00 00 C0  00 00 00 3F  00 00 00 00"
                                 "00 00 00 00 00 00 00 40  00 00 40 40  00 00 00 C0  00 00 00 3F  00 00 00 00");
    // Checks the expected bytes themselves before they are compared with the file. Numbers are
    // little-endian: 1.0f is 0x3F800000 and appears as 00 00 80 3F.
    ASSERT_EQ(rows.size(), 3u * 24u);
    EXPECT_EQ(ReadAll(file), header + rows);
}

// The two tables differ only in their separator. Numbers have six decimals and an exponent of
// three digits, so 0.5 is 5.000000e-001.
TEST(FormatterWrite, RealTablesUseTabOrCommaAndCrLf)
{
    const FormatterLTSpice f = ScopeExport();
    EXPECT_EQ(Written(f, &FormatterLTSpice::WriteText),
              "time\tVCell1\tVCell2\tIConvL\tIConvH\r\n"
              "0.000000e+000\t1.000000e+000\t-2.000000e+000\t5.000000e-001\t0.000000e+000\r\n"
              "1.000000e+000\t2.000000e+000\t-2.000000e+000\t5.000000e-001\t0.000000e+000\r\n"
              "2.000000e+000\t3.000000e+000\t-2.000000e+000\t5.000000e-001\t0.000000e+000\r\n");
    EXPECT_EQ(Written(f, &FormatterLTSpice::WriteCSV),
              "time,VCell1,VCell2,IConvL,IConvH\r\n"
              "0.000000e+000,1.000000e+000,-2.000000e+000,5.000000e-001,0.000000e+000\r\n"
              "1.000000e+000,2.000000e+000,-2.000000e+000,5.000000e-001,0.000000e+000\r\n"
              "2.000000e+000,3.000000e+000,-2.000000e+000,5.000000e-001,0.000000e+000\r\n");
}

TEST(FormatterWrite, ComplexDataInAllThreeLayouts)
{
    const FormatterLTSpice f = ComplexSet();
    // Reading and writing must give back the identical bytes, header included.
    EXPECT_EQ(Written(f, &FormatterLTSpice::WriteRaw), ComplexRaw());
    // In the text table a tab separates columns and a comma joins the real and imaginary parts.
    // The index is written as a single number.
    EXPECT_EQ(Written(f, &FormatterLTSpice::WriteText),
              "frequency\tV(out)\tI(R1)\r\n"
              "1.000000e+003\t1.500000e+000,-2.500000e-001\t1.000000e-003,2.000000e+000\r\n"
              "1.000000e+004\t5.000000e-001,1.250000e-001\t-3.000000e+000,0.000000e+000\r\n");
    // In CSV the index is a pair too, with 0 as its imaginary part. Three names in the header line
    // therefore stand above six numbers in each row.
    EXPECT_EQ(Written(f, &FormatterLTSpice::WriteCSV),
              "frequency,V(out),I(R1)\r\n"
              "1.000000e+003,0.000000e+000,1.500000e+000,-2.500000e-001,1.000000e-003,2.000000e+000\r\n"
              "1.000000e+004,0.000000e+000,5.000000e-001,1.250000e-001,-3.000000e+000,0.000000e+000\r\n");
}

TEST(FormatterWrite, ReportIsTheHeaderWithCrLfUnpaddedPointsAndShortOffset)
{
    FormatterLTSpice f = ComplexSet();
    // The report prints the offset with six decimals, where the raw header uses sixteen.
    f.SetOffset(-1.5e-6);
    EXPECT_EQ(f.GetReport(), "Title: ac\r\n"
                             "Date: Sun Dec 13 21:45:04 2026\r\n"
                             "Plotname: AC Analysis\r\n"
                             "Flags: complex forward log\r\n"
                             "No. Variables: 3\r\n"
                             "No. Points: 2\r\n"
                             "Offset: -1.500000e-006\r\n"
                             "Command: sim\r\n"
                             "Variables:\r\n"
                             "\t0\tfrequency\tfrequency\r\n"
                             "\t1\tV(out)\tvoltage\r\n"
                             "\t2\tI(R1)\tcurrent\r\n");
    // The instance name follows the date read from the raw data, not the time of the run.
    EXPECT_EQ(f.GetInstanceName(), "Sun Dec 13 21:45:04 2026");
}

TEST(FormatterWrite, OnlyRawWritesRememberTheFileName)
{
    TempDir dir;
    FormatterLTSpice f = ScopeExport();
    f.WriteText(dir.File("a.txt"));
    f.WriteCSV(dir.File("a.csv"));
    EXPECT_EQ(f.GetFileName(), "");
    // The file name overload must produce the same bytes as the stream overload.
    EXPECT_EQ(ReadAll(dir.File("a.csv")), Written(f, &FormatterLTSpice::WriteCSV));
    // Writing replaces a longer file entirely.
    WriteAll(dir.File("a.txt"), std::string(10000, 'x'));
    // The file holds 10000 characters at this point. A writer that opened it without truncating
    // would leave a tail of x behind the table.
    f.WriteText(dir.File("a.txt"));
    EXPECT_EQ(ReadAll(dir.File("a.txt")), Written(f, &FormatterLTSpice::WriteText));
}

// One good write comes first, so the later checks can tell a kept name from one that was never
// set.
TEST(FormatterWrite, AFailedWriteThrowsAndIsNotRemembered)
{
    TempDir dir;
    FormatterLTSpice f = ScopeExport();
    f.WriteRaw(dir.File("good.raw"));

    const std::string noFolder = dir.File("missing/x.raw");
    // The writers do not create a missing parent folder.
    EXPECT_THROW(f.WriteRaw(noFolder), WaveformError);
    EXPECT_THROW(f.WriteText(noFolder), WaveformError);
    EXPECT_THROW(f.WriteCSV(dir.Path().string()), WaveformError); // a folder
    // The name must be stored only after the write has succeeded; storing it earlier would leave
    // the failed path here.
    EXPECT_EQ(f.GetFileName(), dir.File("good.raw"));

    // The device opens without error, so the failure shows only when buffered bytes are flushed. A
    // writer that checked just the opening would miss it. The device exists only on some systems,
    // hence the condition.
    if (std::filesystem::exists("/dev/full")) { // every write there fails with "no space left"
        EXPECT_THROW(f.WriteRaw("/dev/full"), WaveformError);
        EXPECT_THROW(f.WriteCSV("/dev/full"), WaveformError);
        EXPECT_EQ(f.GetFileName(), dir.File("good.raw"));
    }
}
