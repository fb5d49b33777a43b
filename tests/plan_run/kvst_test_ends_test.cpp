// kvst-test against a loop on a real pseudo-terminal whose far end logs every
// frame: however the run ends, load off and test mode off cross the line
// after the load came on, and the reports are written. A reader that stops
// reading (`| head`), a hang-up, SIGTERM and SIGQUIT end the run as Ctrl-C
// does; Ctrl-C during the plan's firmware update lets the update end first
// and keeps the pack's identity in the report; a port lost under load says
// that the load may still be on.
#include "plan_run_support.h"
#include "pty_loop.h"

#include "sim/options.h"
#include "station/stop_signals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace testsupport;

namespace {

const char* const loadPlan = R"(name = "Ends"
version = "1"

[[step]]
kind = "discover"
batteries = 1
cells = 8

[[step]]
kind = "load"
seconds = %1
)";

QString writeFile(const QTemporaryDir& dir, const QString& name, const QString& text)
{
    return QString::fromStdString(writeTestFile(dir.path().toStdString(), name.toStdString(), text.toStdString()));
}

// kvst-test on the peer's line; ends when the program has ended (or after a
// generous bound, a failure).
struct Tool {
    QProcess p;
    QString out;

    void start(const QString& plan, const std::string& port, const QString& reportDir)
    {
        p.start(KVST_TEST_PATH, {"run", plan, "--port", QString::fromStdString(port), "--report-dir", reportDir});
        p.closeWriteChannel();
    }
    bool finish()
    {
        const bool ended = waitFor([&] { return p.state() == QProcess::NotRunning; }, 120000);
        out += QString::fromUtf8(p.readAllStandardOutput());
        return ended;
    }
    // The exit code when the program ended by itself, -1 when a signal killed it.
    int code() const { return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1; }
    void signal(int sig) { ::kill(static_cast<pid_t>(p.processId()), sig); }
    QString err() { return QString::fromUtf8(p.readAllStandardError()); }
};

QStringList reports(const QString& dir) { return QDir(dir).entryList(QDir::Files, QDir::Name); }

QJsonObject jsonReport(const QString& dir)
{
    const QStringList json = QDir(dir).entryList({"*.json"}, QDir::Files);
    if (json.size() != 1)
        return {};
    QFile f(QDir(dir).filePath(json[0]));
    f.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(f.readAll()).object();
}

} // namespace

TEST(KvstTestEnds, AReaderThatStopsReadingDoesNotEndTheRunWithTheLoadOn)
{
    // `kvst-test run … | head -2`: head leaves after the discovery's line, and
    // the load step's progress lines go to a pipe nobody reads.
    PtyLoop line(onePack(8));
    QTemporaryDir dir;
    const QString plan = writeFile(dir, "plan.toml", QString(loadPlan).arg(6));
    Tool tool;
    QProcess head;
    tool.p.setStandardOutputProcess(&head);
    head.start("head", {"-n", "2"});
    tool.start(plan, line.port(), dir.filePath("R"));
    ASSERT_TRUE(tool.finish());
    head.waitForFinished(5000);
    const QString shown = QString::fromUtf8(head.readAllStandardOutput());

    EXPECT_EQ(shown.count('\n'), 2) << shown.toStdString();
    EXPECT_TRUE(tool.code() == 0 || tool.code() == 1) << "ended by a signal: " << tool.err().toStdString();
    const size_t on = line.peer.after("LDON");
    ASSERT_GT(on, 0u) << line.logText();
    EXPECT_TRUE(line.peer.sentInOrder({"LDOF", "TSND"}, on)) << line.logText();
    EXPECT_EQ(line.peer.anyTestModeAndLoad(), std::pair(false, false));
    EXPECT_EQ(reports(dir.filePath("R")).size(), 3u);
}

TEST(KvstTestEnds, HangUpTermAndQuitEndTheRunThroughItsEndSteps)
{
    for (int sig : {SIGHUP, SIGTERM, SIGQUIT}) {
        SCOPED_TRACE(sig);
        PtyLoop line(onePack(8));
        QTemporaryDir dir;
        const QString plan = writeFile(dir, "plan.toml", QString(loadPlan).arg(600));
        Tool tool;
        tool.start(plan, line.port(), dir.filePath("R"));
        ASSERT_TRUE(waitFor([&] { return line.peer.allTestModeAndLoad() == std::pair(true, true); }, 30000)) << line.logText();
        const size_t on = line.peer.after("LDON");
        tool.signal(sig);
        ASSERT_TRUE(tool.finish());

        EXPECT_EQ(tool.code(), 1) << tool.out.toStdString() << tool.err().toStdString();
        EXPECT_TRUE(tool.out.contains("Verdict: aborted")) << tool.out.toStdString();
        EXPECT_TRUE(tool.out.contains(QString("Interrupted (") + station::signalName(sig) + ")")) << tool.out.toStdString();
        EXPECT_TRUE(line.peer.sentInOrder({"LDOF", "TSND"}, on)) << line.logText();
        EXPECT_EQ(line.peer.anyTestModeAndLoad(), std::pair(false, false));
        EXPECT_EQ(reports(dir.filePath("R")).size(), 3u);
    }
}

TEST(KvstTestEnds, CtrlCDuringThePlansUpdateLetsItEndThenSendsTheEndSteps)
{
    TempDir hexDir;
    auto bin = firmwareBytes(3 * 2048 + 100, 7);
    const uint8_t version[4] = {0xFF, 0x04, 0x01, 0x00};  // v01.04
    std::copy(version, version + 4, bin.begin() + 1029);
    const std::string hex = srecHex(hexDir, bin);

    PtyLoop line(onePack(8, "oldfw=3"));
    QTemporaryDir dir;
    writeFile(dir, "fw.hex", QString::fromStdString(hex));
    const QString plan = writeFile(dir, "plan.toml", R"(name = "Update"
version = "1"

[[step]]
kind = "discover"
batteries = 1
cells = 8

[[step]]
kind = "firmware"
firmware = "v01.04"
update = "fw.hex"

[[step]]
kind = "load"
seconds = 600
)");
    Tool tool;
    tool.start(plan, line.port(), dir.filePath("R"));
    ASSERT_TRUE(line.peer.waitSent("START_UPDATE", 60000)) << line.logText();
    const size_t started = line.peer.after("START_UPDATE");
    tool.signal(SIGINT);
    ASSERT_TRUE(tool.finish());

    EXPECT_EQ(tool.code(), 1) << tool.out.toStdString() << tool.err().toStdString();
    EXPECT_TRUE(tool.out.contains("Waiting for the firmware update to finish or fail by its own limits"))
        << tool.out.toStdString();
    EXPECT_TRUE(line.peer.sentInOrder({"END_UPDATE", "LDOF", "TSND"}, started)) << line.logText();
    EXPECT_EQ(line.peer.after("LDON"), 0u) << "the steps after the update never ran";
    const QJsonObject report = jsonReport(dir.filePath("R"));
    EXPECT_EQ(report["dut_id"].toString(), "SIMA6070001") << "the pack the discovery found";
    EXPECT_EQ(report["outcome"].toString(), "ABORTED");
    const QJsonObject battery = report["metadata"].toObject()["batteries"].toArray().at(0).toObject();
    EXPECT_EQ(battery["serial"].toString(), "SIMA6070001");
    EXPECT_EQ(reports(dir.filePath("R"))[0].left(11), "SIMA6070001");
}

TEST(KvstTestEnds, APortLostUnderLoadSaysTheLoadMayStillBeOn)
{
    PtyLoop line(onePack(8));
    QTemporaryDir dir;
    const QString plan = writeFile(dir, "plan.toml", QString(loadPlan).arg(600));
    Tool tool;
    tool.start(plan, line.port(), dir.filePath("R"));
    ASSERT_TRUE(waitFor([&] { return line.peer.allTestModeAndLoad() == std::pair(true, true); }, 30000)) << line.logText();
    line.peer.hangUp();
    ASSERT_TRUE(tool.finish());

    EXPECT_EQ(tool.code(), 2) << tool.out.toStdString();
    EXPECT_TRUE(tool.err().contains("the load may still be on, disconnect the pack"));
    EXPECT_TRUE(tool.out.contains("Verdict: error (the port was lost: the load may still be on, disconnect the pack)"))
        << tool.out.toStdString();
    const QJsonObject report = jsonReport(dir.filePath("R"));
    EXPECT_TRUE(QJsonDocument(report).toJson().contains("the load may still be on")) << "in the report too";
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
