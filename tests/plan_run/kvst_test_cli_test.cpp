// kvst-test as a user runs it: check, a run on the simulated loop and one
// over kvst-sim on a pseudo-terminal, with exit codes, step lines and the
// report files; prompts with and without --yes; Ctrl-C; a report folder
// that cannot be written.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "records/store.h"

#include <gtest/gtest.h>

#include "../support/qt_wait.h"
#include "../service/hex_files.h"

#include <csignal>

namespace {

// The tests write small TOML plans into a temporary folder, start the built kvst-test on them
// through runTool() and judge it by its exit code, its two output streams and the report files it
// leaves. Across the cases, 0 is a pass, 1 a run that failed or was aborted, and 2 a run that
// could not be started. This two-step plan is the base: other tests append a step to it, so its
// line and step counts enter into their expected texts. Each test has its own folder, but runs
// within one test may share a report folder, where the file counts add up.
const char* const smallPlan = R"(name = "Small"
version = "2"

[[step]]
kind = "discover"
name = "Balancers answer"
batteries = 1
cells = 8

[[step]]
kind = "cells"
name = "Cells in range"
voltage = { min = 2.8, max = 3.65 }
)";

struct Ran {
    int code = -1;
    QString out, err;
};

// Starts the tool, lets the optional callback act while it runs, then waits and collects what is
// left of its output. Whatever the callback reads is taken from the stream and is missing from the
// result. A tool that does not start, or that crashes, gives code -1.
Ran runTool(const QStringList& args, int timeoutMs = 60000, const std::function<void(QProcess&)>& during = {})
{
    QProcess p;
    p.start(KVST_TEST_PATH, args);
    if (!p.waitForStarted(5000))
        return {};
    // The tool sees the end of its input at once. The prompt test without --yes depends on this to
    // be aborted and not left waiting for an answer.
    p.closeWriteChannel();
    if (during)
        during(p);
    p.waitForFinished(timeoutMs);
    Ran r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out += QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// The file is flushed and closed when f goes out of scope, so the tool can read it as soon as this
// returns. An existing file of that name is replaced.
QString write(const QTemporaryDir& dir, const QString& name, const QString& text)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text.toUtf8());
    return path;
}

// Folders are left out and the names are sorted, so counts mean files and index 0 is the first by
// name. A missing folder gives an empty list.
QStringList reports(const QString& dir) { return QDir(dir).entryList(QDir::Files, QDir::Name); }

} // namespace

TEST(KvstTestCli, CheckReadsThePlanOnly)
{
    QTemporaryDir dir;
    const QString good = write(dir, "good.toml", smallPlan);
    const QString bad = write(dir, "bad.toml", QString(smallPlan) + "\n[[step]]\nkind = \"settle\"\npolls = 3\ncolour = 2\n");
    // An image of v01.03 for a step that wants v01.04 would downgrade a pack.
    testsupport::TempDir work;
    auto bin = testsupport::firmwareBytes(2 * 2048, 9);
    const uint8_t v0103[4] = {0xFF, 0x03, 0x01, 0x00};
    // The bytes at 1029 to 1032 must be replaced before srecHex turns the image into text; the run
    // case below expects the tool to read v01.03 from them.
    std::copy(v0103, v0103 + 4, bin.begin() + 1029);
    write(dir, "old.hex", QString::fromStdString(testsupport::srecHex(work, bin)));
    // The update line is the sixth, and its value's opening quote is in column 10, hence 6:10
    // below. old.hex is named without a folder and runTool sets no working directory, so the image
    // has to lie beside the plan.
    const QString downgrade = write(dir, "downgrade.toml", "name = \"d\"\nversion = \"1\"\n[[step]]\nkind = \"firmware\"\n"
                                                          "firmware = \"1.04\"\nupdate = \"old.hex\"\n");
    struct Case {
        QStringList args;
        int code;
        QString text;  // in stdout (code 0) or stderr
    };
    const Case cases[] = {
        {{"check", good}, 0, "Small 2, 2 steps"},
        {{"check", bad}, 2, "bad.toml:18:"},
        {{"check", dir.filePath("missing.toml")}, 2, "missing.toml"},
        {{"check", downgrade}, 2, "downgrade.toml:6:10: the firmware file"},
        {{"run", downgrade, "--simulated"}, 2, "holds v01.03, which does not pass 'firmware' = v01.04"},
        {{"run", good}, 2, "give either --port DEVICE or --simulated"},
        {{"run", good, "--port", "/dev/x", "--faults", "crc"}, 2, "belong to --simulated"},
        {{"frobnicate"}, 2, "unknown command"},
    };
    for (const Case& c : cases) {
        const Ran r = runTool(c.args);
        SCOPED_TRACE(c.args.join(' ').toStdString());
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        // Only the stream that belongs to the expected code is searched, so an error text printed
        // on standard output would not pass.
        EXPECT_TRUE((c.code == 0 ? r.out : r.err).contains(c.text)) << r.out.toStdString() << r.err.toStdString();
    }
}

TEST(KvstTestCli, SimulatedRunsPassAndFailWithTheirReports)
{
    QTemporaryDir dir;
    const QString plan = write(dir, "plan.toml", smallPlan);
    const QString reportDir = dir.filePath("Reports");

    Ran r = runTool({"run", plan, "--simulated", "--batteries", "1x8", "--report-dir", reportDir, "--pdf"});
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    // The brackets are escaped to match literally, and " +" accepts any padding between the step's
    // name and its result.
    EXPECT_TRUE(r.out.contains(QRegularExpression(R"(\[1/2\] Balancers answer +pass)"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QRegularExpression(R"(\[2/2\] Cells in range +pass)"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Verdict: pass"));
    QStringList files = reports(reportDir);
    // Three formats are written without being asked for and --pdf adds the fourth. Stopping here
    // on a wrong count also protects the indexing below.
    ASSERT_EQ(files.size(), 4) << files.join(' ').toStdString();
    for (const char* ext : {".json", ".junit.xml", ".html", ".pdf"})
        EXPECT_EQ(files.filter(ext).size(), 1) << ext;
    EXPECT_TRUE(files[0].startsWith("SIMA")) << "named by the first battery's serial";
    QFile pdf(QDir(reportDir).filePath(files.filter(".pdf")[0]));
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.read(5) == "%PDF-");

    // A cell out of range fails the run, and its line names the cell.
    r = runTool({"run", plan, "--simulated", "--batteries", "1x8", "--faults", "cell=3:4300", "--report-dir", reportDir});
    EXPECT_EQ(r.code, 1) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QRegularExpression(R"(\[2/2\] Cells in range +fail)"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("voltage 3")) << r.out.toStdString();
    // This run has no --pdf, so it adds three files to the four already there.
    EXPECT_EQ(reports(reportDir).size(), 4 + 3) << "a second run never overwrites the first";

    // With a store, the run goes on record under its pack.
    const QString store = dir.filePath("records.sqlite");
    r = runTool({"run", plan, "--simulated", "--batteries", "1x8", "--report-dir", reportDir, "--records", store});
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    {
        auto st = records::openSqliteStore(store.toStdString());
        int runs = 0;
        // Each matching event adds one, so the check below catches a run recorded twice as well as
        // one not recorded.
        for (const records::Event& e : st->history("SIMA6070001"))
            runs += e.kind == records::Event::Kind::run && e.text == "Small";
        EXPECT_EQ(runs, 1) << r.out.toStdString();
        // Seen by kvst-test alone: the pack still has its product and model,
        // and each value the time it was taken.
        const auto pack = st->pack("SIMA6070001");
        ASSERT_TRUE(pack);
        EXPECT_GE(pack->productId, 0);
        EXPECT_TRUE(pack->model.ends_with(" Ah")) << pack->model;
        // Only run events are looked up by runUid; others give an empty optional and are passed
        // over.
        for (const records::Event& e : st->history("SIMA6070001"))
            if (const auto run = e.kind == records::Event::Kind::run ? st->run(e.runUid) : std::nullopt)
                for (const auto& m : run->measurements) {
                    // The time is optional, so it must be known to be present before the two
                    // bounds dereference it.
                    ASSERT_TRUE(m.time) << m.name;
                    EXPECT_GE(*m.time, e.time) << m.name;
                    EXPECT_LE(*m.time, e.finished) << m.name;
                }
    }

    // A report folder that cannot be written is found before the run starts.
    const QString notADir = write(dir, "file-not-folder", "x");
    // A plain file already has this name, so no folder can be made there.
    r = runTool({"run", plan, "--simulated", "--batteries", "1x8", "--report-dir", notADir});
    EXPECT_EQ(r.code, 2) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains("reports cannot be written: " + notADir)) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains("steps")) << "no run started: " << r.out.toStdString();
}

TEST(KvstTestCli, FailureLinesReadAsTheListsWriteValues)
{
    QTemporaryDir dir;
    // Each step is set up to fail: the product id cannot match, the firmware wanted is newer than
    // the one oldfw gives battery 7, and the voltage range excludes cell 3.
    const QString plan = write(dir, "lines.toml", R"(name = "Lines"
version = "1"

[[step]]
kind = "discover"
batteries = 1
cells = 8
product_id = 0x1234
polls = 3

[[step]]
kind = "firmware"
firmware = "v01.04"

[[step]]
kind = "cells"
voltage = { min = 2.8, max = 3.65, marginal_min = 3.0, marginal_max = 3.5 }
)");
    const Ran r = runTool({"run", plan, "--simulated", "--batteries", "1x8", "--faults", "oldfw=7,cell=3:4300,silent=5",
                           "--report-dir", dir.filePath("R")});
    EXPECT_EQ(r.code, 1) << r.out.toStdString() << r.err.toStdString();
    // Limits are printed without trailing zeros, so marginal_min = 3.0 reads as 3, and the product
    // id is in hex without 0x. The third text starts at the unit because the measured digits
    // before it are not fixed.
    for (const char* line : {
             "fail: product id 1 [SIMA6070001] = A607, limit = 1234",
             "fail: firmware 7 [SIMA6070001] = v01.00, limit = v01.04",
             " V, limit 2.8 <= x <= 3.65 (marginal outside 3 <= x <= 3.5)",
             "fail: voltage 5 [SIMA6070001] = no value, limit 2.8 <= x <= 3.65 (marginal outside 3 <= x <= 3.5)",
         })
        EXPECT_TRUE(r.out.contains(line)) << line << "\n" << r.out.toStdString();
    // Only the leading digit is checked, as the decimals may vary.
    EXPECT_TRUE(r.out.contains("fail: voltage 3 [SIMA6070001] = 4.")) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains("nan")) << r.out.toStdString();
}

TEST(KvstTestCli, PromptsAndCtrlC)
{
    QTemporaryDir dir;
    const QString prompted =
        write(dir, "prompt.toml", QString(smallPlan) + "\n[[step]]\nkind = \"prompt\"\ntext = \"Connect the load\"\n");
    // --yes answers Continue; without it, the end of input aborts.
    Ran r = runTool({"run", prompted, "--simulated", "--batteries", "1x8", "--yes", "--report-dir", dir.filePath("R")});
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Connect the load")) << r.out.toStdString();
    r = runTool({"run", prompted, "--simulated", "--batteries", "1x8", "--report-dir", dir.filePath("R")});
    EXPECT_EQ(r.code, 1) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Verdict: aborted")) << r.out.toStdString();

    // Ctrl-C in the middle of a long step ends the run through its end steps
    // and still leaves its reports.
    const QString longPlan = write(dir, "long.toml", QString(smallPlan) + "\n[[step]]\nkind = \"load\"\nseconds = 60\n");
    r = runTool({"run", longPlan, "--simulated", "--batteries", "1x8", "--report-dir", dir.filePath("C")}, 30000,
                [](QProcess& p) {
                    QString seen;
                    // A read may end in the middle of a line, so the pieces are joined before
                    // looking for the marker.
                    testsupport::waitFor([&] {
                        seen += QString::fromUtf8(p.readAllStandardOutput());
                        return seen.contains("[2/3]");
                    }, 20000);
                    // Step 2's line comes before the load step, so this pause lets the run move on
                    // into the load before the signal.
                    testsupport::pump(1500);
                    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
                });
    EXPECT_EQ(r.code, 1) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Verdict: aborted")) << r.out.toStdString();
    EXPECT_EQ(reports(dir.filePath("C")).size(), 3);
}

TEST(KvstTestCli, RunsOverKvstSimOnAPseudoTerminal)
{
    QProcess sim;
    sim.start(KVST_SIM_PATH, {"--role", "balancers", "--batteries", "1x8", "--pty"});
    ASSERT_TRUE(sim.waitForStarted(5000));
    // The simulator prints the path of its pseudo-terminal as its first line; waiting for a whole
    // line avoids reading half a path.
    ASSERT_TRUE(testsupport::waitFor([&] { return sim.canReadLine(); }, 5000));
    const QString path = QString::fromUtf8(sim.readLine()).trimmed();
    ASSERT_TRUE(path.startsWith("/dev/")) << path.toStdString();

    QTemporaryDir dir;
    const QString plan = write(dir, "plan.toml", smallPlan);
    // The simulator has to stay alive until this returns, since it is the far end of the port. It
    // is stopped only afterwards.
    const Ran r = runTool({"run", plan, "--port", path, "--report-dir", dir.filePath("R")});
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Verdict: pass")) << r.out.toStdString();
    EXPECT_EQ(reports(dir.filePath("R")).size(), 3);

    ::kill(static_cast<pid_t>(sim.processId()), SIGINT);
    EXPECT_TRUE(sim.waitForFinished(5000));

    // A port that is not there is a port error.
    const Ran gone = runTool({"run", plan, "--port", "/dev/kvst-no-such-port", "--report-dir", dir.filePath("R")});
    EXPECT_EQ(gone.code, 2) << gone.out.toStdString();
    EXPECT_TRUE(gone.err.contains("cannot open")) << gone.err.toStdString();
}

int main(int argc, char** argv)
{
    // QProcess and the waiting helpers work with Qt's event handling, so the application object
    // must exist before the tests run.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
