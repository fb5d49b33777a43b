// Numbers for machines are written with '.' and read back exactly, whatever
// the process locale: first the texts themselves, then every writer (record
// export, PostgreSQL parameters, InfluxDB lines, JSON and JUnit reports)
// under a locale with a decimal comma, as a Qt program runs in Germany.
#include "common/numbers.h"
#include "plans/report.h"
#include "records/pg_db.h"
#include "records/sqlite_db.h"
#include "records/store.h"
#include "telemetry/influx.h"
#include "../records/pg_server.h"
#include "../records/support.h"
#include "../support/decimal_comma.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <functional>
#include <cmath>
#include <limits>
#include <locale>
#include <memory>
#include <regex>
#include <sstream>

namespace {

using common::fixedNumber;
using common::generalNumber;
using common::parseInteger;
using common::parseNumber;
using common::shortestFixedNumber;
using common::shortestNumber;

// The whole test program runs under a decimal comma; a machine that has
// neither an installed one nor the locale sources cannot show the fault.
class DecimalComma : public ::testing::Environment {
public:
    // googletest runs this before the first test, so the tests of this program, including the
    // tables built inside their bodies, see the decimal comma.
    void SetUp() override
    {
        // GTEST_FAIL returns from SetUp at once, and googletest runs no tests after a fatal
        // failure here. A missing locale therefore shows as a failure and not as a row of passes
        // under a decimal point.
        if (!testsupport::switchToDecimalComma(scratch_.path.string()))
            GTEST_FAIL() << "no locale with a decimal comma (install the Debian package locales)";
        char buf[16];
        // snprintf follows the C library's locale, so 1.5 coming out as "1,5" proves that the
        // switch took effect. Without this check the writers could pass simply because the locale
        // had stayed at '.'.
        std::snprintf(buf, sizeof buf, "%.1f", 1.5);
        ASSERT_STREQ(buf, "1,5") << "the C library does not write a decimal comma";
    }
    void TearDown() override
    {
        // Two settings are put back: the one printf and strtod follow, and the C++ global locale
        // that newly built streams copy.
        std::setlocale(LC_ALL, "C");
        std::locale::global(std::locale::classic());
    }

private:
    recordstest::TempDir scratch_;
};

// The call has to run during static initialisation, before the tests start; the variable exists to
// give it a place. googletest takes ownership of the object, so it must not be deleted here.
[[maybe_unused]] const auto* const env = ::testing::AddGlobalTestEnvironment(new DecimalComma);

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

TEST(MachineNumbers, WriteAsTheCLocaleDoes)
{
    struct Case {
        std::string got, want;
    };
    // The second argument counts significant digits for generalNumber and decimals for
    // fixedNumber. With 6 digits 123456789 has exponent 8, too large for plain notation, so it
    // becomes 1.23457e+08. Rounding -0.0004 to three decimals keeps the sign. 1e300 with 40
    // decimals takes 301 digits, a point and 40 more, 342 characters, which a small fixed buffer
    // could not hold.
    const Case cases[] = {
        {generalNumber(3.298, 10), "3.298"},
        {generalNumber(1.0 / 3, 6), "0.333333"},
        {generalNumber(1e-5, 7), "1e-05"},
        {generalNumber(123456789.0, 6), "1.23457e+08"},
        {generalNumber(-0.5, 6), "-0.5"},
        {generalNumber(nan, 6), "nan"},
        {generalNumber(-inf, 6), "-inf"},
        {fixedNumber(25.5, 3), "25.500"},
        {fixedNumber(-0.0004, 3), "-0.000"},
        {fixedNumber(1e300, 40).substr(0, 3), "100"},
        {shortestNumber(0.1), "0.1"},
        {shortestNumber(1e20), "1e+20"},
        {shortestFixedNumber(1e20), "100000000000000000000"},
        {shortestFixedNumber(3.25), "3.25"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(MachineNumbers, ShortestTextReadsBackToTheSameDouble)
{
    // The list holds the hard cases: 5e-324 is the smallest positive double,
    // 1.7976931348623157e308 the largest finite one, and 1.0 / 3 has no exact decimal text.
    for (const double v : {3.298, 0.1, 1.0 / 3, -1e-300, 5e-324, 1.7976931348623157e308, 0.0, -0.0, 3300.5}) {
        const auto back = parseNumber(shortestNumber(v));
        ASSERT_TRUE(back) << shortestNumber(v);
        EXPECT_EQ(*back, v) << shortestNumber(v);
        // 0.0 == -0.0 is true, so the comparison above would miss a lost minus sign.
        EXPECT_EQ(std::signbit(*back), std::signbit(v));
    }
    // NaN is unequal even to itself and needs its own check outside the loop.
    EXPECT_TRUE(std::isnan(*parseNumber(shortestNumber(nan))));
}

TEST(MachineNumbers, ReadingTakesTheWholeTextOrNothing)
{
    // The database server's own spellings of the special values are read.
    EXPECT_EQ(parseNumber("Infinity"), inf);
    EXPECT_EQ(parseNumber("-Infinity"), -inf);
    EXPECT_TRUE(std::isnan(*parseNumber("NaN")));
    EXPECT_EQ(parseNumber("1e+20"), 1e20);
    EXPECT_EQ(parseNumber("-3.5"), -3.5);
    // Text around a number spoils it as much as text inside: "3,298" must not be read as 3 up to
    // the comma. "1e999" lies beyond the range of a double and gives no value, not infinity.
    for (const char* bad : {"", "3,298", "3.298 ", " 3.298", "3.298V", "+1", "1e999", "0x10", ".", "-", "1e"})
        EXPECT_EQ(parseNumber(bad), std::nullopt) << '"' << bad << '"';

    EXPECT_EQ(parseInteger<int>("42"), 42);
    // The magnitude of this minimum is one more than the largest int64_t, so reading the digits
    // first and negating afterwards would overflow.
    EXPECT_EQ(parseInteger<int64_t>("-9223372036854775808"), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(parseInteger<int>("ff", 16), 255);
    // 2147483648 is one above the largest 32-bit int and is refused, not wrapped to a negative
    // number.
    for (const char* bad : {"", "4 2", "42x", "3.0", "+1", "2147483648", " 1"})
        EXPECT_EQ(parseInteger<int>(bad), std::nullopt) << '"' << bad << '"';
    // A minus sign is refused for an unsigned type; wrapping would have given 4294967295.
    EXPECT_EQ(parseInteger<unsigned>("-1"), std::nullopt);
}

// Makes one measurement per value and names it by position, v0, v1 and so on; the tests below
// search for these names. Limits and verdict are the same for each and are not derived from the
// value, so 4096.0 is a "pass" too.
records::Run runWith(const std::vector<double>& values)
{
    records::Run r = recordstest::run("PACK-1", 1, 0, 1'800'000'000'000'000);
    for (size_t i = 0; i < values.size(); ++i) {
        records::Measurement m;
        m.name = "v" + std::to_string(i);
        m.value = values[i];
        m.unit = "V";
        m.low = 3.0;
        m.high = 3.65;
        m.verdict = "pass";
        m.battery = "PACK-1";
        r.measurements.push_back(m);
    }
    return r;
}

// The last one was not measured.
const std::vector<double> stored = {3.298, 0.1, 1.0 / 3, -12.5e-9, 4096.0, nan};

// What each backend stores comes back as the very same double, and a value
// not measured comes back as none, not as 0.
void expectStoredExactly(records::Store& store, const records::Run& r)
{
    // A failing ASSERT leaves this helper but not the test that called it, so the caller still
    // goes on to its own checks.
    ASSERT_TRUE(store.writable()) << store.notice();
    ASSERT_TRUE(store.writeOne(r));
    const auto back = store.run(r.uid);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->measurements.size(), r.measurements.size());
    for (size_t i = 0; i < r.measurements.size(); ++i) {
        // A missing value is held as NaN, which EXPECT_EQ would report as different even when it
        // came back correctly.
        if (std::isnan(r.measurements[i].value))
            EXPECT_TRUE(std::isnan(back->measurements[i].value)) << back->measurements[i].value;
        else
            EXPECT_EQ(back->measurements[i].value, r.measurements[i].value) << i;
        // 3.65 has no exact binary form, so this shows that the limits survive the trip as exactly
        // as the values.
        EXPECT_EQ(back->measurements[i].high, 3.65);
    }
}

TEST(MachineNumberWriters, RecordExportWritesPoints)
{
    // Declared before the store, so the store is destroyed first and the folder after it.
    recordstest::TempDir dir;
    records::Store store(std::make_unique<records::SqliteDb>(dir.file("r.db")));
    const records::Run r = runWith(stored);
    expectStoredExactly(store, r);
    std::ostringstream csv;
    store.exportCsv(csv, std::nullopt);
    const std::string text = csv.str();
    // The export rounds to ten significant digits, unlike the stored value: 1.0 / 3 appears as
    // 0.3333333333. The limit 3.0 loses its trailing zero, and v5, not measured, leaves an empty
    // field between its commas.
    EXPECT_NE(text.find("\"v0\",3.298,\"V\",3,3.65,\"pass\","), std::string::npos) << text;
    EXPECT_NE(text.find("\"v2\",0.3333333333,\"V\","), std::string::npos) << text;
    EXPECT_NE(text.find("\"v3\",-1.25e-08,\"V\","), std::string::npos) << text;
    EXPECT_NE(text.find("\"v5\",,\"V\","), std::string::npos) << text;
    // The comma also separates the columns, so a decimal comma would split one number into two
    // fields.
    EXPECT_EQ(text.find("3,298"), std::string::npos) << text;
}

TEST(MachineNumberWriters, PostgresParametersAreReadBackExactly)
{
    // The server has to outlive the store and the connection below, which both use its URL; being
    // declared first, it is destroyed last.
    recordstest::PgServer server;
    records::Store store(std::make_unique<records::PgDb>(server.url()));
    expectStoredExactly(store, runWith(stored));
    // What the server itself holds, as its own text.
    records::PgDb db(server.url());
    // The cast makes the server write the number itself, so the comparison does not depend on how
    // this program reads a double.
    records::Stmt& st = db.prepare("SELECT value::text FROM measurements WHERE name = 'v0'");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.colText(0), "3.298");
    st.reset();
    // In PostgreSQL NaN is a value of its own and not NULL, so a count of 1 proves that an
    // unmeasured value was stored as NULL.
    records::Stmt& none = db.prepare("SELECT count(*) FROM measurements WHERE name = 'v5' AND value IS NULL");
    ASSERT_TRUE(none.step());
    EXPECT_EQ(none.colInt(0), 1);
}

TEST(MachineNumberWriters, InfluxLinesWritePoints)
{
    telemetry::TickView view;
    view.timeMs = 1'700'000'000'123;
    telemetry::PackView pack;
    pack.serial = "P";
    pack.cells.push_back({1, 3300, 25.5, std::nullopt});
    view.packs.push_back(pack);
    const std::string lines = telemetry::influxLines("st", view);
    EXPECT_NE(lines.find("temperature_c=25.500"), std::string::npos) << lines;
    // In InfluxDB's line protocol a comma separates fields, so "25,5" would damage the whole line
    // and not just this number.
    EXPECT_EQ(lines.find("25,5"), std::string::npos) << lines;
}

plans::RunResult planRun()
{
    // Times are in microseconds: the run lasts 1'500'000, or 1.5 s, and its step 250'000, or 0.25
    // s. The JUnit check looks for these two durations, so change them together.
    plans::RunResult r;
    r.dutIds = {"PACK-1"};
    r.startUs = 1'800'000'000'000'000;
    r.endUs = r.startUs + 1'500'000;
    r.outcome = plans::Outcome::Pass;
    r.metadata.planName = "numbers";
    plans::StepResult s;
    s.name = "Cells";
    s.kind = plans::StepKind::Cells;
    s.verdict = plans::Verdict::Pass;
    s.startUs = r.startUs;
    s.endUs = r.startUs + 250'000;
    plans::Measurement m;
    m.name = "voltage 1";
    m.value = 3.298;
    m.unit = "V";
    m.limit = plans::Limit{3.0, 3.65, {}, {}};
    m.verdict = plans::Verdict::Pass;
    s.measurements.push_back(m);
    r.steps.push_back(s);
    return r;
}

TEST(MachineNumberWriters, ReportsWritePoints)
{
    const plans::RunResult r = planRun();
    // parse throws on malformed text, so a decimal comma after an object key would already fail
    // here.
    const auto json = nlohmann::json::parse(plans::jsonReport(r));
    EXPECT_EQ(json.dump().find("3,298"), std::string::npos);
    bool found = false;
    // A std::function, because the lambda has to call itself. It looks for 3.298 as a real JSON
    // number, which a quoted "3.298" would not satisfy, and also reports a decimal comma inside
    // any string.
    std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& j) {
        if (j.is_number_float() && j.get<double>() == 3.298)
            found = true;
        if (j.is_string() && j.get<std::string>().find("3,298") != std::string::npos)
            ADD_FAILURE() << j;
        if (j.is_structured())
            for (const auto& e : j)
                walk(e);
    };
    walk(json);
    EXPECT_TRUE(found) << json.dump();

    const std::string junit = plans::junitReport(r);
    EXPECT_NE(junit.find("time=\"1.5\""), std::string::npos) << junit;
    EXPECT_NE(junit.find("time=\"0.25\""), std::string::npos) << junit;
    // Any digit, comma, digit sequence fails, wherever it stands; the sample run must therefore
    // contain no such text itself.
    EXPECT_FALSE(std::regex_search(junit, std::regex("[0-9],[0-9]"))) << junit;
}

} // namespace
