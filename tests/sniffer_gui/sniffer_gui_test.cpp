// The "Data Sniffer" tab offscreen, inside a scripted loop on a
// pseudo-terminal: traffic passes through unchanged while the window is busy,
// and the BMS info and the list follow it.
#include "shared/cell_list_model.h"
#include "shell/diag_form.h"
#include "sniffer/sniffer_page.h"
#include "../sniffer/bus_streams.h"
#include "../support/pty_pair.h"
#include "../support/qt_wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QThread>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using namespace teststreams;
using testsupport::PtyPair;
using testsupport::waitFor;

namespace {

struct Window {
    diag_form form;
    PtyPair pty;

    Window()
    {
        bus::Trace::setSink([](std::string_view, bus::TraceColour) {});
        form.show();
        QSignalSpy opened(&form.context().link, &SerialLink::opened);
        form.context().link.open(QString::fromStdString(pty.slavePath()));
        EXPECT_TRUE(waitFor([&] { return opened.count() == 1; }, 2000));
        // The start-up mode switch ends the balancers' test mode once its
        // pause is over; that frame is not part of the sniffed traffic.
        EXPECT_TRUE(waitFor([&] { return !form.modeSwitchPending(); }, 2000));
        form.context().link.sync();
        pty.read(0, 50ms);
        form.tabControl1->setCurrentWidget(form.tabSniffer);
    }
    ~Window() { bus::Trace::setSink({}); }
    QString rowText(int row, int col) const { return form.dataSnifferModel->text(row, col); }
};

} // namespace

TEST(SnifferTab, ControlsAsShownFirst)
{
    Window w;
    SnifferPage& p = *w.form.snifferPage;
    EXPECT_EQ(p.groupBox7->title(), "BMS info");
    EXPECT_EQ(p.label34->text(), "*Datasniffer supports a maximum readout of 160 cells, more might produce unexpected results");
    EXPECT_FALSE(p.tbSnifferBMSstatus->isVisible());
    EXPECT_FALSE(p.labelStatus->isVisible());
    EXPECT_TRUE(p.tbSnifferBMSv->isVisible());
    EXPECT_TRUE(p.tbSnifferBMSv->isReadOnly());
    EXPECT_EQ(w.form.dataSnifferGridView->columnWidth(8), 260);
}

TEST(SnifferTab, ReadoutsInTheUserLocaleAndClearedOnAGeneralTab)
{
    Window w;
    SnifferPage& p = *w.form.snifferPage;
    Bytes s = infoHeader(0xE4A3, std::string_view("ABCD\0XYZ", 8), 0);
    append(s, cellsHeader(3412, -1, 10000, 0x00C1, 0));
    w.pty.write(s);
    EXPECT_EQ(w.pty.read(s.size(), 2000ms), s);
    ASSERT_TRUE(waitFor([&] { return p.tbSnifferBMSa->text() == "-0.1"; }, 2000));
    EXPECT_EQ(p.tbSnifferBMSv->text(), "1,000.0");
    EXPECT_EQ(p.tbSnifferBMSsetpoint->text(), "3412");
    EXPECT_EQ(p.tbSnifferBMSstatus->text(), "00C1");
    EXPECT_EQ(p.tbSnifferBMSpid->text(), "E4A3");
    EXPECT_EQ(p.tbSnifferBMSSerial->text(), "ABCD");

    w.form.tabControl1->setCurrentWidget(w.form.tabBattery); // stays filled: not a general tab
    EXPECT_EQ(p.tbSnifferBMSv->text(), "1,000.0");
    w.form.tabControl1->setCurrentWidget(w.form.tabConnection);
    for (QLineEdit* box : {p.tbSnifferBMSSerial, p.tbSnifferBMSpid, p.tbSnifferBMSv, p.tbSnifferBMSa,
                           p.tbSnifferBMSsetpoint, p.tbSnifferBMSstatus})
        EXPECT_TRUE(box->text().isEmpty()) << box->objectName().toStdString();
}

// A live loop of 160 balancers, one measurement chain after another at the
// line rate, while the window thread stops until the last byte has come
// back: the traffic must pass as if the window did not exist. Judged by what
// came back, not by a latency, so a loaded machine cannot fail it.
TEST(SnifferTab, PassesTrafficThroughWhileTheWindowIsBlocked)
{
    Window w;
    Bytes stream;
    for (int k = 0; k < 12; ++k)
        append(stream, measurementChain(160, static_cast<int16_t>(k), static_cast<uint16_t>(530 + k)));

    std::atomic<bool> done{false};
    Bytes echoed;
    std::chrono::steady_clock::duration worst{};
    std::thread peer([&] {
        constexpr size_t chunk = 100; // 4 ms of traffic at 250000 Bd
        auto next = std::chrono::steady_clock::now();
        const auto giveUp = next + 20s;
        size_t sent = 0;
        std::vector<std::pair<size_t, std::chrono::steady_clock::time_point>> pendingChunks;
        while (echoed.size() < stream.size()) {
            const auto now = std::chrono::steady_clock::now();
            if (sent < stream.size() && now >= next) {
                const size_t n = std::min(chunk, stream.size() - sent);
                w.pty.write(Bytes(stream.begin() + static_cast<long>(sent), stream.begin() + static_cast<long>(sent + n)));
                sent += n;
                pendingChunks.emplace_back(sent, now);
                next += 4ms;
            }
            const Bytes got = w.pty.read(0, 2ms);
            echoed.insert(echoed.end(), got.begin(), got.end());
            while (!pendingChunks.empty() && echoed.size() >= pendingChunks.front().first) {
                worst = std::max(worst, std::chrono::steady_clock::now() - pendingChunks.front().second);
                pendingChunks.erase(pendingChunks.begin());
            }
            if (now > giveUp)
                break;
        }
        done = true;
    });

    waitFor([] { return false; }, 60);
    // The window thread is busy, handling no event, until the peer is done
    // (every byte back, or the peer gave up).
    while (!done.load())
        QThread::msleep(1);
    peer.join();

    EXPECT_EQ(echoed, stream) << "worst echo " << std::chrono::duration_cast<std::chrono::milliseconds>(worst).count()
                              << " ms";

    SnifferPage& p = *w.form.snifferPage;
    ASSERT_TRUE(waitFor([&] { return p.tbSnifferBMSv->text() == "54.1"; }, 2000));
    EXPECT_EQ(p.tbSnifferBMSa->text(), "1.1");
    ASSERT_TRUE(waitFor([&] { return w.rowText(159, tester::colCellId) == "160"; }, 2000));
    EXPECT_EQ(w.form.context().state.numCells, 160);
    EXPECT_EQ(w.rowText(0, tester::colVoltage), "3.301");
    EXPECT_TRUE(w.rowText(160, tester::colCellId).isEmpty());
}

// The list shows one whole chain: what the chain left when it ended, even if
// the window thread gets to it only after the next QUERY_BALANCER_INFO (which
// empties the count) and part of the next chain were decoded.
TEST(SnifferTab, ListShowsTheFinishedChainWhenTheWindowCatchesUpLate)
{
    Window w;
    Bytes chainA = infoHeader(0xE4A3, "BMS00012345", bus::RECORD_BALANCER_INFO);
    for (int id = 1; id <= 3; ++id)
        append(chainA, infoRecord(id, "AAAAAAAAAA" + std::to_string(id), 0, id == 3 ? 0 : 1));
    Bytes partOfB = infoHeader(0xE4A3, "BMS00012345", bus::RECORD_BALANCER_INFO);
    append(partOfB, infoRecord(1, "BBBBBBBBBB1", 0, 1));
    Bytes s = chainA;
    append(s, partOfB);

    w.pty.write(s);
    QThread::msleep(400); // the window thread is busy while both are decoded
    EXPECT_EQ(w.pty.read(s.size(), 2000ms), s);
    ASSERT_TRUE(waitFor([&] { return w.rowText(0, tester::colSerial) != ""; }, 2000));
    testsupport::pump(100);
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(w.rowText(r, tester::colSerial).toStdString(), "AAAAAAAAAA" + std::to_string(r + 1)) << "row " << r;
    EXPECT_TRUE(w.rowText(3, tester::colCellId).isEmpty());

    // The rest of the next chain: now that one shows, whole.
    const Bytes restOfB = infoRecord(2, "BBBBBBBBBB2", 0, 0);
    w.pty.write(restOfB);
    ASSERT_TRUE(waitFor([&] { return w.rowText(0, tester::colSerial) == "BBBBBBBBBB1"; }, 2000));
    EXPECT_EQ(w.rowText(1, tester::colSerial), "BBBBBBBBBB2");
    EXPECT_TRUE(w.rowText(2, tester::colCellId).isEmpty());
}

// The list repaints only the cells a refresh signals, so a changed cell left
// out of every signalled range would keep showing its old value, colour or
// shade; and unchanged cells are not signalled, or every refresh would
// repaint the whole list again.
TEST(SnifferList, RefreshSignalsTheCellsThatChangedAndNoOthers)
{
    bus::BalancerTables tables;
    tester::CellLists lists;
    CellListModel model(lists, CellListModel::Kind::Cells);
    const int columns = model.columnCount();
    const QList<int> roles = {Qt::DisplayRole, Qt::ForegroundRole, Qt::FontRole, Qt::BackgroundRole};
    auto shown = [&] {
        std::vector<QVariant> v;
        for (int r = 0; r < tester::listRowCount; ++r)
            for (int c = 1; c < columns; ++c)
                for (int role : roles)
                    v.push_back(model.data(model.index(r, c), role));
        return v;
    };
    auto load = [&](int n, int mvOfThird, const char* serialOfSecond) {
        for (int id = 1; id <= n; ++id) {
            tables.storeBalancerInfo(infoRecord(id, id == 2 ? serialOfSecond : "SAME0000000", 1, 0).data());
            tables.storeCellMeasurement(measurementRecord(id, id == 3 ? mvOfThird : 3300, 100, 215, 0).data());
        }
        lists.UpdateCellData(tables, n, 0);
    };

    struct Step {
        const char* what;
        int balancers;
        int mvOfThird;
        const char* serialOfSecond;
        const char* locale;
        int signalledCells; // -1: not checked
    };
    const Step steps[] = {
        {"first chain", 5, 3300, "SAME0000000", "en_US", -1},
        {"the same again", 5, 3300, "SAME0000000", "en_US", 0},
        {"one voltage moves", 5, 3301, "SAME0000000", "en_US", 1},
        {"that voltage out of range (colour, bold)", 5, 3800, "SAME0000000", "en_US", 1},
        {"another serial (shades flip)", 5, 3800, "OTHER000000", "en_US", -1},
        {"fewer balancers", 3, 3800, "OTHER000000", "en_US", -1},
        {"decimal comma", 3, 3800, "OTHER000000", "de_DE", -1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const std::vector<QVariant> before = shown();
        QLocale::setDefault(QLocale(step.locale));
        load(step.balancers, step.mvOfThird, step.serialOfSecond);
        QSignalSpy spy(&model, &QAbstractItemModel::dataChanged);
        model.refresh();
        const std::vector<QVariant> after = shown();

        std::vector<bool> signalled(static_cast<size_t>(tester::listRowCount * columns), false);
        int count = 0;
        for (const QList<QVariant>& args : spy) {
            const auto tl = args[0].value<QModelIndex>(), br = args[1].value<QModelIndex>();
            for (int r = tl.row(); r <= br.row(); ++r)
                for (int c = tl.column(); c <= br.column(); ++c, ++count)
                    signalled[static_cast<size_t>(r * columns + c)] = true;
        }
        size_t i = 0;
        for (int r = 0; r < tester::listRowCount; ++r)
            for (int c = 1; c < columns; ++c)
                for (size_t k = 0; k < static_cast<size_t>(roles.size()); ++k, ++i) {
                    if (before[i] != after[i]) {
                        EXPECT_TRUE(signalled[static_cast<size_t>(r * columns + c)])
                            << "row " << r << " column " << c << " role " << roles[static_cast<qsizetype>(k)];
                    }
                }
        if (step.signalledCells >= 0) {
            EXPECT_EQ(count, step.signalledCells);
        }
    }
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

int main(int argc, char** argv)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
