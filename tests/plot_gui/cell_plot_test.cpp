// The cell plots offscreen, opened from the "Battery tester" tab of the real
// main window: what the lines hold after list refreshes with known records,
// how they follow the "Select" boxes, pausing and the view, and saving.
#include "shared/cell_list_model.h"
#include "shell/diag_form.h"
#include "plot/cell_plot_window.h"
#include "tester/poll_cycle.h"
#include "../support/qt_wait.h"
#include "../tester/tables_fixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

using testsupport::Balancer;

namespace {

// Gives a test a directory of its own under the system's temporary path and deletes it with
// everything in it at the end of the scope, so files saved by one test cannot be met by the next.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the six X in place, so it needs the string's own writable buffer; path_
        // is set only when the directory was really created.
        std::string pattern = (std::filesystem::temp_directory_path() / "kvst-plot-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TempDir()
    {
        // The error_code overload reports a failed removal through ec instead of throwing out of
        // the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    QString file(const char* name) const { return QString::fromStdString((path_ / name).string()); }

private:
    std::filesystem::path path_;
};

// Binary mode keeps "\r\n" as written, which the CSV comparison depends on. A file that cannot be
// opened reads as an empty string.
std::string readAll(const QString& fileName)
{
    std::ifstream f(fileName.toStdString(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The main window with its poll timer stopped and a clock the test sets:
// each tick() files the balancers as the receive path would and refreshes
// the lists as the sniffer does at the end of a chain.
class CellPlots : public ::testing::Test {
protected:
    void SetUp() override
    {
        // From here on new history ticks come from tick() alone; a poll firing in between would
        // add points the tests do not count.
        w.timerBMS->stop();
        // The lambda reads nowMs at each call, so advancing the member is enough to move the time
        // the plots see.
        w.pollCycle().setClock([this] { return nowMs; });
        w.show();
        // Showing ticks every row ("Select all"); start from rows 1-3 only.
        for (int row = 0; row < 256; ++row) {
            w.batteryTesterModel->setSelected(row, row < 3);
            w.dataSnifferModel->setSelected(row, false);
        }
        w.cmdPlot->click();
        plot = w.batteryTesterPlot;
    }

    // Makes one history tick stamped with the current nowMs and then moves the clock on by a
    // second. After a call the newest tick therefore lies at nowMs - 1000, which the zoom test
    // relies on.
    void tick(const std::vector<Balancer>& bs)
    {
        {
            // The lock covers just the refill and is released before UpdateCellData runs. Clearing
            // first keeps balancers of a longer earlier list from surviving a shorter one.
            std::lock_guard lock(w.context().tables.mutex);
            w.context().tables.clearData();
            testsupport::putAll(w.context().tables, bs);
        }
        // The count has to match the records filed above; passing two balancers after four is how
        // a test makes rows leave the list.
        w.context().state.numCells = static_cast<int>(bs.size());
        w.UpdateCellData();
        nowMs += 1000;
    }

    // Four balancers, two batteries; `step` moves the voltages and temperatures.
    static std::vector<Balancer> pack(int step)
    {
        std::vector<Balancer> bs;
        for (int i = 0; i < 4; ++i) {
            Balancer b;
            b.serial = i < 2 ? "SN-A" : "SN-B";
            // The third balancer (i = 2) at step 1 gets 3300 + 20 + 1 = 3321 mV, drawn as 3.321 V.
            b.mv = 3300 + 10 * i + step;
            // The word holds tenths of a degree times 32: i = 0 at step 1 gives 201 * 32 = 6432,
            // drawn as 20.1. The product must fit 16 bits, so the tenths may not exceed 1023.
            b.tempWord = static_cast<int16_t>((200 + i + step) * 32);
            bs.push_back(b);
        }
        return bs;
    }

    // Declared ahead of the form, so it is destroyed after it and the clock lambda never reads a
    // dead member.
    int64_t nowMs = 1'765'000'000'000;
    diag_form w;
    CellPlotWindow* plot = nullptr;
};

TEST_F(CellPlots, LinesHoldTheTicksOfTheTickedRows)
{
    ASSERT_TRUE(plot->isVisible());
    for (int step = 0; step < 3; ++step)
        tick(pack(step));

    EXPECT_EQ(plot->lineIds(), (std::vector<int>{1, 2, 3}));
    // x is the seconds since the first tick, not the clock, and y is volts.
    EXPECT_EQ((plot->voltagePoints(1)), (QList<QPointF>{{0, 3.300}, {1, 3.301}, {2, 3.302}}));
    EXPECT_EQ((plot->voltagePoints(3)), (QList<QPointF>{{0, 3.320}, {1, 3.321}, {2, 3.322}}));
    EXPECT_EQ((plot->temperaturePoints(2)), (QList<QPointF>{{0, 20.1}, {1, 20.2}, {2, 20.3}}));
    EXPECT_TRUE(plot->voltagePoints(4).isEmpty()) << "row 4 is not ticked";

    // Legend names and hues follow the batteries of the list.
    EXPECT_EQ(plot->lineName(3), QStringLiteral("3 \u00B7 battery 2 SN-B"));
    const QColor c1 = plot->lineColour(1), c2 = plot->lineColour(2), c3 = plot->lineColour(3);
    // Cells of one battery share a hue and differ in another part of the colour; a different
    // battery gets a different hue.
    EXPECT_EQ(c1.hslHue(), c2.hslHue());
    EXPECT_NE(c1, c2);
    EXPECT_NE(c1.hslHue(), c3.hslHue());
}

TEST_F(CellPlots, LinesFollowTheSelectBoxesAndOutliveTheirBalancer)
{
    tick(pack(0));
    tick(pack(1));
    w.batteryTesterModel->setSelected(1, false);
    // No tick follows that would refresh the plot, so pending events are run before its lines are
    // read.
    QCoreApplication::processEvents();
    EXPECT_EQ(plot->lineIds(), (std::vector<int>{1, 3}));
    w.batteryTesterModel->setSelected(3, true);
    QCoreApplication::processEvents();
    EXPECT_EQ(plot->lineIds(), (std::vector<int>{1, 3, 4}));
    EXPECT_EQ((plot->voltagePoints(4)).size(), 2) << "a line ticked later shows the history";

    // Balancer 3 and 4 leave the list: their lines stay with what they had.
    auto two = pack(2);
    two.resize(2);
    tick(two);
    EXPECT_EQ(plot->lineIds(), (std::vector<int>{1, 3, 4}));
    EXPECT_EQ((plot->voltagePoints(3)).size(), 2);
    EXPECT_EQ((plot->voltagePoints(1)).size(), 3);

    // Disconnecting empties the history and with it the plots; the view
    // starts over at 0 s.
    plot->zoomTime(0.5, plot->viewEndMs());
    // The zoom just before switched following off, so finding it on again afterwards shows that
    // the disconnect reset the view.
    w.cmdDisconnect_Click();
    EXPECT_TRUE(plot->lineIds().empty());
    EXPECT_TRUE(plot->following());
    EXPECT_EQ(plot->timeLabels().value(0), "0");
}

TEST_F(CellPlots, EachTabPlotsTheRowsTickedInItsOwnList)
{
    // Nothing on either tab covers the buttons.
    EXPECT_EQ(w.tabBMS->childAt(w.cmdPlot->geometry().center()), w.cmdPlot);
    // childAt returns the topmost visible child at a point; a label or list overlapping the
    // button's centre would be returned instead of it.
    EXPECT_EQ(w.tabSniffer->childAt(w.cmdPlotDataSniffer->geometry().center()), w.cmdPlotDataSniffer);
    EXPECT_EQ(w.cmdPlotDataSniffer->text(), "Plot");

    // Row 3 is ticked in the sniffer's list alone. The single tick below feeds both windows, so
    // differing line ids can only come from the two selections.
    w.dataSnifferModel->setSelected(3, true);
    w.cmdPlotDataSniffer->click();
    ASSERT_TRUE(w.dataSnifferPlot->isVisible());
    tick(pack(0));
    EXPECT_EQ(w.dataSnifferPlot->lineIds(), (std::vector<int>{4}));
    EXPECT_EQ(plot->lineIds(), (std::vector<int>{1, 2, 3}));
}

TEST_F(CellPlots, PauseFreezesTheViewAndClosingOnlyHides)
{
    tick(pack(0));
    plot->findChild<QPushButton*>("cmdPause")->click();
    EXPECT_EQ(plot->findChild<QPushButton*>("cmdPause")->text(), "Resume");
    tick(pack(1));
    // The tick made during the pause is missing from the line, though it is in the history and
    // shows up after resuming.
    EXPECT_EQ((plot->voltagePoints(1)).size(), 1);

    plot->close();
    EXPECT_FALSE(plot->isVisible());
    // Resumed while hidden: the window must catch up on reopening, including the tick from the
    // pause, which makes three points.
    plot->findChild<QPushButton*>("cmdPause")->click();
    tick(pack(2));
    EXPECT_EQ(w.pollCycle().history().size(), 3) << "the history keeps growing";
    w.cmdPlot->click();
    EXPECT_TRUE(plot->isVisible());
    EXPECT_EQ((plot->voltagePoints(1)).size(), 3);
}

TEST_F(CellPlots, SpanZoomAndReset)
{
    for (int step = 0; step < 130; ++step)
        tick(pack(step % 7));
    // The 130 ticks lie at 0 to 129 s; nowMs is already one second past the last.
    const double newest = static_cast<double>(nowMs - 1000);

    auto* span = plot->findChild<QComboBox*>("cbSpan");
    ASSERT_EQ(span->count(), 4);
    span->setCurrentIndex(0);  // 1 min
    EXPECT_DOUBLE_EQ(plot->viewEndMs(), newest);
    EXPECT_DOUBLE_EQ(plot->viewEndMs() - plot->viewStartMs(), 60'000);
    // The view runs from 69 to 129 s, which is 61 ticks with both ends; the one at 68 s before it
    // makes 62, and none exists after the newest.
    EXPECT_EQ((plot->voltagePoints(1)).size(), 62) << "the minute in view and one tick either side";

    // The second argument is the time that stays in place. Anchored at the newest tick, the minute
    // shrinks to the 30 s before it.
    plot->zoomTime(0.5, newest);
    EXPECT_FALSE(plot->following());
    EXPECT_DOUBLE_EQ(plot->viewEndMs() - plot->viewStartMs(), 30'000);
    // Panning is in fractions of the visible width: half of 30 s moves the view back by 15 s.
    plot->pan(0, -0.5, 0);
    EXPECT_DOUBLE_EQ(plot->viewEndMs(), newest - 15'000);
    tick(pack(0));
    EXPECT_DOUBLE_EQ(plot->viewEndMs(), newest - 15'000) << "a zoomed view stays where the user put it";

    plot->findChild<QPushButton*>("cmdResetZoom")->click();
    EXPECT_TRUE(plot->following());
    // The reset takes in the tick filed while zoomed, at 130 s, and returns to the minute chosen
    // in the combo box.
    EXPECT_DOUBLE_EQ(plot->viewEndMs(), newest + 1000);
    EXPECT_DOUBLE_EQ(plot->viewEndMs() - plot->viewStartMs(), 60'000);

    // Seconds count from the first tick; "Clock time" only relabels the axis,
    // on whole ten seconds of the clock for a one-minute view.
    EXPECT_DOUBLE_EQ(plot->voltagePoints(1).last().x(), 130);
    // Rounds the view's start up to a whole ten seconds of the clock. The test clock starts on
    // such a boundary, so the start at 70 s is itself the first mark.
    const double firstTen = std::ceil(plot->viewStartMs() / 10'000) * 10'000;
    // newest - 129'000 is the time of the first tick, which makes the first label "70".
    EXPECT_EQ(plot->timeLabels().value(0), QString::number((firstTen - (newest - 129'000)) / 1000));
    plot->findChild<QCheckBox*>("cbClockTime")->setChecked(true);
    EXPECT_DOUBLE_EQ(plot->voltagePoints(1).last().x(), 130);
    EXPECT_EQ(plot->timeLabels().value(0), QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(firstTen)).toString("HH:mm:ss"));
    // Marks at 70, 80 and so on to 130 s are seven.
    EXPECT_EQ(plot->timeLabels().size(), 7) << "both ends included";
}

TEST_F(CellPlots, WheelZoomsAndDragPansBothCharts)
{
    for (int step = 0; step < 400; ++step)
        tick(pack(step % 7));
    auto* view = plot->findChild<QChartView*>("chartTemperature");
    ASSERT_NE(view, nullptr);
    const QRectF area = view->chart()->plotArea();
    const QPoint mid = view->mapFromScene(area.center());
    const double span = plot->viewEndMs() - plot->viewStartMs();
    // Computed from the rounded pixel, not from the exact centre, because the wheel event carries
    // whole pixels and the anchor is the time under that pixel.
    const double midMs = plot->viewStartMs() + span * (mid.x() - area.left()) / area.width();

    // An angle delta of 120 is one notch of a usual wheel; a turn away from the user narrows the
    // span to 0.8 of itself.
    QWheelEvent wheel(mid, view->viewport()->mapToGlobal(mid), {}, {0, 120}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &wheel);
    EXPECT_FALSE(plot->following());
    EXPECT_NEAR(plot->viewEndMs() - plot->viewStartMs(), span * 0.8, 1);
    EXPECT_NEAR(plot->viewStartMs() + (plot->viewEndMs() - plot->viewStartMs()) * (mid.x() - area.left()) / area.width(),
                midMs, 1) << "the time under the mouse stays put";

    // Dragging to the right by a quarter of the plot shows earlier times.
    const double before = plot->viewStartMs();
    const double zoomed = plot->viewEndMs() - plot->viewStartMs();
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, mid);
    QTest::mouseMove(view->viewport(), mid + QPoint(static_cast<int>(area.width() / 4), 0));
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, mid + QPoint(static_cast<int>(area.width() / 4), 0));
    // Uses the same truncated pixel distance as the drag. With a plot 602 pixels wide the mouse
    // moves 150, so the shift is 150/602 of the span and not exactly a quarter.
    EXPECT_NEAR(plot->viewStartMs(), before - zoomed * (static_cast<int>(area.width() / 4) / area.width()), 1);
}

TEST_F(CellPlots, ThinningKeepsEachColumnsExtremes)
{
    // An hour in view with one spike and one dip among 3600 ticks.
    plot->findChild<QComboBox*>("cbSpan")->setCurrentIndex(3);
    // Paused, the lines stay as they are during the 3600 ticks; resuming brings them all in at
    // once.
    plot->findChild<QPushButton*>("cmdPause")->click();
    for (int i = 0; i < 3600; ++i) {
        // Built afresh for each tick, so the spike and the dip last a single tick and are lost if
        // a column keeps just some sample.
        auto bs = pack(0);
        if (i == 1234)
            bs[0].mv = 3700;
        if (i == 2345)
            bs[0].mv = 2900;
        tick(bs);
    }
    plot->findChild<QPushButton*>("cmdPause")->click();
    const QList<QPointF> pts = plot->voltagePoints(1);
    // Shows that thinning took place; with all ticks drawn, the checks on the extremes would prove
    // nothing.
    EXPECT_LT(pts.size(), 3600);
    // Start values outside the voltages used, so the first point replaces both.
    double lo = 10, hi = 0;
    for (const QPointF& p : pts) {
        lo = std::min(lo, p.y());
        hi = std::max(hi, p.y());
    }
    EXPECT_DOUBLE_EQ(hi, 3.7);
    EXPECT_DOUBLE_EQ(lo, 2.9);
    EXPECT_TRUE(std::is_sorted(pts.begin(), pts.end(), [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); }));
}

TEST_F(CellPlots, APausedViewStaysWhenRowsAreTickedOrTheWindowIsResized)
{
    plot->findChild<QComboBox*>("cbSpan")->setCurrentIndex(3);
    for (int i = 0; i < 3600; ++i)
        tick(pack(0));  // one point per pixel column
    plot->findChild<QPushButton*>("cmdPause")->click();
    // Filed after the pause: a view still following would move its start by this tick.
    tick(pack(1));
    const double start = plot->viewStartMs();
    // A row ticked meanwhile joins the paused view, which stays.
    w.batteryTesterModel->setSelected(3, true);
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(plot->viewStartMs(), start);
    EXPECT_FALSE(plot->voltagePoints(4).isEmpty());
    const qsizetype wide = plot->voltagePoints(1).size();
    auto* view = plot->findChild<QChartView*>("chartVoltage");
    const double wideArea = view->chart()->plotArea().width();

    plot->resize(plot->width() - 300, plot->height());
    QCoreApplication::processEvents();
    const double narrowArea = view->chart()->plotArea().width();
    // Guards the comparison below, which means little if the layout refused to shrink the plot.
    ASSERT_LT(narrowArea, wideArea - 200);
    // Equal values give a column one point, so the number of points follows the width: 900 at 900
    // pixels would become about 600 at 600. The tolerance allows for the columns at the edges.
    EXPECT_NEAR(static_cast<double>(plot->voltagePoints(1).size()), static_cast<double>(wide) * narrowArea / wideArea, 3);
    EXPECT_DOUBLE_EQ(plot->viewStartMs(), start);
}

TEST_F(CellPlots, SavingWritesAPictureAndTheData)
{
    tick(pack(0));
    tick(pack(1));
    TempDir dir;
    QString asked;
    QString answer;
    // Stands in for the file dialog. It captures by reference, so assigning `answer` later changes
    // the next reply, and both strings must outlive the last click.
    plot->setSaveFileDialog([&](const QString& start, const QString& filter) {
        asked = start + "|" + filter;
        return answer;
    });

    answer = dir.file("cells");  // no extension typed
    plot->findChild<QPushButton*>("cmdSavePicture")->click();
    EXPECT_EQ(asked, "CellPlot.png|" + CellPlotWindow::kPictureFilter);
    QImage picture(dir.file("cells.png"));
    EXPECT_FALSE(picture.isNull());
    EXPECT_GT(picture.width(), 100);

    plot->findChild<QPushButton*>("cmdSaveData")->click();
    // Voltages of all lines come first, then the temperatures, with decimal points despite the
    // German default locale. The literals are split before "C" because C is a hex digit and would
    // be read into the \xB0 escape.
    EXPECT_EQ(readAll(dir.file("cells.csv")),
              "time [s],cell 1 SN-A [V],cell 2 SN-A [V],cell 3 SN-B [V],"
              "cell 1 SN-A [\xC2\xB0" "C],cell 2 SN-A [\xC2\xB0" "C],cell 3 SN-B [\xC2\xB0" "C]\r\n"
              "0.000,3.300,3.310,3.320,20.0,20.1,20.2\r\n"
              "1.000,3.301,3.311,3.321,20.1,20.2,20.3\r\n");
    EXPECT_EQ(plot->findChild<QLabel*>("labelStatus")->text(), "Data saved to " + dir.file("cells.csv"));

    // A file that cannot be written is reported, and a cancelled dialog writes nothing.
    answer = dir.file("missing/cells.csv");
    // The directory "missing" was never created, so opening the file fails.
    plot->findChild<QPushButton*>("cmdSaveData")->click();
    EXPECT_EQ(plot->findChild<QLabel*>("labelStatus")->text(), "Unable to write " + answer);
    answer.clear();
    plot->findChild<QPushButton*>("cmdSaveData")->click();
    // An empty name counts as cancelled; the message of the failed attempt is still there because
    // the cancelled one does not touch the label.
    EXPECT_EQ(plot->findChild<QLabel*>("labelStatus")->text(), "Unable to write " + dir.file("missing/cells.csv"));
}

TEST_F(CellPlots, AnExtensionAddedToTheNameDoesNotReplaceAFileUnasked)
{
    tick(pack(0));
    TempDir dir;
    for (const char* existing : {"data.csv", "data.png"})
        std::ofstream(dir.file(existing).toStdString()) << "keep";
    plot->setSaveFileDialog([&](const QString&, const QString&) { return dir.file("data"); });
    QStringList asked;
    bool replace = false;
    // The answer is read from `replace` at the time of the question, so the same handler refuses
    // first and agrees later.
    plot->setOverwriteQuestion([&](const QString& file) {
        asked << file;
        return replace;
    });
    auto* status = plot->findChild<QLabel*>("labelStatus");

    plot->findChild<QPushButton*>("cmdSaveData")->click();
    plot->findChild<QPushButton*>("cmdSavePicture")->click();
    // The question names the file with its extension added, since that is the one at risk and the
    // dialog returned just "data".
    EXPECT_EQ(asked, (QStringList{dir.file("data.csv"), dir.file("data.png")}));
    EXPECT_EQ(readAll(dir.file("data.csv")), "keep");
    EXPECT_EQ(readAll(dir.file("data.png")), "keep");
    EXPECT_EQ(status->text(), "Nothing saved: " + dir.file("data.png") + " exists");

    replace = true;
    plot->findChild<QPushButton*>("cmdSaveData")->click();
    // rfind with position 0 can match at the start alone, so this checks that the file begins with
    // the CSV heading.
    EXPECT_EQ(readAll(dir.file("data.csv")).rfind("time [s],", 0), 0u);
    EXPECT_EQ(status->text(), "Data saved to " + dir.file("data.csv"));

    // A name typed with its extension was the dialog's to ask about.
    asked.clear();
    plot->setSaveFileDialog([&](const QString&, const QString&) { return dir.file("data.csv"); });
    plot->findChild<QPushButton*>("cmdSaveData")->click();
    EXPECT_TRUE(asked.isEmpty());
}

TEST_F(CellPlots, ABalancerNotYetMeasuredIsNotDrawnAtZero)
{
    // Discovered in one chain, measured from the next on.
    auto first = pack(0);
    // Zero millivolts and a zero temperature word are what a balancer holds before its first
    // measurement.
    first[0].mv = 0;
    first[0].tempWord = 0;
    tick(first);
    tick(pack(1));
    // The unmeasured tick still counts for the time axis, so the first drawn point is at 1 s, not
    // at 0.
    EXPECT_EQ(plot->temperaturePoints(1), (QList<QPointF>{{1, 20.1}}));
    EXPECT_EQ(plot->voltagePoints(1), (QList<QPointF>{{1, 3.301}}));
    EXPECT_EQ(plot->temperaturePoints(2).size(), 2);
}

} // namespace

// Widgets need a QApplication, and the fixtures create theirs inside RUN_ALL_TESTS; it is
// therefore built first and lives until the tests are done.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));  // a comma locale: the CSV must not follow it
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
