// The "Battery tester" tab offscreen, with a scripted balancer loop on a
// pseudo-terminal: what the list shows after one info and one measurement chain.
#include "battery_tester/battery_tester_page.h"
#include "bus/bytes.h"
#include "bus/crc8.h"
#include "bus/frames.h"
#include "shared/cell_list_model.h"
#include "shell/diag_form.h"
#include "tester/poll_cycle.h"
#include "../support/pty_pair.h"
#include "../support/qt_wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <cstring>

using namespace std::chrono_literals;
using testsupport::PtyPair;
using testsupport::pump;
using testsupport::waitFor;
using Bytes = std::vector<uint8_t>;

namespace {


// One scripted balancer. Its id is its position in `loop` plus one, and the answer builders below
// index the table that way.
struct Balancer {
    const char* serial;
    uint8_t status;  // info status: bit 0 measures current, bit 1 high range
    int mv;          // 0: no measurement
    int ma;
    int deciC;
};

// Two 4-cell batteries; voltages across the colour boundaries.
const Balancer loop[] = {
    {"SERIAL-A001", 0x03, 3300, -1500, 250}, {"SERIAL-A001", 0x00, 3760, 0, 251},
    {"SERIAL-A001", 0x00, 3750, 0, 252},      {"SERIAL-A001", 0x00, 3650, 0, 253},
    {"SERIAL-B002", 0x01, 2800, 40500, -5},   {"SERIAL-B002", 0x00, 2790, 0, 0},
    {"SERIAL-B002", 0x00, 2650, 0, 0},        {"SERIAL-B002", 0x00, 0, 0, 0},
};
// Must equal the number of entries in `loop`: the answers read loop[id - 1] up to this id, and the
// last id ends the chain.
constexpr int n = 8;

// The loop passes the request back with the balancers' records appended.
Bytes answerInfo(const Bytes& request)
{
    // Skips the 10-byte preamble and keeps the 22-byte query. Byte 20 is set because records now
    // follow, which makes the old checksum stale, so it is computed again over the 21 bytes before
    // it.
    Bytes out(request.begin() + 10, request.begin() + 32);
    out[20] = 1;
    bus::calcCRC(out.data(), 21);
    for (int id = 1; id <= n; ++id) {
        Bytes r(32, 0);
        r[0] = 1;
        r[1] = loop[id - 1].status;
        bus::putU16(&r[2], static_cast<uint16_t>(id));
        std::memcpy(&r[4], loop[id - 1].serial, 11);
        bus::putU16(&r[16], 0xA602);
        bus::putU32(&r[20], 0x000102FF);
        bus::putU32(&r[24], 0x00FFFFFF);
        // A non-zero byte announces another record and 0 ends the chain, so it has to be set
        // before the checksum over bytes 0 to 30 is taken.
        r[30] = id == n ? 0 : 1;
        bus::calcCRC(r.data(), 31);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

// Keeps the 26-byte header unchanged, so its checksum stays valid, and puts fresh 12-byte records
// in place of the request slots that came with the query.
Bytes answerMeasurements(const Bytes& request)
{
    Bytes out(request.begin() + 10, request.begin() + 36);
    for (int id = 1; id <= n; ++id) {
        const auto& b = loop[id - 1];
        Bytes r(12, 0);
        r[0] = 2;
        bus::putU16(&r[2], static_cast<uint16_t>(id));
        // An all-zero word stands for "no measurement" and must not go through packMeasurement;
        // balancer 8 uses it, and its row then shows "-".
        bus::putU32(&r[4], b.mv ? static_cast<uint32_t>(bus::packMeasurement(b.mv, b.ma)) : 0u);
        // Tenths of a degree sit above the low five bits: 250 (25.0 degC) becomes 8000, and the
        // list shows it as "25.0".
        bus::putU16(&r[8], static_cast<uint16_t>(b.deciC << 5));
        r[10] = id == n ? 0 : 2;
        bus::calcCRC(r.data(), 11);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

// These helpers ask the model by role, so they check what the view is given and not painted
// pixels. The background is read from column 1 as a sample for its row.
QString text(QTableView* v, int row, int col) { return v->model()->index(row, col).data().toString(); }
QColor fg(QTableView* v, int row, int col) { return v->model()->index(row, col).data(Qt::ForegroundRole).value<QBrush>().color(); }
QColor bg(QTableView* v, int row) { return v->model()->index(row, 1).data(Qt::BackgroundRole).value<QBrush>().color(); }
bool bold(QTableView* v, int row, int col) { return v->model()->index(row, col).data(Qt::FontRole).value<QFont>().bold(); }

} // namespace

TEST(BatteryTesterTab, InfoAndMeasurementChainsFillTheList)
{
    PtyPair pty;
    const QString path = QString::fromStdString(pty.slavePath());
    // The lister is set on the class and not on one link, so it outlives this window; the last
    // line of the test takes it back.
    SerialLink::setPortLister([path] { return QStringList{path}; });
    diag_form w;
    w.show();
    w.diag_form_Activated();
    w.comboBox1->setCurrentIndex(0);
    ASSERT_TRUE(waitFor([&] { return w.windowTitle().endsWith(path); }, 2000));
    w.timerBMS->stop(); // the test ticks by hand
    // Two "TESTER END" frames: the start-up switch to Connection (run when
    // the tab changes, if its pause is not over yet) and this one.
    w.tabControl1->setCurrentWidget(w.tabBMS);
    ASSERT_TRUE(waitFor([&] { return !w.modeSwitchPending(); }, 2000));
    // Stopped once more after the mode switch: a tick of the timer's own would put an extra query
    // on the line and shift the reads below.
    w.timerBMS->stop();
    w.context().link.sync();
    // Takes the mode-switch frames off the line, so that the next 32 bytes are the query alone.
    pty.read(0, 300ms);

    // No balancer is known yet, so this tick asks for the balancer info: 10 preamble bytes and a
    // 22-byte frame.
    w.timerBMS_Tick();
    const Bytes infoQuery = pty.read(32, 2000ms);
    ASSERT_EQ(infoQuery.size(), 32u);
    EXPECT_EQ(Bytes(infoQuery.begin() + 10, infoQuery.end()), bus::queryBalancerInfo());
    pty.write(answerInfo(infoQuery));
    ASSERT_TRUE(waitFor([&] { return w.context().state.balancersInfo.load(); }, 2000));
    EXPECT_EQ(w.context().state.numCells, n);

    // Now balancersInfo is set and eight balancers are known, so the tick asks for measurements:
    // 10 + 26 + 12 * 8 = 132 bytes.
    w.timerBMS_Tick();
    const Bytes measQuery = pty.read(36 + 12 * n, 2000ms);
    ASSERT_EQ(measQuery.size(), 36u + 12u * n);
    EXPECT_EQ(measQuery[10 + 1], bus::QUERY_CELL_MEASUREMENTS);
    EXPECT_EQ(measQuery[36 + 12 * (n - 1) + 10], 0) << "last slot ends the chain";
    pty.write(answerMeasurements(measQuery));
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(w.context().tables.mutex);
        // Balancer 7 is the last one with a measurement. Its record alone does not prove that the
        // chain is over, hence the second condition on frameReceiving.
        return w.context().tables.balancer[7].id == 7 && !w.context().state.frameReceiving;
    }, 2000));

    // This tick renders what the chain brought in. It also sends a query of its own, which stays
    // unread until the end of the test.
    w.timerBMS_Tick();
    QTableView* v = w.batteryTesterGridView;
    EXPECT_EQ(text(v, 0, 1), "1");
    EXPECT_EQ(text(v, 0, 2), "3.300");
    // The letter follows the info status: 0x03 has the high-range bit and gives "H", 0x01 in row 4
    // gives "L". Milliamperes are shown as amperes with one decimal.
    EXPECT_EQ(text(v, 0, 3), "H: -1.5");
    EXPECT_EQ(text(v, 0, 4), "25.0");
    EXPECT_EQ(text(v, 0, 5), "SERIAL-A001");
    EXPECT_EQ(text(v, 0, 6), "v01.02");
    EXPECT_EQ(text(v, 0, 7), "A602");
    EXPECT_EQ(text(v, 0, 8), "---");
    EXPECT_EQ(text(v, 4, 3), "L: 40.5");
    EXPECT_EQ(text(v, 1, 3), "-") << "no current sensor";
    EXPECT_EQ(text(v, 7, 2), "-") << "no measurement";
    EXPECT_EQ(text(v, 8, 1), "") << "beyond the known balancers";

    // Colours by voltage: red bold, dark orange bold, black regular; limits are milder.
    const QColor red(Qt::red), orange(255, 140, 0), black(Qt::black);
    // The table pins both sides of the limits: 3760 is red but 3750 orange, 3650 black, 2800 black
    // but 2790 orange, 2650 red. Row 7 is left out because it has no voltage.
    const struct {
        int row;
        QColor colour;
        bool isBold;
    } colours[] = {{0, black, false}, {1, red, true},    {2, orange, true}, {3, black, false},
                   {4, black, false}, {5, orange, true}, {6, red, true}};
    for (const auto& c : colours) {
        EXPECT_EQ(fg(v, c.row, 2), c.colour) << "row " << c.row;
        EXPECT_EQ(bold(v, c.row, 2), c.isBold) << "row " << c.row;
    }
    // The shade changes where the serial number changes, so the four rows of the first battery are
    // white and those of the second grey.
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(bg(v, r), QColor(Qt::white)) << r;
    for (int r = 4; r < 8; ++r)
        EXPECT_EQ(bg(v, r), QColor(220, 220, 220)) << r;

    // The sniffer's list shows the same rows; the calibration list its own columns.
    EXPECT_EQ(text(w.dataSnifferGridView, 0, 2), "3.300");
    EXPECT_EQ(text(w.calibrationGridView, 0, 7), "V, T, I");
    EXPECT_EQ(text(w.calibrationGridView, 1, 7), "V, T");

    // Read-outs: two batteries of 12 V class in series on a 12 V system.
    EXPECT_EQ(w.batteryTesterPage->sysVoltage->currentText(), "12");
    EXPECT_FALSE(w.batteryTesterPage->textBatV->text().isEmpty());
    EXPECT_EQ(w.batteryTesterPage->textBalSetP->text(), "3.400");

    // The query of the rendering tick carries what it computed.
    const Bytes next = pty.read(36 + 12 * n, 2000ms);
    ASSERT_EQ(next.size(), 36u + 12u * n);
    EXPECT_EQ(bus::getU16(&next[10 + 4]), 3400);
    EXPECT_EQ(bus::getU16(&next[10 + 8]), w.pollCycle().params().batVoltage);
    SerialLink::setPortLister({});
}

// A refused text turns the box red and leaves the last accepted number in force. 0 and 1001 lie
// just outside what is accepted, and the next good number takes the red away.
TEST(BatteryTesterTab, SetpointCorrectionRefusesBadTextAndKeepsTheLastValue)
{
    diag_form w;
    auto* box = w.batteryTesterPage->tbSetting;
    EXPECT_EQ(box->text(), "5");
    EXPECT_EQ(w.batteryTesterPage->setpointCorrection(), 5);
    for (const char* bad : {"0", "abc", "1001", ""}) {
        box->setText(bad);
        EXPECT_EQ(w.batteryTesterPage->setpointCorrection(), 5) << bad;
        EXPECT_TRUE(box->styleSheet().contains("red")) << bad;
    }
    box->setText("20");
    EXPECT_EQ(w.batteryTesterPage->setpointCorrection(), 20);
    EXPECT_FALSE(box->styleSheet().contains("red"));
}

TEST(BatteryTesterTab, FirstShowingHidesTheReadOutsAndGrowsTheList)
{
    diag_form w;
    const int before = w.batteryTesterGridView->height();
    const int snifferBefore = w.dataSnifferGridView->height();
    w.show();
    EXPECT_EQ(w.batteryTesterGridView->height(), before + 147);
    EXPECT_EQ(w.dataSnifferGridView->height(), snifferBefore + 147);
    for (const char* name : {"sysVoltage", "tbSetting", "textBatV", "tbTotalCurrent", "textBalSetP"})
        EXPECT_TRUE(w.findChild<QWidget*>(name)->isHidden()) << name;
    // Only the check boxes take edits, and only from now on.
    auto* m = w.batteryTesterGridView->model();
    EXPECT_TRUE(m->flags(m->index(0, 0)) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(m->flags(m->index(0, 2)) & Qt::ItemIsEditable);
    EXPECT_EQ(m->headerData(0, Qt::Horizontal).toString(), "Select");
    EXPECT_TRUE(m->headerData(0, Qt::Horizontal, Qt::FontRole).value<QFont>().bold());
    EXPECT_EQ(m->rowCount(), 256);
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The expected texts use a decimal point, so the locale of the machine must not decide.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
