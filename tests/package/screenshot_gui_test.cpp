// The screenshot the AppStream metadata shows, made of the real window
// offscreen: the battery tester with two batteries of 16 cells on the
// simulated loop, as the caption says. The picture is written to
// <build>/screenshots/; packaging/screenshots/ holds the one published.
#include "shell/diag_form.h"
#include "connection/simulation_panel.h"
#include "tester/cell_lists.h"
#include "../support/qt_wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>

using testsupport::waitFor;

namespace {

// Rows showing a measured voltage (a row waiting for its first reading shows "-").
int rowsWithAVoltage(QTableView* v, int rows)
{
    int shown = 0;
    for (int r = 0; r < rows; ++r) {
        bool ok = false;
        const double volts = v->model()->index(r, tester::colVoltage).data().toString().toDouble(&ok);
        shown += ok && volts > 2.0;
    }
    return shown;
}

} // namespace

TEST(Screenshot, BatteryTesterOnTheSimulatedLoop)
{
    diag_form w;
    w.simulationPanel->simBatteries->setValue(2);
    w.show();
    w.diag_form_Activated();
    ASSERT_EQ(w.comboBox1->itemText(w.comboBox1->count() - 1), "Simulated loop");
    w.comboBox1->setCurrentIndex(w.comboBox1->count() - 1);
    w.tabControl1->setCurrentWidget(w.tabBMS);
    ASSERT_TRUE(waitFor([&] { return rowsWithAVoltage(w.batteryTesterGridView, 32) == 32; }, 10000));

    const QImage shot = w.grab().toImage();
    // Software centres ask for at least 620 x 350; a picture of one colour
    // would be a window that did not paint.
    EXPECT_GE(shot.width(), 620);
    EXPECT_GE(shot.height(), 350);
    EXPECT_GT(shot.convertToFormat(QImage::Format_Indexed8).colorCount(), 16);
    ASSERT_TRUE(QDir().mkpath(KVST_SCREENSHOT_DIR));
    EXPECT_TRUE(shot.save(KVST_SCREENSHOT_DIR "/battery-tester.png"));
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
