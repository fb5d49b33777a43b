// A step that records for hours keeps only a window of its values in memory;
// the rest wait on disk and still reach every report and the record store,
// in the order they came.
#include "fake_loop.h"

#include "plans/measurement_log.h"
#include "plans/records_run.h"
#include "plans/report.h"
#include "records/codec.h"
#include "records/store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace plans;
namespace fs = std::filesystem;

namespace {

constexpr int64_t second = 1'000'000;
constexpr int64_t wallStart = 1'800'000'000'000'000;  // 2027-01-15

// A record step over 2 packs of 4 cells, then a cells step whose few values
// come after the recorded ones.
constexpr const char* planText = "name = \"long\"\nversion = \"1\"\n"
                                 "[[step]]\nkind = \"record\"\npolls = 120\nvalues = [\"voltage\", \"temperature\"]\n"
                                 "[[step]]\nkind = \"cells\"\nvoltage = { min = 3.0, max = 3.6 }\n";
constexpr size_t recorded = 120 * 8 * 2;

Plan longPlan()
{
    const PlanOrError p = parsePlan(planText, "");
    if (const auto* e = std::get_if<PlanError>(&p))
        ADD_FAILURE() << e->text();
    return std::get<Plan>(p);
}

struct Recording {
    plantest::Control control;
    plantest::Listener listener;
    Runner runner;
    size_t mostHeld = 0;  // of the record step, after any poll

    explicit Recording(size_t held) : runner(longPlan(), control, listener, info(held)) {}

    static RunInfo info(size_t held)
    {
        RunInfo i{"0.1.0", "simulated", "bench", "", wallStart};
        i.heldMeasurements = held;
        return i;
    }

    // Polls until the run ends or `stopAfter` polls went by; the voltages
    // wander, so each poll's values differ.
    void drive(int stopAfter = 1000)
    {
        LoopView v = plantest::healthyView(2, 4);
        int64_t now = 0;
        runner.start(now);
        for (int i = 0; i < stopAfter && !runner.done(); ++i) {
            for (size_t b = 0; b < v.balancers.size(); ++b)
                v.balancers[b].voltage = 3.3 + 0.001 * static_cast<double>((i * 7 + static_cast<int>(b)) % 50);
            plantest::advance(v);
            runner.onPoll(v, now += second);
            mostHeld = std::max(mostHeld, runner.result().steps.front().measurements.size());
        }
    }
};

std::vector<std::string> namesOf(const StepResult& s)
{
    std::vector<std::string> names;
    forEachMeasurement(s, [&](const Measurement& m) {
        names.push_back(m.name + "=" + std::to_string(m.value));
        return true;
    });
    return names;
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct TempDir {
    fs::path path = fs::temp_directory_path() / ("kvst-long-" + std::to_string(::getpid()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

} // namespace

// The same run with a small window and with everything held: the reports
// and the store read alike, and the window was never exceeded.
TEST(LongRecord, AWindowOfValuesIsHeldAndEveryValueIsWritten)
{
    Recording windowed(100), held(100000);
    windowed.drive();
    held.drive();
    ASSERT_TRUE(windowed.runner.done());
    const RunResult& a = windowed.runner.result();
    const RunResult& b = held.runner.result();
    ASSERT_EQ(a.outcome, Outcome::Pass) << a.message;

    EXPECT_LE(windowed.mostHeld, 100u);
    ASSERT_TRUE(a.steps[0].spilled);
    EXPECT_FALSE(b.steps[0].spilled);
    EXPECT_EQ(measurementCount(a.steps[0]), recorded);
    EXPECT_EQ(namesOf(a.steps[0]), namesOf(b.steps[0]));
    EXPECT_EQ(windowed.listener.measurements.size(), held.listener.measurements.size()) << "every value is told as it comes";

    EXPECT_EQ(junitReport(a), junitReport(b));
    EXPECT_EQ(htmlReport(a), htmlReport(b));
    EXPECT_EQ(htmlReport(a, HtmlForm::Print), htmlReport(b, HtmlForm::Print));
    // The held values are written by name, the ones read back in the order
    // they came: the text differs, the document does not.
    const nlohmann::json ja = nlohmann::json::parse(jsonReport(a));
    EXPECT_EQ(ja, nlohmann::json::parse(jsonReport(b)));
    EXPECT_EQ(ja["phases"][0]["measurements"].size(), recorded);

    TempDir dir;
    const ReportsOrError files = writeReports(a, dir.path.string());
    ASSERT_TRUE(std::holds_alternative<ReportFiles>(files)) << std::get<ReportError>(files).text();
    EXPECT_EQ(slurp(std::get<ReportFiles>(files).json), jsonReport(a));
    EXPECT_EQ(slurp(std::get<ReportFiles>(files).html), htmlReport(a));

    // The store: the values in run order, the recorded ones read from disk
    // as the rows are inserted, and the outbox's copy of the run whole.
    const records::Run ra = toRecordsRun(a), rb = toRecordsRun(b);
    EXPECT_LE(ra.measurements.size(), 100u);
    const auto flat = [](const records::Run& r) {
        std::vector<std::string> all;
        records::forEachMeasurement(r, [&](const records::Measurement& m) {
            all.push_back(m.name + "=" + std::to_string(m.value) + " " + m.balancer);
            return true;
        });
        return all;
    };
    ASSERT_EQ(flat(ra).size(), recorded + 8);
    EXPECT_EQ(flat(ra), flat(rb));
    const auto store = records::openSqliteStore((dir.path / "records.sqlite").string());
    ASSERT_EQ(store->write({ra}), 1);
    const std::optional<records::Run> back = store->run(ra.uid);
    ASSERT_TRUE(back);
    EXPECT_EQ(flat(*back), flat(rb));
    const auto outbox = records::decode(records::encode(ra));
    ASSERT_TRUE(outbox);
    EXPECT_EQ(flat(std::get<records::Run>(*outbox)), flat(rb));
}

TEST(LongRecord, AnAbortedOrLostRunKeepsWhatWasRecorded)
{
    for (const bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "port lost" : "aborted");
        Recording run(50);
        run.drive(60);
        if (lost)
            run.runner.portLost(61 * second);
        else
            run.runner.abort(61 * second);
        ASSERT_TRUE(run.runner.done());
        const RunResult& r = run.runner.result();
        EXPECT_EQ(measurementCount(r.steps[0]), 60u * 16);
        const nlohmann::json doc = nlohmann::json::parse(jsonReport(r));
        EXPECT_EQ(doc["phases"][0]["measurements"].size(), 60u * 16);
        EXPECT_TRUE(doc["phases"][0]["measurements"].contains("temperature 8 #60"));
        size_t stored = 0;
        records::forEachMeasurement(toRecordsRun(r), [&](const records::Measurement&) { return ++stored > 0; });
        EXPECT_EQ(stored, 60u * 16);
    }
}

TEST(MeasurementLog, ReadsBackEveryFieldInOrderWhileItGrows)
{
    std::string error;
    const auto log = MeasurementLog::create({}, error);
    ASSERT_TRUE(log) << error;

    Measurement odd;
    odd.name = std::string("volt\0age \xff", 11);
    odd.value = std::nan("");
    odd.unit = "V";
    odd.limit = Limit{3.0, std::nullopt, std::nullopt, 3.5};
    odd.verdict = Verdict::Fail;
    odd.timeUs = -5;
    odd.battery = std::string("P\0K", 3);
    odd.balancer = 255;
    odd.text = "v01.04";
    odd.limitText = "= v01.05";
    std::vector<Measurement> in{odd};
    // Enough to pass the write buffer several times over.
    for (int i = 0; i < 5000; ++i) {
        Measurement m;
        m.name = "voltage " + std::to_string(i);
        m.value = i * 0.5;
        m.timeUs = i;
        in.push_back(m);
    }
    size_t appended = 0;
    const auto readBack = [&] {
        std::vector<Measurement> out;
        EXPECT_TRUE(log->forEach([&](const Measurement& m) {
            out.push_back(m);
            return true;
        }));
        return out;
    };
    for (const size_t upTo : {size_t{1}, size_t{3}, in.size()}) {
        for (; appended < upTo; ++appended)
            ASSERT_TRUE(log->append(in[appended]));
        const std::vector<Measurement> out = readBack();
        ASSERT_EQ(out.size(), upTo);
        EXPECT_EQ(log->size(), upTo);
        for (size_t i = 0; i < upTo; ++i) {
            const Measurement &x = in[i], &y = out[i];
            EXPECT_EQ(std::tie(x.name, x.unit, x.limit, x.verdict, x.timeUs, x.battery, x.balancer, x.text, x.limitText),
                      std::tie(y.name, y.unit, y.limit, y.verdict, y.timeUs, y.battery, y.balancer, y.text, y.limitText));
            EXPECT_TRUE(x.value == y.value || (std::isnan(x.value) && std::isnan(y.value))) << i;
        }
    }
    size_t visited = 0;
    EXPECT_TRUE(log->forEach([&](const Measurement&) { return ++visited < 7; }));
    EXPECT_EQ(visited, 7u) << "a visit that says stop is the last";
}
