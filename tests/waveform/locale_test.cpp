// Waveform files must not change by a single byte, nor read differently,
// when the process runs under a locale with a decimal comma.
#include "waveform/formatter_ltspice.h"

#include "temp_dir.h"
#include "../support/decimal_comma.h"

#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>
#include <string>

using namespace LTSpice;

// glibc keeps the LOCPATH search list it builds in setlocale() for good;
// that is not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }

namespace {

using testsupport::useLocale;

// What one pass produced. The test compares the members one at a time, so a failure shows which
// output depends on the locale.
struct Outputs {
    std::string raw, text, csv, report, name;
    float readText = 0;
    double readIndex = 0;
    double readOffset = 0;

    bool operator==(const Outputs&) const = default;
};

// Runs every writer and both readers once under the current locale. The test calls it twice on the
// same set, and the tag keeps the files of the two passes apart.
Outputs Produce(FormatterLTSpice& f, const TempDir& dir, const std::string& tag)
{
    Outputs o;
    f.WriteRaw(dir.File(tag + ".raw"));
    f.WriteText(dir.File(tag + ".txt"));
    f.WriteCSV(dir.File(tag + ".csv"));
    o.raw = ReadAll(dir.File(tag + ".raw"));
    o.text = ReadAll(dir.File(tag + ".txt"));
    o.csv = ReadAll(dir.File(tag + ".csv"));
    o.report = f.GetReport();
    o.name = f.GetInstanceName();

    FormatterLTSpice table;
    // The dot is the decimal sign and the comma the separator here. A parser that followed a
    // decimal-comma locale would stop at the dot and read 0.25 as 0.
    std::istringstream in("time,V1\r\n0.25,1.5e+003\r\n");
    table.ReadText(in);
    o.readIndex = table.DataIndex()[0];
    o.readText = table.DataReal()[0][0];
    FormatterLTSpice raw;
    raw.ReadRaw(dir.File(tag + ".raw"));
    // The offset is decimal text in the raw header, whereas the samples are binary, so it is the
    // value that a locale could spoil.
    o.readOffset = raw.Offset();
    return o;
}

} // namespace

TEST(FormatterLocale, DecimalCommaLocaleChangesNothing)
{
    TempDir dir;
    FormatterLTSpice f;
    f.CreateScopeBuffer("locale", 2, 3, 8.0);
    f.SetChannelNames(std::array<std::string, 2>{"VCell1", "IConvL"});
    const std::array<float, 2> row{1234.5f, -0.125f};
    // Row 1 gets values with fractions, so a decimal comma would show in both tables.
    f.SetData(1, 1.5, row);
    f.SetOffset(2.5);

    ASSERT_TRUE(useLocale("C") || std::strcmp(std::localeconv()->decimal_point, ".") == 0);
    const Outputs plain = Produce(f, dir, "plain");
    EXPECT_NE(plain.text.find("1.500000e+000\t1.234500e+003\t-1.250000e-001\r\n"), std::string::npos);
    EXPECT_EQ(plain.readText, 1500.0f);
    EXPECT_EQ(plain.readIndex, 0.25);
    EXPECT_EQ(plain.readOffset, 2.5);

    // The locale helper gets a folder of its own, apart from the written waveforms.
    TempDir localeDir;
    if (!testsupport::switchToDecimalComma(localeDir.Path().string()))
        GTEST_SKIP() << "no decimal-comma locale: install the Debian package 'locales' (it provides "
                        "localedef and the de_DE sources)";
    // The premise: this process now formats numbers with a comma.
    std::ostringstream probe;
    // A stream takes the global C++ locale when it is constructed, so the probe has to be created
    // after the switch.
    probe << 1.5;
    ASSERT_EQ(probe.str(), "1,5");

    const Outputs comma = Produce(f, dir, "comma");
    // The C locale and the C++ global locale are both put back before the comparisons, so their
    // failure messages are formatted normally.
    std::setlocale(LC_ALL, "C");
    std::locale::global(std::locale::classic());
    EXPECT_EQ(comma.raw, plain.raw);
    EXPECT_EQ(comma.text, plain.text);
    EXPECT_EQ(comma.csv, plain.csv);
    EXPECT_EQ(comma.report, plain.report);
    EXPECT_EQ(comma.name, plain.name);
    EXPECT_EQ(comma.readText, plain.readText);
    EXPECT_EQ(comma.readIndex, plain.readIndex);
    EXPECT_EQ(comma.readOffset, plain.readOffset);
}
