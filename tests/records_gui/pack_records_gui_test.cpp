// The pack records in the real window: what discovery and the service tools
// put on record, the "Pack history…" window over a store, and the settings.
#include "../records/support.h"
#include "../service_gui/service_window.h"
#include "../tester/tables_fixture.h"
#include "records/pack_history_window.h"
#include "records/pack_records.h"
#include "records/records_settings_dialog.h"
#include "records/store.h"
#include "service/calibration_page.h"
#include "tester/poll_cycle.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QChartView>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QHeaderView>
#include <QScatterSeries>
#include <QValueAxis>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <fstream>

using testsupport::ServiceWindow;
using testsupport::waitFor;

namespace {

// Settings and the default store live here for the whole run, not in the
// home folder of whoever runs the tests.
recordstest::TempDir* home = nullptr;

QWidget* batteryTab(diag_form& w) { return w.tabBMS; }

void putBalancers(diag_form& w, const std::vector<testsupport::Balancer>& list)
{
    {
        std::lock_guard lock(w.context().tables.mutex);
        for (size_t i = 0; i < list.size(); ++i)
            testsupport::put(w.context().tables, static_cast<int>(i + 1), list[i]);
    }
    w.context().state.numCells = static_cast<int>(list.size());
    w.context().state.balancersInfo = true;
}

bool writtenReaches(PackRecords& r, uint64_t n)
{
    return waitFor([&] { return r.status().written >= n; }, 5000);
}

std::string slurp(const QString& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TEST(PackRecordsWindow, DiscoveryAndBatteryParametersGoOnRecordOncePerConnection)
{
    const std::string file = home->file("discovery.sqlite");
    ServiceWindow s(batteryTab);
    PackRecords& rec = *s.w.packRecords;
    rec.configure(QString::fromStdString(file), "bench-7");
    testsupport::Balancer a;
    a.serial = "SN-A";
    testsupport::Balancer b;
    b.serial = "SN-B";
    b.fwVersion = 0x000101FF;
    putBalancers(s.w, {a, a, b});
    s.w.timerBMS_Tick();
    ASSERT_TRUE(writtenReaches(rec, 3));
    // (Every tick here stands for one with answers: the poll gives up after
    // a few silent ones.)
    putBalancers(s.w, {a, a, b});
    s.w.timerBMS_Tick();
    testsupport::pump(100);
    EXPECT_EQ(rec.status().written, 3u);
    // New firmware on balancer 3 is news; the others are not.
    b.fwVersion = 0x000102FF;
    putBalancers(s.w, {a, a, b});
    s.w.timerBMS_Tick();
    ASSERT_TRUE(writtenReaches(rec, 4));
    testsupport::pump(100);
    EXPECT_EQ(rec.status().written, 4u);

    auto* page = s.w.findChild<CalibrationPage*>();
    page->tbSerial->setText("SN123456789");
    page->tbCapacity->setText("100");
    page->tbProdID->setText("A602");
    page->buttonSetParams_Click();
    ASSERT_TRUE(writtenReaches(rec, 6));  // one per pack on the loop

    auto store = records::openSqliteStore(file);
    const auto h = store->history("SN-B");
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0].station, "bench-7");
    EXPECT_EQ(h[0].balancer, "SN-B#003");
    EXPECT_EQ(h[0].summary(), "firmware v01.01, bootloader v02.00-beta06, position 3");
    EXPECT_EQ(h[1].summary(), "firmware v01.02, bootloader v02.00-beta06, position 3");
    EXPECT_EQ(h[2].summary(), "battery parameters capacity=100 Ah product=A602 serial=SN123456789, saved");
    EXPECT_EQ(store->history("SN-A").size(), 3u);
    EXPECT_EQ(store->pack("SN-A")->model, "100 Ah");
    EXPECT_TRUE(s.w.findChild<QLabel*>("recordsStatus")->text().isEmpty());
}

TEST(PackRecordsWindow, HistoryShowsTimelineRunsPlotAndExports)
{
    const std::string file = home->file("history.sqlite");
    const std::string odd("P'7;\xFF", 5);
    records::Run r1 = recordstest::run(odd, 2, 2, 2'000'000'000'000'000, "pass");
    records::Run r2 = recordstest::run(odd, 2, 2, 2'000'100'000'000'000, "fail");
    r2.measurements[1].value = 4000;
    r2.measurements[1].verdict = "fail";
    {
        auto store = records::openSqliteStore(file);
        store->write({recordstest::sighting(odd, 1, 1'999'000'000'000'000), r1, r2,
                      recordstest::sighting("OTHER", 1, 1'999'000'000'000'000)});
    }
    ServiceWindow s(batteryTab);
    s.w.packRecords->configure(QString::fromStdString(file), {});
    QTest::mouseClick(s.w.findChild<QPushButton*>("cmdPackHistory"), Qt::LeftButton);
    auto* win = s.w.findChild<PackHistoryWindow*>("packHistoryWindow");
    ASSERT_NE(win, nullptr);
    ASSERT_TRUE(waitFor([&] { return win->lstPacks->count() == 2; }, 5000));

    win->tbSearch->setText("NOPE");
    QTest::mouseClick(win->cmdSearch, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return win->lblHistoryStatus->text().contains("No pack or balancer"); }, 5000));

    // A balancer's serial, typed with \xNN as the lists show it.
    win->tbSearch->setText("P'7;\\xFF#002");
    QTest::keyClick(win->tbSearch, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return win->timelineView->rowCount() == 3; }, 5000));
    EXPECT_TRUE(win->lblPack->text().startsWith("Pack P'7;\\xFF (balancer P'7;\\xFF#002): product A602"))
        << win->lblPack->text().toStdString();
    // Newest first, each verdict in its own colour.
    EXPECT_EQ(win->timelineView->item(0, 1)->text(), "run");
    EXPECT_EQ(win->timelineView->item(0, 5)->text(), "fail");
    EXPECT_EQ(win->timelineView->item(0, 5)->foreground().color(), QColor(Qt::red));
    EXPECT_EQ(win->timelineView->item(1, 5)->text(), "pass");
    EXPECT_EQ(win->timelineView->item(2, 1)->text(), "sighting");

    win->timelineView->setCurrentCell(0, 0);
    ASSERT_TRUE(waitFor([&] { return win->measurementsView->rowCount() == 4; }, 5000));
    EXPECT_EQ(win->measurementsView->item(0, 1)->text(), "4000");  // failures first
    EXPECT_EQ(win->measurementsView->item(0, 5)->text(), "fail");

    // The balancer searched for is chosen; its values over both runs.
    ASSERT_TRUE(waitFor([&] { return win->cbMeasurement->count() == 2; }, 5000));
    EXPECT_EQ(win->cbBalancer->currentText(), "P'7;\\xFF#002");
    win->cbMeasurement->setCurrentIndex(0);
    auto points = [&] {
        const auto series = win->balancerChart->chart()->series();
        return series.isEmpty() ? -1 : static_cast<int>(static_cast<QLineSeries*>(series[0])->count());
    };
    ASSERT_TRUE(waitFor([&] { return points() == 2; }, 5000));

    const QString csv = QString::fromStdString(home->file("export.csv"));
    win->chooseExportFile = [csv] { return csv; };
    QTest::mouseClick(win->cmdExportCsv, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return win->lblHistoryStatus->text().startsWith("Exported"); }, 5000));
    const std::string text = slurp(csv);
    EXPECT_NE(text.find("\"P'7;\\xFF\""), std::string::npos) << text;
    EXPECT_EQ(text.find("OTHER"), std::string::npos);
    EXPECT_NE(text.find(",measurement,"), std::string::npos);
}

// One pack seen over two connections and tested four times in a day, then
// the window is pointed at another store.
TEST(PackRecordsWindow, HistoryGroupsConnectionsSortsFailuresFirstAndForgetsAStoreLeft)
{
    const std::string file = home->file("timeline.sqlite");
    const std::string other = home->file("timeline-other.sqlite");
    const std::string pack = "PK";
    const records::Micros t0 = 2'000'000'000'000'000;
    constexpr records::Micros hour = 3'600'000'000;
    const std::string longName = "cell voltage at the end of the discharge, balancer under load";
    {
        std::vector<records::Record> batch;
        // One connection: 16 balancers in one tick, one of them on older firmware.
        for (int id = 1; id <= 16; ++id)
            batch.push_back(recordstest::sighting(pack, id, t0, id == 16 ? 0x000101FFu : 0x000102FFu));
        // The next connection: only the updated balancer is news.
        batch.push_back(recordstest::sighting(pack, 16, t0 + hour));
        const char* verdicts[] = {"pass", "marginal", "aborted", "fail"};
        for (int i = 0; i < 4; ++i) {
            records::Run r = recordstest::run(pack, 2, 2, t0 + (2 + i) * hour, verdicts[i]);
            if (i == 0)
                r.operatorName = r.station = "";
            if (i == 1)
                r.measurements[1].verdict = "marginal";  // balancer 1's m1
            if (i == 3) {
                r.measurements.resize(1);
                r.measurements[0].name = "m1";
                r.measurements[0].value = 3700;
                r.measurements[0].verdict = "fail";
                const struct {
                    std::string name;
                    double value;
                    const char* verdict;
                } more[] = {{"A", 1, "pass"},
                            {longName, 2, "fail"},
                            {"C", 3, "marginal"},
                            {"D", std::nan(""), "skipped"},
                            {"E", 5, "fail"}};
                for (const auto& m : more) {
                    records::Measurement x = r.measurements[0];
                    x.name = m.name;
                    x.value = m.value;
                    x.verdict = m.verdict;
                    r.measurements.push_back(x);
                }
            }
            batch.push_back(r);
        }
        records::openSqliteStore(file)->write(batch);
        records::openSqliteStore(other)->write({recordstest::sighting("OTHER", 1, t0)});
    }
    ServiceWindow s(batteryTab);
    s.w.packRecords->configure(QString::fromStdString(file), {});
    QTest::mouseClick(s.w.findChild<QPushButton*>("cmdPackHistory"), Qt::LeftButton);
    auto* win = s.w.findChild<PackHistoryWindow*>("packHistoryWindow");
    ASSERT_NE(win, nullptr);
    win->search("PK");
    ASSERT_TRUE(waitFor([&] { return win->timelineView->rowCount() > 0 && win->idle(); }, 5000));

    // Newest first; a connection is one row whatever its number of balancers.
    QTableWidget* tl = win->timelineView;
    ASSERT_EQ(tl->rowCount(), 6);
    const struct {
        const char* event;
        const char* balancer;
        const char* details;
        const char* verdict;
        QColor colour;
    } rows[] = {
        {"run", "", "plan capacity check 3: fail", "fail", Qt::red},
        {"run", "", "plan capacity check 3: aborted", "aborted", QColor(0x80, 0x40, 0xC0)},
        {"run", "", "plan capacity check 3: marginal", "marginal", QColor(0xC0, 0x80, 0x00)},
        {"run", "", "plan capacity check 3: pass", "pass", QColor()},
        {"sighting", "PK#016", "firmware v01.02, bootloader v02.00-beta06, position 16", "", QColor()},
        {"sighting", "16 balancers", "firmware v01.01 ×1, v01.02 ×15, bootloader v02.00-beta06, positions 1–16", "",
         QColor()},
    };
    for (int r = 0; r < 6; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(tl->item(r, 1)->text(), rows[r].event);
        EXPECT_EQ(tl->item(r, 3)->text(), rows[r].balancer);
        EXPECT_EQ(tl->item(r, 4)->text(), rows[r].details);
        EXPECT_EQ(tl->item(r, 5)->text(), rows[r].verdict);
        if (rows[r].colour.isValid())
            EXPECT_EQ(tl->item(r, 5)->foreground().color(), rows[r].colour);
        else
            EXPECT_EQ(tl->item(r, 5)->foreground().style(), Qt::NoBrush);
    }

    // Only what is known of who ran it, and where.
    const struct {
        int row;
        const char* says;
    } who[] = {{3, "Run of plan capacity check 3: pass; reports:"}, {0, "Run of plan capacity check 3 by op at bench-1: fail"}};
    for (const auto& w : who) {
        tl->setCurrentCell(w.row, 0);
        ASSERT_TRUE(waitFor([&] { return win->idle() && win->lblHistoryStatus->text().startsWith("Run of"); }, 5000));
        EXPECT_TRUE(win->lblHistoryStatus->text().startsWith(w.says)) << win->lblHistoryStatus->text().toStdString();
        EXPECT_FALSE(win->lblHistoryStatus->text().contains("  ")) << win->lblHistoryStatus->text().toStdString();
        win->lblHistoryStatus->clear();
    }

    // The failed run's values: failures first, in the run's order within a
    // verdict; a click sorts by number, a value not measured last; every
    // name shown whole.
    QTableWidget* mv = win->measurementsView;
    ASSERT_EQ(mv->rowCount(), 6);
    const auto names = [mv] {
        QStringList out;
        for (int r = 0; r < mv->rowCount(); ++r)
            out << mv->item(r, 0)->text();
        return out.join('|');
    };
    EXPECT_EQ(names(), "m1|" + QString::fromStdString(longName) + "|E|C|D|A");
    EXPECT_TRUE(mv->isSortingEnabled());
    mv->sortByColumn(1, Qt::AscendingOrder);
    EXPECT_EQ(names(), "A|" + QString::fromStdString(longName) + "|C|E|m1|D");
    EXPECT_EQ(mv->textElideMode(), Qt::ElideNone);
    for (int c = 0; c < mv->columnCount(); ++c)
        for (int r = 0; r < mv->rowCount(); ++r)
            EXPECT_GE(mv->columnWidth(c), mv->fontMetrics().horizontalAdvance(mv->item(r, c)->text()))
                << mv->item(r, c)->text().toStdString();

    // Balancer 1's m1 over the four runs: times on the axis, the limits
    // drawn, each verdict that is not a pass marked in its colour.
    win->cbBalancer->setCurrentIndex(win->cbBalancer->findText("PK#001"));
    ASSERT_TRUE(waitFor([&] { return win->idle() && win->cbMeasurement->findText("m1") >= 0; }, 5000));
    win->cbMeasurement->setCurrentIndex(win->cbMeasurement->findText("m1"));
    QChart* chart = win->balancerChart->chart();
    ASSERT_TRUE(waitFor([&] { return win->idle() && !chart->series().isEmpty(); }, 5000));
    std::map<QString, std::vector<QPointF>> drawn;
    std::map<QString, QColor> colours;
    for (auto* series : chart->series()) {
        auto* xy = static_cast<QXYSeries*>(series);
        const auto pts = xy->points();
        drawn[series->objectName()].insert(drawn[series->objectName()].end(), pts.begin(), pts.end());
        colours[series->objectName()] = xy->color();
    }
    EXPECT_EQ(drawn["balancerSeries"].size(), 4u);
    ASSERT_FALSE(drawn["lowLimit"].empty());
    ASSERT_FALSE(drawn["highLimit"].empty());
    for (const auto& p : drawn["lowLimit"])
        EXPECT_EQ(p.y(), 3000);
    for (const auto& p : drawn["highLimit"])
        EXPECT_EQ(p.y(), 3600);
    EXPECT_EQ(drawn["marks marginal"].size(), 1u);
    EXPECT_EQ(colours["marks marginal"], QColor(0xC0, 0x80, 0x00));
    EXPECT_EQ(drawn["marks fail"].size(), 1u);
    EXPECT_EQ(colours["marks fail"], QColor(Qt::red));
    auto* xAxis = qobject_cast<QDateTimeAxis*>(chart->axes(Qt::Horizontal).value(0));
    ASSERT_NE(xAxis, nullptr);
    EXPECT_TRUE(xAxis->format().contains("hh:mm")) << xAxis->format().toStdString();
    auto* yAxis = qobject_cast<QValueAxis*>(chart->axes(Qt::Vertical).value(0));
    ASSERT_NE(yAxis, nullptr);
    EXPECT_LT(yAxis->min(), 3000);
    EXPECT_GT(yAxis->max(), 3700);

    // Another store: nothing of this one stays on screen.
    s.w.packRecords->configure(QString::fromStdString(other), {});
    EXPECT_EQ(tl->rowCount(), 0);
    EXPECT_EQ(mv->rowCount(), 0);
    EXPECT_TRUE(chart->series().isEmpty());
    EXPECT_TRUE(win->lblPack->text().isEmpty());
    EXPECT_EQ(win->cbBalancer->count(), 0);
    EXPECT_FALSE(win->cmdExportCsv->isEnabled());
    ASSERT_TRUE(waitFor([&] { return win->idle() && win->lstPacks->count() > 0; }, 5000));
    ASSERT_EQ(win->lstPacks->count(), 1);
    EXPECT_EQ(win->lstPacks->item(0)->text(), "OTHER");
}

TEST(PackRecordsWindow, SettingsRefuseAPasswordAndAFailingStoreIsShown)
{
    ServiceWindow s(batteryTab);
    PackRecords& rec = *s.w.packRecords;
    RecordsSettingsDialog dialog(rec, &s.w);
    dialog.tbRecordsLocation->setText("postgresql://kvst:secret@db.example/records");
    EXPECT_FALSE(dialog.apply());
    EXPECT_TRUE(dialog.lblRecordsProblem->text().contains("~/.pgpass"));
    EXPECT_NE(rec.location().toStdString().find("secret"), 0u);
    EXPECT_EQ(rec.location().indexOf("secret"), -1);

    // A store that cannot be written: the line on the tab says so, the
    // window goes on.
    dialog.tbRecordsLocation->setText("/proc/kvst-none/records.sqlite");
    ASSERT_TRUE(dialog.apply());
    rec.keep(recordstest::sighting("X", 1, 1));
    auto* status = s.w.findChild<QLabel*>("recordsStatus");
    ASSERT_TRUE(waitFor([&] { return status->toolTip().contains("Records not stored"); }, 6000));
    EXPECT_GE(rec.status().failures, 1u);
    // One line beside the button, never cut off: a long text is shortened
    // with "…" and read whole in the tip.
    EXPECT_FALSE(status->wordWrap());
    EXPECT_GE(status->contentsRect().height(), status->fontMetrics().height());
    EXPECT_LE(status->fontMetrics().horizontalAdvance(status->text()), status->contentsRect().width());
    EXPECT_TRUE(status->text().startsWith(status->toolTip().left(10))) << status->text().toStdString();
}

int main(int argc, char** argv)
{
    recordstest::TempDir dir;
    home = &dir;
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dir.file("data")));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir.file("config")));
    int rc;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
    }
    return rc;
}
