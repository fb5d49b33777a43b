// The "Test plan" window in the real main window, offscreen, on the simulated
// loop: a plan started from the "Battery tester" tab runs to its verdict, the
// table shows its measurements in their colours, the reports and the PDF land
// in the report folder, and while it runs the tabs, the port and the start
// of a recording are locked, each saying why.
#include "connection/simulation_panel.h"
#include "shared/recording/recorder_panel.h"
#include "shell/diag_form.h"
#include "test_plan/measurement_model.h"
#include "test_plan/test_plan_window.h"

#include "../support/qt_wait.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testsupport::waitFor;

// The plan's three steps are sized to the simulated loop: two batteries of 16 cells, with limits
// wide enough for the run to end in PASS. The checks follow the run in order, from refused start
// through locks and verdict to unlocking and files.
TEST(TestPlanWindow, RunsAPlanToItsVerdictAndLocksWhatWouldDisturbIt)
{
    QTemporaryDir dir;
    const QString planPath = dir.filePath("plan.toml");
    {
        // The inner scope closes the file, so the plan is fully on disk before setPlanFile reads
        // it.
        QFile f(planPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"(name = "Window check"
version = "3"

[[step]]
kind = "discover"
batteries = 2
cells = 16

[[step]]
kind = "cells"
voltage = { min = 2.8, max = 3.65 }
temperature = { min = 0, max = 50 }

[[step]]
kind = "link"
polls = 4
)");
    }

    // Declared after dir, so it is destroyed first and the report folder outlives the window.
    diag_form w;
    // The discover step asks for 2 batteries, so the loop gets that many before its port is
    // chosen.
    w.simulationPanel->simBatteries->setValue(2);
    w.show();
    w.diag_form_Activated();
    // The simulated loop is the last entry of the port list; the window title confirms that it was
    // taken.
    w.comboBox1->setCurrentIndex(w.comboBox1->count() - 1);
    ASSERT_TRUE(waitFor([&] { return w.windowTitle().endsWith(" - Simulated loop"); }, 2000));
    w.tabControl1->setCurrentWidget(w.tabBMS);

    auto* open = w.findChild<QPushButton*>("cmdTestPlan");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->text(), "Test plan…");
    open->click();
    TestPlanWindow* win = w.testPlanWindow;
    ASSERT_TRUE(win->isVisible());
    // Reports go to a folder of this test's own, so the file counts further down cover this run
    // alone.
    win->setReportDir(dir.filePath("Reports"));
    EXPECT_FALSE(win->btnStart->isEnabled()) << "nothing to start before a plan is chosen";
    ASSERT_TRUE(win->setPlanFile(planPath)) << win->planInfo->text().toStdString();
    // The start waits until the mode switch that follows the change of tab is over.
    ASSERT_TRUE(waitFor([&] { return !w.modeSwitchPending(); }, 3000));
    EXPECT_TRUE(win->planInfo->text().contains("Window check 3"));

    win->btnStart->click();
    // No events are processed between this click and the waitFor below, so the lock checks see the
    // plan still running.
    ASSERT_TRUE(win->running());
    // The locks, and why.
    EXPECT_FALSE(w.comboBox1->isEnabled());
    EXPECT_FALSE(w.batteryTesterRecorder->btnRecord->isEnabled());
    EXPECT_EQ(w.batteryTesterRecorder->btnRecord->toolTip(), TestPlanWindow::lockReason);
    EXPECT_EQ(w.tabControl1->tabBar()->toolTip(), TestPlanWindow::lockReason);
    EXPECT_TRUE(w.planLockStatus->isVisible());
    // The switch is tried from code, so the refusal covers more than mouse clicks on the tab bar.
    w.tabControl1->setCurrentWidget(w.tabConnection);
    EXPECT_EQ(w.tabControl1->currentWidget(), w.tabBMS) << "the tab stays while the plan runs";
    EXPECT_FALSE(win->btnStart->isEnabled());
    EXPECT_TRUE(win->btnAbort->isEnabled());

    ASSERT_TRUE(waitFor([&] { return !win->running(); }, 60000)) << win->currentStep->text().toStdString();
    EXPECT_EQ(win->verdictLabel->text(), "PASS") << win->reportStatus->text().toStdString();
    EXPECT_EQ(win->planProgress->value(), win->planProgress->maximum());
    // 32 voltages and 32 temperatures at least, each green.
    MeasurementModel* m = win->measurements();
    // 2 batteries x 16 cells give 32 rows for each of the two quantities, 64 together. Asserting
    // the count first also keeps the colour loop from passing on an empty table.
    ASSERT_GE(m->rowCount(), 64);
    for (int r = 0; r < m->rowCount(); ++r)
        EXPECT_EQ(m->index(r, 0).data(Qt::BackgroundRole).value<QColor>(), MeasurementModel::colourOf(plans::Verdict::Pass));

    // Unlocked again.
    EXPECT_TRUE(w.comboBox1->isEnabled());
    EXPECT_TRUE(w.batteryTesterRecorder->btnRecord->isEnabled());
    EXPECT_FALSE(w.planLockStatus->isVisible());
    // The same switch that was refused during the run now goes through.
    w.tabControl1->setCurrentWidget(w.tabConnection);
    EXPECT_EQ(w.tabControl1->currentWidget(), w.tabConnection);

    const QDir reports(dir.filePath("Reports"));
    // Counted before the PDF button is clicked, because the PDF lands in the same folder and would
    // make it four.
    EXPECT_EQ(reports.entryList(QDir::Files).size(), 3) << win->reportStatus->text().toStdString();
    ASSERT_TRUE(win->btnPdf->isEnabled());
    win->btnPdf->click();
    const QStringList pdfs = reports.entryList({"*.pdf"}, QDir::Files);
    ASSERT_EQ(pdfs.size(), 1) << win->reportStatus->text().toStdString();
    QFile pdf(reports.filePath(pdfs[0]));
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    // A PDF file starts with these five bytes, so an empty or foreign file under the right
    // extension fails here.
    EXPECT_TRUE(pdf.read(5) == "%PDF-");
}

TEST(TestPlanWindow, TheEndShowsEachStepAndTheFailuresFirstUntilAnotherPlanIsChosen)
{
    QTemporaryDir dir;
    // Writes a file into dir and returns its full path. The local QFile closes as the lambda
    // returns, so the caller can use the contents at once. The text need not be a plan.
    auto writePlan = [&](const char* name, const char* text) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(text);
        return dir.filePath(name);
    };
    // Passing rows first in run order, the failing ones after them.
    const QString failing = writePlan("failing.toml", R"(name = "Failing"
version = "1"

[[step]]
kind = "discover"
batteries = 2
cells = 16

[[step]]
kind = "cells"
name = "Temperatures"
temperature = { min = 0, max = 50 }

[[step]]
kind = "cells"
name = "Voltages"
voltage = { min = 2.0, max = 3.0 }
)");
    // This plan is chosen at the end but not started; it serves to replace the finished one.
    const QString other = writePlan("other.toml", "name = \"Other\"\nversion = \"1\"\n\n[[step]]\nkind = \"settle\"\npolls = 1\n");

    diag_form w;
    w.simulationPanel->simBatteries->setValue(2);
    w.show();
    w.diag_form_Activated();
    w.comboBox1->setCurrentIndex(w.comboBox1->count() - 1);
    ASSERT_TRUE(waitFor([&] { return w.windowTitle().endsWith(" - Simulated loop"); }, 2000));
    w.tabControl1->setCurrentWidget(w.tabBMS);
    ASSERT_TRUE(waitFor([&] { return !w.modeSwitchPending(); }, 3000));
    TestPlanWindow* win = w.testPlanWindow;
    win->show();
    win->setReportDir(dir.filePath("Reports"));
    ASSERT_TRUE(win->setPlanFile(failing));
    // A report folder that cannot be written keeps the run from starting.
    win->setReportDir(writePlan("not-a-folder", "x"));
    win->btnStart->click();
    EXPECT_FALSE(win->running());
    EXPECT_TRUE(win->reportStatus->text().startsWith("Reports cannot be written: ")) << win->reportStatus->text().toStdString();
    // The refused start leaves the chosen plan in place: with a usable folder the next click runs
    // it without another setPlanFile.
    win->setReportDir(dir.filePath("Reports"));
    win->btnStart->click();
    ASSERT_TRUE(win->running());
    EXPECT_FALSE(win->stepSummary->isVisible());
    ASSERT_TRUE(waitFor([&] { return !win->running(); }, 60000));

    EXPECT_EQ(win->verdictLabel->text(), "FAIL");
    ASSERT_TRUE(win->stepSummary->isVisible());
    // One row per step of the plan, in plan order, with the step's name in column 1 and its
    // verdict in column 2. Only the third step, with its 3.0 maximum, is to fail.
    ASSERT_EQ(win->stepSummary->rowCount(), 3);
    const char* verdicts[] = {"pass", "pass", "fail"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(win->stepSummary->item(i, 2)->text(), verdicts[i]) << i;
    EXPECT_EQ(win->stepSummary->item(2, 1)->text(), "Voltages");
    // The failures head the table and are what the table shows.
    MeasurementModel* m = win->measurements();
    // rowAt(0) gives the row at the top edge of the visible area, or -1 if there is none. This
    // checks the scroll position as well as the order: failures sorted first but scrolled out of
    // view would not pass.
    const int top = win->measurementTable->rowAt(0);
    ASSERT_GE(top, 0);
    EXPECT_EQ(m->index(top, MeasurementModel::Verdict).data().toString(), "fail");
    // The limit shown comes from the plan's max = 3.0.
    EXPECT_TRUE(m->index(top, MeasurementModel::Limits).data().toString().contains("x <= 3"))
        << m->index(top, MeasurementModel::Limits).data().toString().toStdString();
    EXPECT_TRUE(win->measurementTable->geometry().top() >= win->stepSummary->geometry().bottom());

    // Another plan: the last verdict goes with its run.
    ASSERT_TRUE(win->setPlanFile(other));
    EXPECT_TRUE(win->verdictLabel->text().isEmpty());
    EXPECT_FALSE(win->stepSummary->isVisible());
    EXPECT_EQ(m->rowCount(), 0);
    EXPECT_FALSE(win->btnPdf->isEnabled());
}

// The window is neither shown nor given a port here. The sound plan goes first, so that the
// refused one must also take back a start that was already possible.
TEST(TestPlanWindow, RefusedPlanSaysWhereAndCannotStart)
{
    QTemporaryDir dir;
    const QString planPath = dir.filePath("bad.toml");
    {
        QFile f(planPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("name = \"x\"\nversion = \"1\"\n\n[[step]]\nkind = \"teleport\"\n");
    }
    diag_form w;
    // A sound plan cannot start either while no port is open.
    {
        QFile f(dir.filePath("good.toml"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("name = \"x\"\nversion = \"1\"\n\n[[step]]\nkind = \"settle\"\npolls = 1\n");
    }
    ASSERT_TRUE(w.testPlanWindow->setPlanFile(dir.filePath("good.toml")));
    // click() does nothing on a disabled button, so the message expected below also shows that the
    // button was enabled and that the start itself was refused.
    w.testPlanWindow->btnStart->click();
    EXPECT_FALSE(w.testPlanWindow->running());
    EXPECT_EQ(w.testPlanWindow->reportStatus->text(), "Choose the loop's port first.");

    EXPECT_FALSE(w.testPlanWindow->setPlanFile(planPath));
    EXPECT_TRUE(w.testPlanWindow->planInfo->text().contains("bad.toml:5:")) << w.testPlanWindow->planInfo->text().toStdString();
    EXPECT_FALSE(w.testPlanWindow->btnStart->isEnabled());
}

// The QApplication must exist before any test builds a widget and must outlive them all. The test
// below main still runs, since TEST registers itself during static initialisation.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// A day-long record step reports millions of values: the table keeps a bound
// of them, trades its oldest passing rows for values that need the operator,
// and its last row counts what only the reports hold.
TEST(MeasurementTable, KeepsABoundOfRowsAndFailuresBeforePasses)
{
    // A bound of 3 lets nine values exercise each rule.
    MeasurementModel model(nullptr, 3);
    // Name and verdict are all that differ between the values; the measured number stays the same.
    const auto value = [](const char* name, plans::Verdict v) {
        plans::Measurement m;
        m.name = name;
        m.value = 3.3;
        m.verdict = v;
        return m;
    };
    // Reads the name column of every row, so the closing count row appears in the list too.
    const auto names = [&] {
        QStringList shown;
        for (int r = 0; r < model.rowCount(); ++r)
            shown << model.data(model.index(r, MeasurementModel::Name), Qt::DisplayRole).toString();
        return shown;
    };
    for (const char* n : {"p1", "p2", "p3", "p4", "p5"})
        model.add("record", value(n, plans::Verdict::Pass));
    // The first three passes fill the table. p4 and p5 find it full and, being passes themselves,
    // push nothing out: 5 - 3 = 2 omitted. The count row comes on top of the bound, making four
    // rows.
    EXPECT_EQ(names(), (QStringList{"p1", "p2", "p3", "2 more values are in the reports only"}));
    model.add("record", value("f1", plans::Verdict::Fail));
    model.add("record", value("m1", plans::Verdict::Marginal));
    // f1 and m1 take the places of p1 and p2, so a marginal value counts as needing the operator
    // just as a failure does. Rows pushed out join the count: 7 added - 3 kept = 4.
    EXPECT_EQ(names(), (QStringList{"p3", "f1", "m1", "4 more values are in the reports only"}));
    // Full of what needs the operator: what comes later is counted only.
    model.add("record", value("f2", plans::Verdict::Fail));
    model.add("record", value("f3", plans::Verdict::Fail));
    // f2 still finds p3 to replace. f3 finds no passing row left and is counted instead, so
    // earlier failures are not displaced by later ones: 9 - 3 = 6.
    EXPECT_EQ(names(), (QStringList{"f1", "m1", "f2", "6 more values are in the reports only"}));
    EXPECT_EQ(model.omitted(), 6u);
    model.clear();
    // Zero rows means that the omitted count is reset too, or its closing row would remain.
    EXPECT_EQ(model.rowCount(), 0);
}
