// Reports of a run as outside tools read them: the JSON against its schema
// (Python's jsonschema), the JUnit XML through Python's xml.etree, the HTML's
// values; the files never overwrite one another and a report that cannot be
// written says so. Also the run as the pack record store gets it.
#include "bus/serial_text.h"
#include "plans/records_run.h"
#include "plans/report.h"
#include "records/record.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace plans;
namespace fs = std::filesystem;

namespace {

constexpr int64_t t0 = 1'800'000'000'000'000;  // 2027-01-15 08:00:00 UTC

// The verdict comes from the limit itself, so a sample can't claim a result its value doesn't
// support. Without `battery` and `balancer` the value counts as one of the whole loop.
Measurement meas(std::string name, double value, std::string unit, Limit l, std::string battery = {}, int balancer = 0)
{
    Measurement m;
    m.name = std::move(name);
    m.value = value;
    m.unit = std::move(unit);
    m.limit = l;
    m.verdict = l.judge(value);
    // One fixed time, two seconds into the run; a test that needs other times sets them
    // afterwards.
    m.timeUs = t0 + 2'000'000;
    m.battery = std::move(battery);
    m.balancer = balancer;
    return m;
}

// A failed run on a pack whose serial and plan name try to break out of
// their places in every format.
RunResult sampleRun()
{
    // The angle brackets and ampersand are live in HTML and XML, the quotes could end an attribute
    // or a string, and byte 0x01 is not allowed in XML 1.0 at all.
    const std::string nasty = "<b>&\"P1'\x01";
    RunResult r;
    r.dutIds = {nasty, "PACK2"};
    // Each pack has its serial, product id, balancer ids, then one firmware and one bootloader
    // word per balancer in the order of the ids. Balancer 2 has the erased word 0x00FFFFFF as its
    // bootloader, which the reports must show as no version.
    r.batteries = {{nasty, 0xC1, {1, 2}, {0x000104FF, 0x000103FF}, {0x000201FF, 0x00FFFFFF}}, {"PACK2", 0xC1, {3, 4}, {0x000104FF, 0x000104FF}, {0x000201FF, 0x000201FF}}};
    r.startUs = t0;
    // The odd 345 ms show whether the conversion to milliseconds keeps the fraction of a second.
    r.endUs = t0 + 12'345'000;
    r.outcome = Outcome::Fail;
    r.message = "stopped after the failed step \"Cells\"";
    r.metadata.planName = "Incoming <check> & more";
    r.metadata.planVersion = "1.0";
    r.metadata.planPath = "/plans/quick.toml";
    // The plan's hash is all 'a' and the firmware's all 'b', so a test can tell which of them a
    // report printed.
    r.metadata.planSha256 = std::string(64, 'a');
    r.metadata.firmwareSha256["/plans/fw.hex"] = std::string(64, 'b');
    // Balancer 1 went from v01.03 to v01.04; balancer 2 has no version after the update, which
    // must stay distinct from an unchanged one.
    r.updates.push_back({"/plans/fw.hex", std::string(64, 'b'), true, "", {{1, 0x000103FF, 0x000104FF}, {2, 0x000103FF, std::nullopt}}});
    r.metadata.toolVersion = "0.1.0";
    r.metadata.port = "/dev/ttyUSB0";
    r.metadata.station = "bench-1";

    StepResult discover;
    discover.index = 0;
    discover.name = "All balancers answer";
    discover.kind = StepKind::Discover;
    discover.verdict = Verdict::Pass;
    discover.startUs = t0;
    discover.endUs = t0 + 2'000'000;
    // Equal low and high limits ask for exactly 4.
    discover.measurements.push_back(meas("balancers", 4, "", Limit{4.0, 4.0, {}, {}}));

    StepResult cells;
    cells.index = 1;
    cells.name = "Cells";
    cells.kind = StepKind::Cells;
    cells.startUs = t0 + 2'000'000;
    cells.endUs = t0 + 3'000'000;
    // Against this limit the four voltages give one of each result: 3.3 passes, 3.55 is marginal
    // as it lies between 3.5 and 3.6, 3.912 fails, and the NaN of voltage 4 fails as a missing
    // value.
    const Limit v{3.0, 3.6, 3.1, 3.5};
    cells.measurements.push_back(meas("voltage 1", 3.3, "V", v, nasty, 1));
    cells.measurements.push_back(meas("voltage 2", 3.55, "V", v, nasty, 2));
    cells.measurements.push_back(meas("voltage 3", 3.912, "V", v, "PACK2", 3));
    cells.measurements.push_back(meas("voltage 4", std::nan(""), "V", v, "PACK2", 4));
    // The number is what gets judged, 0x0104FF against exactly 0x0105FF; `text` and `limitText`
    // are what people read in its place.
    Measurement fw = meas("firmware 3", 0x0104FF, "", Limit{0x0105FF, 0x0105FF, {}, {}}, "PACK2", 3);
    fw.text = "v01.04";
    fw.limitText = "= v01.05";
    cells.measurements.push_back(fw);
    cells.verdict = Verdict::Fail;
    cells.message = "cell values out of range";

    // A step that never ran: it has no times and no measurements, yet still has to appear in every
    // report.
    StepResult load;
    load.index = 2;
    load.name = "Load";
    load.kind = StepKind::Load;
    load.verdict = Verdict::Skipped;

    // The tests reach into the run by position, so the failing cells step must stay second and its
    // measurements in this order.
    r.steps = {discover, cells, load};
    return r;
}

// Binary mode returns the exact bytes, so a file can be compared with the string it was written
// from.
std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs a command and returns what it printed; `status` gets its exit status.
std::string run(const std::string& cmd, int& status)
{
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    // `status` is left as it was when the command can't be started, which is why callers set it to
    // -1 beforehand.
    if (!p)
        return out;
    std::array<char, 4096> buf{};
    size_t n = 0;
    // The output is read to its end before pclose, so the command is never cut off while it still
    // writes.
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    // pclose gives the wait status, not the bare exit code; the callers only compare it with 0, a
    // normal exit without error.
    status = ::pclose(p);
    return out;
}

// KVST_TEST_DATA must be set; its parent folder is taken as the root that holds both `tests` and
// `plans`.
fs::path source() { return fs::path(std::getenv("KVST_TEST_DATA")) / ".."; }

// Gives each test an empty folder of its own process. TearDown runs also when an ASSERT has left
// the test early, so nothing stays behind for the next one.
struct ReportDir : ::testing::Test {
    fs::path dir = fs::temp_directory_path() / ("kvst-reports-" + std::to_string(::getpid()));
    void SetUp() override
    {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::vector<std::string> names() const
    {
        std::vector<std::string> n;
        for (const auto& e : fs::directory_iterator(dir))
            n.push_back(e.path().filename().string());
        // A directory is listed in no particular order, so the names are sorted before they are
        // compared.
        std::sort(n.begin(), n.end());
        return n;
    }
};

} // namespace

TEST_F(ReportDir, JsonMatchesItsSchemaAndHoldsTheRun)
{
    const fs::path file = dir / "run.json";
    std::ofstream(file) << jsonReport(sampleRun());
    int status = -1;
    // Errors are joined to the normal output, so a schema violation or a Python traceback shows up
    // in the failure message.
    const std::string out = run("python3 " + (source() / "tests/plans/check_report.py").string() + " json " +
                                    (source() / "plans/report.schema.json").string() + " " + file.string() + " 2>&1",
                                status);
    EXPECT_EQ(status, 0) << out;

    const auto doc = nlohmann::json::parse(slurp(file));
    // The control byte arrives as the four visible characters \x01: the report spells it out
    // itself instead of leaving it to JSON's own escapes.
    EXPECT_EQ(doc["dut_id"], "<b>&\"P1'\\x01");
    EXPECT_EQ(doc["start_time_millis"], 1'800'000'000'000);
    EXPECT_EQ(doc["end_time_millis"], 1'800'000'012'345);
    EXPECT_EQ(doc["outcome"], "FAIL");
    EXPECT_EQ(doc["metadata"]["test_name"], "Incoming <check> & more");
    EXPECT_EQ(doc["metadata"]["firmware_sha256"]["/plans/fw.hex"], std::string(64, 'b'));
    // Every balancer's versions, and every update with what it changed.
    EXPECT_EQ(doc["metadata"]["batteries"][0]["firmware"], nlohmann::json::parse(R"(["v01.04", "v01.03"])"));
    // The erased bootloader word becomes null, not a version such as "vFF.FF".
    EXPECT_EQ(doc["metadata"]["batteries"][0]["bootloader"], nlohmann::json::parse(R"(["v02.01", null])"));
    const auto& u = doc["metadata"]["firmware_updates"][0];
    EXPECT_EQ(u["sha256"], std::string(64, 'b'));
    EXPECT_EQ(u["balancers"][0], nlohmann::json::parse(R"({"id": 1, "before": "v01.03", "after": "v01.04"})"));
    EXPECT_TRUE(u["balancers"][1]["after"].is_null());
    const auto& m = doc["phases"][1]["measurements"];
    EXPECT_EQ(m["voltage 3"]["outcome"], "FAIL");
    EXPECT_EQ(m["voltage 3"]["measured_value"], 3.912);
    EXPECT_EQ(m["voltage 3"]["limits"]["max"], 3.6);
    EXPECT_EQ(m["voltage 2"]["outcome"], "MARGINAL_PASS");
    // JSON has no NaN, so a missing value is written as null while its outcome stays a failure.
    EXPECT_TRUE(m["voltage 4"]["measured_value"].is_null());
    EXPECT_EQ(m["firmware 3"]["measured_text"], "v01.04");
    EXPECT_EQ(doc["phases"][2]["outcome"], "SKIP");

    // The schema is no rubber stamp: a report missing its outcome fails it.
    auto broken = doc;
    // The same file is written again without one required key, and the same check must now refuse
    // it.
    broken.erase("outcome");
    std::ofstream(file) << broken.dump();
    run("python3 " + (source() / "tests/plans/check_report.py").string() + " json " +
            (source() / "plans/report.schema.json").string() + " " + file.string() + " 2>&1",
        status);
    EXPECT_NE(status, 0);
}

TEST_F(ReportDir, JUnitReadByXmlEtreeNamesTheFailure)
{
    const fs::path file = dir / "run.junit.xml";
    std::ofstream(file) << junitReport(sampleRun());
    int status = -1;
    const std::string out =
        run("python3 " + (source() / "tests/plans/check_report.py").string() + " junit " + file.string() + " 2>&1", status);
    ASSERT_EQ(status, 0) << out;
    // Three steps give three cases, one failed and one skipped. The failure names voltage 3, the
    // first failed value of the step: voltage 2 before it is only marginal, and voltage 4 and the
    // firmware fail after it.
    EXPECT_EQ(out, "suite Incoming <check> & more 3 1 0 1\n"
                   "case|All balancers answer|pass|\n"
                   "case|Cells|failure|voltage 3: 3.912 V, limits 3 <= x <= 3.6 (marginal outside 3.1 <= x <= 3.5), battery PACK2, balancer 3\n"
                   "case|Load|skipped|\n");
}

TEST(PlanReport, HtmlShowsValuesAgainstLimitsFailuresFirst)
{
    const std::string h = htmlReport(sampleRun());
    // The raw serial and plan name must be absent and their escaped forms present; either check
    // alone would miss a value that is dropped or one that is printed twice.
    EXPECT_EQ(h.find("<b>&"), std::string::npos) << "wire text must not become markup";
    EXPECT_EQ(h.find("<check>"), std::string::npos);
    EXPECT_NE(h.find("&lt;b&gt;&amp;&quot;P1&#39;\\x01"), std::string::npos);
    EXPECT_NE(h.find("Incoming &lt;check&gt; &amp; more"), std::string::npos);
    // Balancer serials are the pack's serial and the loop id.
    EXPECT_NE(h.find("PACK2#003, PACK2#004"), std::string::npos);

    const size_t fail = h.find("<td>voltage 3</td><td class=\"serial\">PACK2</td><td>3</td><td>3.912 V</td><td>3 &lt;= x &lt;= 3.6");
    const size_t missing = h.find("<td>voltage 4</td><td class=\"serial\">PACK2</td><td>4</td><td>no value</td>");
    const size_t version = h.find("<td>firmware 3</td><td class=\"serial\">PACK2</td><td>3</td><td>v01.04</td><td>= v01.05</td>");
    const size_t marginal = h.find("<td>voltage 2</td>");
    const size_t pass = h.find("<td>voltage 1</td>");
    ASSERT_NE(fail, std::string::npos);
    ASSERT_NE(missing, std::string::npos);
    ASSERT_NE(version, std::string::npos);
    // npos is the largest size_t, so a missing row for voltage 1 would satisfy the last order
    // check below. A missing marginal row needs no such check, as npos is not less than `pass`.
    ASSERT_NE(pass, std::string::npos);
    // The largest of the three positions is compared, so every failed row has to come before the
    // marginal one.
    EXPECT_LT(std::max({fail, missing, version}), marginal);
    EXPECT_LT(marginal, pass);
    EXPECT_NE(h.find(std::string(64, 'a')), std::string::npos);
    EXPECT_NE(h.find(std::string(64, 'b')), std::string::npos);
    EXPECT_NE(h.find("2027-01-15 08:00:00"), std::string::npos);
    EXPECT_NE(h.find("Signature:"), std::string::npos);
    EXPECT_NE(h.find("id=\"outcome\">fail<"), std::string::npos);
    EXPECT_NE(h.find("<td class=\"serial\">PACK2</td><td>00C1</td>"), std::string::npos) << "product id in hex";
}

TEST(PlanReport, PeopleReadValuesAsTheListsWriteThem)
{
    // Nothing sets `text` here, so the value itself must be shown in hex, A60D rather than 42509.
    // The equal bounds shrink to "= 1234".
    Measurement product = meas("product id 1", 0xA60D, "", Limit{0x1234, 0x1234, {}, {}}, "PACK2");
    Measurement version = meas("firmware 7", 0x0103FF, "", Limit{0x0104FF, {}, {}, {}}, "PACK2", 7);
    version.text = "v01.03";
    version.limitText = ">= v01.04";
    // A serial that would clear a terminal and print a verdict of its own.
    const Measurement hostile = meas("voltage 2", std::nan(""), "V", Limit{3.0, 3.6, 3.1, 3.5}, "\x1b[2J\rVerdict: pass", 2);
    // The cases point at the measurements above, which must outlive the loop.
    struct Case {
        const Measurement* m;
        const char* line;
    };
    const Case cases[] = {
        {&product, "product id 1 [PACK2] = A60D, limit = 1234"},
        {&version, "firmware 7 [PACK2] = v01.03, limit >= v01.04"},
        {&hostile, "voltage 2 [\\x1B[2J\\x0DVerdict: pass] = no value, limit 3 <= x <= 3.6 (marginal outside 3.1 <= x <= 3.5)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failureText(*c.m, bus::terminalSerial), c.line);
}

TEST_F(ReportDir, FilesAreNamedByPackAndTimeAndNeverOverwritten)
{
    const RunResult r = sampleRun();
    // Only the first serial names the files. Each character other than a letter or digit here
    // turns into one underscore, so the nine characters become "_b___P1__", followed by the
    // separator and the start time in UTC.
    EXPECT_EQ(reportBaseName(r), "_b___P1___20270115-080000");
    RunResult none = r;
    none.dutIds.clear();
    EXPECT_EQ(reportBaseName(none), "unknown_20270115-080000");
    RunResult traversal = r;
    traversal.dutIds = {"../../etc"};
    // The dots and slashes are replaced too, six underscores in all, so a serial can't lead out of
    // the report folder.
    EXPECT_EQ(reportBaseName(traversal), "______etc_20270115-080000");

    const auto first = writeReports(r, (dir / "Reports").string());
    ASSERT_TRUE(std::holds_alternative<ReportFiles>(first)) << std::get<ReportError>(first).text();
    // The same run gives the same base name, so the second set must step aside with "-2" and leave
    // the first as it was.
    const auto second = writeReports(r, (dir / "Reports").string());
    ASSERT_TRUE(std::holds_alternative<ReportFiles>(second));
    const ReportFiles& a = std::get<ReportFiles>(first);
    const ReportFiles& b = std::get<ReportFiles>(second);
    EXPECT_EQ(a.json, (dir / "Reports" / "_b___P1___20270115-080000.json").string());
    EXPECT_EQ(b.html, (dir / "Reports" / "_b___P1___20270115-080000-2.html").string());
    EXPECT_EQ(slurp(a.junit), junitReport(r));
    EXPECT_EQ(slurp(b.html), htmlReport(r));
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "Reports"))
        ++files;
    // Two calls with three files each: JSON, JUnit and HTML.
    EXPECT_EQ(files, 6u) << "no temporary file is left beside the reports";

    // An empty result would mean success; here the text says why nothing was written, and the next
    // check shows the old content still stands.
    EXPECT_EQ(writeNewFile(a.json, "x"), "the file exists already");
    EXPECT_EQ(slurp(a.json), jsonReport(r));
}

TEST_F(ReportDir, AReportThatCannotBeWrittenIsAnErrorAndLeavesNothing)
{
    // The folder cannot be made: a file stands in its way.
    std::ofstream(dir / "file") << "x";
    const auto blocked = writeReports(sampleRun(), (dir / "file" / "Reports").string());
    ASSERT_TRUE(std::holds_alternative<ReportError>(blocked));
    EXPECT_EQ(std::get<ReportError>(blocked).path, (dir / "file" / "Reports").string());

    // The second of three files fails: the first is taken back.
    const std::string base = reportBaseName(sampleRun());
    // A folder stands where the temporary file for the JUnit report would go. Unlike taking away
    // write permission, this also stops a test running as root.
    fs::create_directories(dir / (base + ".junit.xml.part-" + std::to_string(::getpid())));
    const auto failed = writeReports(sampleRun(), dir.string());
    ASSERT_TRUE(std::holds_alternative<ReportError>(failed));
    const ReportError& e = std::get<ReportError>(failed);
    // The error names the report the user asked for, not the temporary file that could not be
    // opened.
    EXPECT_EQ(e.path, (dir / (base + ".junit.xml")).string());
    EXPECT_FALSE(e.message.empty());
    // Only the two obstacles remain: the JSON file already written is gone and the HTML was not
    // left either. The underscore that begins the base name sorts before "file".
    EXPECT_EQ(names(), (std::vector<std::string>{base + ".junit.xml.part-" + std::to_string(::getpid()), "file"}));
}

TEST(PlanReport, RunForThePackRecordStore)
{
    RunResult in = sampleRun();
    // Only the second pack gets a capacity, so both forms of the model are covered.
    in.batteries[1].capacityAh = 50;
    // The third cells value gets a time of its own and the fourth a 0, which stands for no time.
    // In the stored run they move to places 3 and 4, behind the one value of the discover step.
    in.steps[1].measurements[2].timeUs = t0 + 2'500'000;
    in.steps[1].measurements[3].timeUs = 0;
    const records::Run run = toRecordsRun(in, {"Reports/a.json"});
    EXPECT_EQ(run.uid.size(), 32u);
    EXPECT_EQ(run.plan, "Incoming <check> & more");
    EXPECT_EQ(run.planHash, std::string(64, 'a'));
    EXPECT_EQ(run.verdict, "fail");
    EXPECT_EQ(run.started, t0);
    EXPECT_EQ(run.finished, t0 + 12'345'000);
    // The store gets the serial as the pack sent it, control byte included; only the reports spell
    // it out.
    EXPECT_EQ(run.packSerial, "<b>&\"P1'\x01");
    EXPECT_EQ(run.station, "bench-1");
    // Stored absolute: a relative path means nothing to whoever reads the record later.
    EXPECT_EQ(run.reportFiles,
              std::vector<std::string>{(std::filesystem::current_path() / "Reports" / "a.json").string()});
    // One value from the discover step, five from the cells step and none from the skipped load.
    ASSERT_EQ(run.measurements.size(), 6u);
    const records::Measurement& m = run.measurements[3];
    // The step's name goes in front, so values of the same name from different steps stay apart.
    EXPECT_EQ(m.name, "Cells: voltage 3");
    EXPECT_EQ(m.value, 3.912);
    EXPECT_EQ(m.low, 3.0);
    EXPECT_EQ(m.high, 3.6);
    EXPECT_EQ(m.verdict, "fail");
    EXPECT_EQ(m.battery, "PACK2");
    EXPECT_EQ(m.balancer, records::balancerSerial("PACK2", 3));
    EXPECT_EQ(run.measurements[0].balancer, "") << "a loop-wide value belongs to no balancer";
    // NaN is not equal to itself, so EXPECT_EQ could not check this.
    EXPECT_TRUE(std::isnan(run.measurements[4].value)) << "no value stays no value beside its verdict, never 0";
    EXPECT_EQ(run.measurements[4].verdict, "fail");
    // Each value's own time; none where the run gave none.
    EXPECT_EQ(run.measurements[3].time, t0 + 2'500'000);
    EXPECT_EQ(run.measurements[0].time, t0 + 2'000'000);
    EXPECT_FALSE(run.measurements[4].time);
    // Every pack on the loop with its product and, where the loop said, its model.
    ASSERT_EQ(run.packs.size(), 2u);
    EXPECT_EQ(run.packs[0].serial, "<b>&\"P1'\x01");
    EXPECT_EQ(run.packs[0].productId, 0xC1);
    EXPECT_EQ(run.packs[0].model, "");
    EXPECT_EQ(run.packs[1].serial, "PACK2");
    EXPECT_EQ(run.packs[1].model, "50 Ah");
}
