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
    EXPECT_EQ(win->measurementsView->item(1, 1)->text(), "4000");
    EXPECT_EQ(win->measurementsView->item(1, 5)->text(), "fail");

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
    ASSERT_TRUE(waitFor([&] { return status->text().contains("Records not stored"); }, 6000));
    EXPECT_GE(rec.status().failures, 1u);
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
