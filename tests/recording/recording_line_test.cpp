// Recording lines from list rows rendered by the real UpdateCellData.
#include "recording/recording_line.h"
#include "../tester/tables_fixture.h"

#include "../metrics/temp_dir.h"
#include "../support/decimal_comma.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <stdexcept>
#include <vector>

// glibc keeps the LOCPATH search list it builds in setlocale() for good;
// that is not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }

using recording::ColumnSelection;
using recording::RowView;

namespace {

// Two balancers at 3.312 V and 3.305 V, no current measurement, 21.5 and 21.7 degC.
struct TwoBalancers {
    bus::BalancerTables tables;
    tester::CellLists lists;
    explicit TwoBalancers(int n = 2, const std::string& serial = "SN000000001")
    {
        testsupport::Balancer a, b;
        a.serial = b.serial = serial;
        a.mv = 3312;
        a.tempWord = 215 * 32;
        b.mv = 3305;
        b.tempWord = 217 * 32;
        b.status = 0x03; // measures current, high range
        b.ma = -1250;
        testsupport::put(tables, 1, a);
        testsupport::put(tables, 2, b);
        lists.UpdateCellData(tables, n, 0);
        tables.balInfo[2].status = 0; // the example's second balancer measures no current
        lists.UpdateCellData(tables, n, 0);
    }
    std::vector<RowView> rows(std::vector<bool> selected = {}) const
    {
        std::vector<RowView> out;
        for (size_t r = 0; r < tester::listRowCount; ++r)
            out.push_back({r < selected.size() ? selected[r] : true, &lists.cellRows()[r]});
        return out;
    }
};

// The process under a decimal-comma locale for the life of the guard: an
// installed one, or one compiled from the system's locale sources (Debian
// package "locales") into a scratch folder, so no root is needed.
struct DecimalCommaProcess {
    TempDir scratch;
    bool active = false;
    DecimalCommaProcess()
    {
        active = testsupport::switchToDecimalComma(scratch.path.string());
    }
    ~DecimalCommaProcess()
    {
        std::setlocale(LC_ALL, "C");
        std::locale::global(std::locale::classic());
    }
};

bool validUtf8(std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 && c >= 0xC2 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 && c <= 0xF4 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

} // namespace

// Serial bytes from the wire are whatever a battery was given: the list
// shows, and the recording writes, one and the same valid UTF-8 text.
TEST(RecordingLine, SerialBytesAbove7FAreTheListsTextInUtf8)
{
    const std::string wire = "KV\xE9\xFF\x80\x0A""A0\x7F""1";
    TwoBalancers t(2, wire);
    const std::string shown = t.lists.cellRows()[0].cells[tester::colSerial].text;
    EXPECT_EQ(shown, "KV\u00E9\u00FF??A0?1");
    ColumnSelection serialOnly{};
    serialOnly[recording::boxSerial] = true;
    const std::string line = recording::buildLine(t.rows({true, false}), serialOnly, ".");
    EXPECT_TRUE(validUtf8(line)) << line;
    EXPECT_EQ(line, " " + shown + "\r\n");
}

TEST(RecordingLine, ExampleLineInBothDecimalSeparators)
{
    TwoBalancers t;
    EXPECT_EQ(recording::buildLine(t.rows(), recording::changingValuesOnly, "."),
              " 1 3.312 - 21.5 2 3.305 - 21.7\r\n");
    EXPECT_EQ(recording::buildLine(t.rows(), recording::changingValuesOnly, ","),
              " 1 3,312 - 21,5 2 3,305 - 21,7\r\n");
}

TEST(RecordingLine, SelectionsAndEmptyLists)
{
    TwoBalancers t;
    TwoBalancers none(0);
    ColumnSelection serialAndVersions{};
    serialAndVersions[recording::boxSerial] = serialAndVersions[recording::boxFirmware] = true;
    serialAndVersions[recording::boxProdId] = serialAndVersions[recording::boxBootloader] = true;

    struct Case {
        const char* name;
        std::vector<RowView> rows;
        ColumnSelection columns;
        std::string line;
    };
    const Case cases[] = {
        {"no row selected", t.rows({false, false}), recording::changingValuesOnly, "\r\n"},
        {"preset None", t.rows(), recording::presetSelection(2, {}), "\r\n"},
        {"no balancers", none.rows(), recording::changingValuesOnly, "\r\n"},
        {"second row only", t.rows({false, true}), recording::changingValuesOnly, " 2 3.305 - 21.7\r\n"},
        {"identity columns", t.rows({true, false}), serialAndVersions, " SN000000001 v01.02 A602 v02.00-beta06\r\n"},
        {"All, the bal and status boxes add nothing", t.rows({false, true}), recording::presetSelection(1, {}),
         " 2 3.305 - 21.7 SN000000001 v01.02 A602 v02.00-beta06\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recording::buildLine(c.rows, c.columns, "."), c.line);
    }
}

TEST(RecordingLine, CurrentAndGeneralNumbers)
{
    tester::Cell current;
    current.setDecimal("H: ", -1.25);
    EXPECT_EQ(recording::valueText(current, ","), "H: -1,25");
    const std::pair<double, const char*> numbers[] = {
        {3.312, "3.312"}, {21.5, "21.5"}, {1, "1"}, {-0.1, "-0.1"}, {1234567.8, "1234568"}, {12345678, "1.234568E+07"},
    };
    for (const auto& [v, text] : numbers)
        EXPECT_EQ(recording::generalNumber(v, "."), text) << v;
}

// The window's separator alone decides: a process running under a decimal-
// comma locale with a window set to a point must still write points, and the
// other way round.
TEST(RecordingLine, ProcessLocaleDoesNotLeakIntoNumbers)
{
    DecimalCommaProcess comma;
    if (!comma.active)
        GTEST_SKIP() << "no decimal-comma locale: install the Debian package 'locales'";
    TwoBalancers t;
    EXPECT_EQ(recording::buildLine(t.rows(), recording::changingValuesOnly, "."),
              " 1 3.312 - 21.5 2 3.305 - 21.7\r\n");
    EXPECT_EQ(recording::buildLine(t.rows(), recording::changingValuesOnly, ","),
              " 1 3,312 - 21,5 2 3,305 - 21,7\r\n");
    const std::pair<double, const char*> numbers[] = {{1234.5, "1234.5"}, {12345678, "1.234568E+07"}, {0.00001, "1E-05"}};
    for (const auto& [v, text] : numbers)
        EXPECT_EQ(recording::generalNumber(v, "."), text) << v;
}

TEST(RecordingLine, IntervalRoundsToWholeSecondsHalvesToEven)
{
    const std::pair<int, int> cases[] = {{2500, 2000}, {3500, 4000}, {1400, 1000}, {1000, 1000}, {1600, 2000}, {60000, 60000}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(recording::roundInterval(in), out) << in;
}
