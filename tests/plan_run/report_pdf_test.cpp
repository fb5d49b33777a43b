// The printed protocol as an outside reader sees it (poppler's pdftotext and
// pdfinfo): an end-of-line run of a 2x16 loop with a long record step fits a
// few pages, one row per balancer; every page carries plan, pack, run and
// "page N of M"; page 1 shows the verdict and the failing value with its
// limits.
#include "station/report_pdf.h"

#include "plans/report.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>

using namespace plans;

namespace {

constexpr int64_t t0 = 1'800'000'000'000'000;  // 2027-01-15 08:00:00 UTC

// Collects only what the command prints to standard output. The exit status is dropped, so a tool
// that is not installed gives an empty string, which the caller's checks must catch.
std::string run(const std::string& cmd)
{
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return out;
    std::array<char, 4096> buf{};
    size_t n = 0;
    // A short read is normal on a pipe, so exactly n bytes are appended each round and only a read
    // of zero ends the loop.
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    ::pclose(p);
    return out;
}

// The verdict comes from the limit itself, so a fixture value cannot disagree with its own limits:
// 3.912 against a maximum of 3.65 fails, 3.3 passes.
Measurement meas(std::string name, double value, std::string unit, Limit l, std::string battery, int balancer)
{
    Measurement m;
    m.name = std::move(name);
    m.value = value;
    m.unit = std::move(unit);
    m.limit = l;
    m.verdict = l.judge(value);
    m.battery = std::move(battery);
    m.balancer = balancer;
    m.timeUs = t0;
    return m;
}

// Two packs of 16, cells judged, a load's drops and 60 polls recorded.
RunResult endOfLine()
{
    RunResult r;
    r.dutIds = {"SIMA60D0001", "SIMA60D0002"};
    r.startUs = t0;
    r.endUs = t0 + 90'000'000;
    r.outcome = Outcome::Fail;
    r.metadata.planName = "End of line";
    r.metadata.planVersion = "3";
    const Limit v{2.8, 3.65, 3.0, 3.5};
    // The step verdicts are set by hand; nothing here derives them from the measurements added
    // below.
    StepResult cells{1, "Cells", StepKind::Cells, Verdict::Pass, t0, t0, {}, {}};
    StepResult load{2, "Load", StepKind::Load, Verdict::Pass, t0, t0, {}, {}};
    StepResult record{3, "Record", StepKind::Record, Verdict::Pass, t0, t0, {}, {}};
    for (int b = 0; b < 2; ++b) {
        BatterySeen seen{r.dutIds[static_cast<size_t>(b)], 0xA60D, {}, {}, {}};
        for (int i = 1; i <= 16; ++i) {
            // Ids run on across the packs: the second pack starts at 1 * 16 + 1 = 17 and ends at
            // 32.
            const int id = b * 16 + i;
            seen.balancers.push_back(id);
            const std::string& pack = seen.serial;
            cells.measurements.push_back(meas("voltage " + std::to_string(id), id == 7 ? 3.912 : 3.3, "V", v, pack, id));
            cells.measurements.push_back(meas("temperature " + std::to_string(id), 24.5, "degC", Limit{0.0, 50.0, {}, {}}, pack, id));
            load.measurements.push_back(meas("drop " + std::to_string(id), 40, "mV", Limit{10.0, {}, {}, {}}, pack, id));
            // 60 polls of two values for 32 balancers make 3840 measurements. The voltage climbs
            // from 3.301 to 3.36, the range the test looks for at its end.
            for (int poll = 1; poll <= 60; ++poll) {
                const std::string n = std::to_string(id) + " #" + std::to_string(poll);
                record.measurements.push_back(meas("voltage " + n, 3.3 + poll * 0.001, "V", {}, pack, id));
                record.measurements.push_back(meas("temperature " + n, 24.5, "degC", {}, pack, id));
            }
        }
        r.batteries.push_back(seen);
    }
    // Balancer 7's 3.912 V is over the limit, so the step has to fail with it. Both this and the
    // spread must come before the steps are copied into the result.
    cells.verdict = Verdict::Fail;
    // Balancer 0 marks a value of the whole pack, since real ids start at 1.
    cells.measurements.push_back(meas("spread 1", 12, "mV", Limit{{}, 100.0, {}, {}}, r.dutIds[0], 0));
    r.steps = {StepResult{0, "Discover", StepKind::Discover, Verdict::Pass, t0, t0, {}, {}}, cells, load, record};
    return r;
}

} // namespace

TEST(ReportPdf, AnEndOfLineRunFitsAFewPagesEachWithItsHeading)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("protocol.pdf").toStdString();
    ASSERT_EQ(testplan::writePdfReport(endOfLine(), path), "");

    const std::string info = run("pdfinfo '" + path + "'");
    int pages = 0;
    // The 6 skips "Pages:" and atoi passes over the padding after it. Without that line the count
    // stays 0.
    if (const size_t at = info.find("Pages:"); at != std::string::npos)
        pages = std::atoi(info.c_str() + at + 6);
    // Has to stop the test: with no pages the loop below would check nothing and pass.
    ASSERT_GE(pages, 1) << info;
    EXPECT_LE(pages, 4) << "one row per balancer, not one per measurement";

    for (int p = 1; p <= pages; ++p) {
        SCOPED_TRACE(p);
        // The same first and last page limits the text to one page, and the final dash sends it to
        // standard output.
        const std::string text = run("pdftotext -layout -f " + std::to_string(p) + " -l " + std::to_string(p) + " '" +
                                     path + "' -");
        EXPECT_NE(text.find("End of line 3"), std::string::npos) << text;
        EXPECT_NE(text.find("pack SIMA60D0001, SIMA60D0002"), std::string::npos) << text;
        EXPECT_NE(text.find("run 2027-01-15 08:00:00 UTC"), std::string::npos) << text;
        // The printed total is held against pdfinfo's count, not a fixed number.
        EXPECT_NE(text.find("page " + std::to_string(p) + " of " + std::to_string(pages)), std::string::npos) << text;
        if (p == 1) {
            EXPECT_NE(text.find("FAIL"), std::string::npos) << text;
            EXPECT_NE(text.find("3.912 V"), std::string::npos) << text;
            EXPECT_NE(text.find("2.8 <= x <= 3.65 (marginal outside 3 <= x <= 3.5)"), std::string::npos) << text;
            EXPECT_NE(text.find("A60D"), std::string::npos) << "product id in hex: " << text;
        }
    }
    // Each balancer's recorded values as one range in its row.
    const std::string all = run("pdftotext -layout '" + path + "' -");
    EXPECT_NE(all.find("3.301 V … 3.36 V"), std::string::npos) << all;
    // Searches the whole text, so no name in the fixture may contain these letters.
    EXPECT_EQ(all.find("nan"), std::string::npos);
}

int main(int argc, char** argv)
{
    // Must precede the application object, which picks its platform plugin when constructed;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
