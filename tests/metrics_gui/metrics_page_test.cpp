// The metrics tab, offscreen: requests on a real pseudo-terminal, drops,
// navigation and the painted matrix.
#include "metrics/metrics_page.h"
#include "link/serial_link.h"
#include "../metrics/temp_dir.h"
#include "../support/pty_pair.h"
#include "../support/qt_wait.h"

#include "bus/frames.h"
#include "metrics/metrics_file.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using testsupport::PtyPair;
using testsupport::pump;
using testsupport::waitFor;

namespace {


// No adapter plugged in: sends do nothing.
struct NoPort : bus::FrameSink {
    bool isOpen() const override { return false; }
    void write(std::span<const uint8_t>) override {}
};

// Table row 0 and column 0 are the headers, so a cell sits one further on each axis than in the
// matrix: timeInRange(2, 1, 4) is matrix row 2 + 5 * 4 = 22, column 1, and so table row 23, column
// 2. The life span marks which record is on screen.
metrics::MetricsMetadata record(uint16_t instance, uint32_t lifeSpan)
{
    metrics::MetricsMetadata m;
    m.secsLifeSpan = lifeSpan;
    m.secsInSub01C = lifeSpan + 1;
    m.timeInRange(2, 1, 0) = 86399; // table row 3, column 2
    m.timeInRange(2, 1, 4) = 90061; // table row 23, column 2
    m.instance = instance;
    return m;
}

// The text comes from countLineText and metricsSection, so number the records from 1 in order to
// match the count.
std::string metricsFile(std::initializer_list<metrics::MetricsMetadata> records)
{
    std::string s = metrics::countLineText(static_cast<int64_t>(records.size()), 22) + "\n";
    for (const auto& r : records)
        s += metrics::metricsSection(r);
    return s;
}

// Item views get drag and drop events on their viewport, so both events go there, and list must
// really be an item view for the static_cast. The enter event offers copy and move, and the page
// has to accept it as a copy. A failed ASSERT returns only from this helper; the calling test goes
// on.
void dropFiles(QWidget* list, const QStringList& paths)
{
    auto* view = static_cast<QAbstractItemView*>(list)->viewport();
    QMimeData mime;
    QList<QUrl> urls;
    for (const auto& p : paths)
        urls << QUrl::fromLocalFile(p);
    mime.setUrls(urls);
    const QPoint at = view->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &enter);
    ASSERT_TRUE(enter.isAccepted());
    ASSERT_EQ(enter.dropAction(), Qt::CopyAction);
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &drop);
}

// Members are built in this order and destroyed in reverse. sender takes port and state, and page
// takes sender and a callback that changes pollStops, so those must stay declared before page.
struct Page {
    bus::BusState state;
    NoPort port;
    bus::BusSender sender{port, state};
    int pollStops = 0;
    MetricsPage page{nullptr, sender, [this] { ++pollStops; }};
    TempDir tmp;

    QString put(const std::string& name, const std::string& content)
    {
        writeFile(tmp.path / name, content);
        return QString::fromStdString((tmp.path / name).string());
    }
    QString label() const { return page.label143->text(); }
};

} // namespace

TEST(MetricsPage, EveryControlCarriesItsName)
{
    Page p;
    for (const char* name : {"groupBox17", "button14", "listBox4", "listBox2", "groupBox21", "label143", "button13",
                             "button12", "groupBox19", "tbLifeSpan", "tbCyclesBeforeEOL", "tbIR100_110",
                             "tbIR110_120", "tbIR120_130", "tbIR130_150", "tbIR150_175", "tbIR175_200", "tbIR200_225",
                             "tbIROver225", "tbSecsInUndervoltage", "tbSecsInOvervoltage", "tbSecsInSub01C",
                             "groupBox18", "btnToggleFormattingMetrics", "MetricsMatrix"})
        EXPECT_NE(p.page.findChild<QWidget*>(name), nullptr) << name;
    EXPECT_EQ(p.page.button14->text(), "Get All Metrics");
    ASSERT_EQ(p.page.listBox2->count(), 1);
    EXPECT_EQ(p.page.listBox2->item(0)->text(), "Drop metrics .txt here");
    EXPECT_EQ(p.label(), "Instance: -");

    // 4 temperature + 25 state-of-charge + 5 C-rate labels, made once.
    p.page.setDefaultMetricsMatrixData();
    const auto labels = p.page.MetricsMatrix->findChildren<QLabel*>();
    EXPECT_EQ(labels.size(), 34);
    // Both texts are expected once each, so a second set of labels made by the call above would
    // give 4.
    int cRate = 0;
    for (auto* l : labels)
        cRate += l->text() == ">2.0C" || l->text() == "0-0.5C";
    EXPECT_EQ(cRate, 2);
}

TEST(MetricsPage, GetAllMetricsSendsOneFrameOnThePortAndLogsOneLine)
{
    PtyPair pty;
    SerialLink link;
    bus::BusState state;
    bus::BusSender sender(link, state);
    int pollStops = 0;
    MetricsPage page(nullptr, sender, [&] { ++pollStops; });
    // Set up before open(), so the signal cannot be missed.
    QSignalSpy opened(&link, &SerialLink::opened);
    link.open(QString::fromStdString(pty.slavePath()));
    ASSERT_TRUE(waitFor([&] { return opened.count() == 1; }, 2000));

    // Label and selection are moved off their defaults so that the click has something to reset.
    page.label143->setText("Instance: 2");
    page.state().selectedMetricInstanceToDisplay = 2;
    page.button14->click();

    // Ten zero bytes go out ahead of the 19-byte frame, so 29 are read and the frame starts at
    // index 10.
    const auto bytes = pty.read(10 + 19, 2000ms);
    ASSERT_EQ(bytes.size(), 29u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 10), std::vector<uint8_t>(10, 0));
    const std::vector<uint8_t> frame(bytes.begin() + 10, bytes.end());
    EXPECT_EQ(frame[0], 0xAA);
    EXPECT_EQ(frame[1], 0x50);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 4, frame.begin() + 18),
              (std::vector<uint8_t>{1, 4, 0, 4, 0, 4, 0, 4, 0, 4, 0, 4, 0, 0}));
    EXPECT_EQ(frame, bus::requestMetrics(1));
    EXPECT_TRUE(pty.read(0, 200ms).empty());

    ASSERT_EQ(page.listBox4->count(), 1);
    EXPECT_EQ(page.listBox4->item(0)->text(), "Fetching instance 1");
    EXPECT_EQ(pollStops, 1);
    EXPECT_EQ(page.label143->text(), "Instance: -");
    EXPECT_EQ(page.state().instanceIDToFetch, 1);
    EXPECT_EQ(page.state().selectedMetricInstanceToDisplay, 1);

    // From another thread the log line is handed to the window before the frame goes out.
    std::atomic<bool> done{false};
    // Starts at -1, which no list count equals, and is written before done, so the check after
    // join sees the count the worker read.
    std::atomic<int> logged{-1};
    std::thread other([&] {
        page.requestMetrics(3);
        logged = page.listBox4->count(); // the hand-over has completed
        done = true;
    });
    // The worker waits until this thread has added the log line, so events must keep running here.
    // Joining straight away would block both threads.
    ASSERT_TRUE(waitFor([&] { return done.load(); }, 2000));
    other.join();
    EXPECT_EQ(logged, 2);
    EXPECT_EQ(page.listBox4->item(1)->text(), "Fetching instance 3");
    const auto second = pty.read(29, 2000ms);
    ASSERT_EQ(second.size(), 29u);
    // Index 14 is the ten leading zeros plus frame byte 4, the instance number.
    EXPECT_EQ(second[14], 3);
    link.shutdown();
}

// The files differ in life span, so the text box tells which one was read. The match is
// case-sensitive: other.TXT is passed over, and with no match the page stays as it was. In the
// second drop the .hex file comes first and is skipped.
TEST(MetricsPage, DropPicksTheFirstPathEndingInTxt)
{
    Page p;
    const QString hex = p.put("image.hex", metricsFile({record(1, 111)}));
    const QString upper = p.put("other.TXT", metricsFile({record(1, 222)}));
    const QString txt = p.put("metrics_a.txt", metricsFile({record(1, 333)}));

    dropFiles(p.page.listBox2, {hex, upper});
    EXPECT_EQ(p.label(), "Instance: -");
    EXPECT_TRUE(p.page.tbLifeSpan->text().isEmpty());

    dropFiles(p.page.listBox2, {hex, txt});
    EXPECT_EQ(p.label(), "Instance: 1");
    EXPECT_EQ(p.page.tbLifeSpan->text(), "333");
    EXPECT_EQ(p.page.tbSecsInSub01C->text(), "334");
    EXPECT_EQ(p.page.listBox2->count(), 1); // the list only takes drops
}

TEST(MetricsPage, NavigationAndUnreadableFiles)
{
    Page p;
    const QString two = p.put("two.txt", metricsFile({record(1, 10), record(2, 20)}));
    p.page.DragDropParseMetricsFile({two});
    ASSERT_EQ(p.label(), "Instance: 1");

    p.page.button13->click(); // "<" at the first instance
    EXPECT_EQ(p.label(), "Instance: 1");
    EXPECT_EQ(p.page.tbLifeSpan->text(), "10");

    p.page.button12->click();
    EXPECT_EQ(p.label(), "Instance: 2");
    EXPECT_EQ(p.page.tbLifeSpan->text(), "20");
    p.page.button12->click();
    EXPECT_EQ(p.label(), "Instance: 2");
    EXPECT_EQ(p.page.state().selectedMetricInstanceToDisplay, 2);

    // A malformed file shows nothing new and says so.
    std::string broken = metricsFile({record(1, 50), record(2, 60)});
    // rfind hits the cell of record 2, the instance selected now, so the page refuses the file.
    // Record 1 stays intact, which is why going back one instance shows life span 50 from this
    // same file.
    broken.replace(broken.rfind("86399"), 5, "x");
    p.page.DragDropParseMetricsFile({p.put("broken.txt", broken)});
    EXPECT_EQ(p.label(), QString::fromUtf8(metrics::unreadableFileLabel.data()));
    EXPECT_EQ(p.page.tbLifeSpan->text(), "20");
    EXPECT_EQ(p.page.matrixCellText(3, 2), "0d23h59m59s");

    p.page.button13->click();
    EXPECT_EQ(p.label(), "Instance: 1");
    EXPECT_EQ(p.page.tbLifeSpan->text(), "50");
}

TEST(MetricsPage, MatrixPaintsLinesAlwaysAndNumbersOnceAFileIsShown)
{
    Page p;
    auto* table = p.page.MetricsMatrix;
    EXPECT_EQ(table->size(), QSize(569, 547));
    // Rows are 20 pixels high, so row 3 starts at y = 60. Column 2 starts after the label column
    // and the first data column.
    const QRect cell = table->cellRect(3, 2);
    EXPECT_EQ(cell.height(), 20);
    EXPECT_EQ(cell.top(), 60);
    EXPECT_EQ(cell.left(), table->columnWidth(0) + table->columnWidth(1));

    // Counts pixels darker than mid grey, staying clear of the cell edges so that grid lines are
    // not taken for text. Image pixels are addressed with widget coordinates, which needs a device
    // pixel ratio of 1.
    auto inkIn = [&](const QImage& img, const QRect& r) {
        int dark = 0;
        for (int y = r.top() + 2; y < r.bottom() - 1; ++y)
            for (int x = r.left() + 2; x < r.right() - 1; ++x)
                dark += qGray(img.pixel(x, y)) < 128;
        return dark;
    };
    auto isBlack = [](const QImage& img, int x, int y) { return qGray(img.pixel(x, y)) < 40; };

    QImage before = table->grab().toImage();
    const int x0 = table->columnWidth(0);
    const int x4 = x0 + 4 * table->columnWidth(1);
    // The heavy lines at the left and right of the four data columns cover the pixel on each side
    // of the boundary. x4 relies on columns 1 to 4 having one width.
    for (int y : {5, 300, 540}) {
        EXPECT_TRUE(isBlack(before, x0 - 1, y) && isBlack(before, x0, y)) << y;
        EXPECT_TRUE(isBlack(before, x4 - 1, y) && isBlack(before, x4, y)) << y;
    }
    // Heavy lines lie below the header row and below each group of five rows, at y = 20, 120, 220,
    // 320, 420 and 520.
    for (int row : {0, 5, 10, 15, 20, 25})
        EXPECT_TRUE(isBlack(before, 300, (row + 1) * 20 - 1) && isBlack(before, 300, (row + 1) * 20)) << row;
    // y = 50 is the middle of row 2, which shows that the dark samples are lines and not a dark
    // background.
    EXPECT_FALSE(isBlack(before, 300, 2 * 20 + 10));
    EXPECT_EQ(inkIn(before, cell), 0);
    EXPECT_TRUE(p.page.matrixCellText(3, 2).isEmpty());

    p.page.DragDropParseMetricsFile({p.put("m.txt", metricsFile({record(1, 1)}))});
    EXPECT_EQ(p.page.matrixCellText(3, 2), "0d23h59m59s");
    EXPECT_EQ(p.page.matrixCellText(23, 2), "1d1h1m1s");
    EXPECT_EQ(p.page.matrixCellText(1, 1), "0d0h0m0s");
    const QImage formatted = table->grab().toImage();
    const int formattedInk = inkIn(formatted, cell);
    EXPECT_GT(formattedInk, 0);

    // A toggle of 1 means plain seconds. The ink in the cell has to change as well, because the
    // cell text alone would not prove that the table paints the new form.
    p.page.btnToggleFormattingMetrics->click();
    EXPECT_EQ(p.page.metricsFormattingToggle(), 1);
    EXPECT_EQ(p.page.matrixCellText(3, 2), "86399");
    const QImage plain = table->grab().toImage();
    EXPECT_GT(inkIn(plain, cell), 0);
    EXPECT_NE(inkIn(plain, cell), formattedInk);

    p.page.btnToggleFormattingMetrics->click();
    EXPECT_EQ(p.page.matrixCellText(3, 2), "0d23h59m59s");

    // "Get All Metrics" resets the label and the selection, not the numbers.
    p.page.button14->click();
    EXPECT_EQ(p.label(), "Instance: -");
    EXPECT_EQ(p.page.matrixCellText(3, 2), "0d23h59m59s");
}

TEST(MetricsPage, StoreFailureIsLoggedAndSuccessIsQuiet)
{
    Page p;
    writeFile(p.tmp.path / "blocker", "x");
    // blocker is a regular file, so no folder can be made under it. The failure leaves one log
    // line, and the successful store further down must not add a second.
    p.page.setMetricsDirectory(p.tmp.path / "blocker" / "Metrics");
    EXPECT_FALSE(p.page.storeMetricsInActiveFile(record(1, 5)));
    ASSERT_EQ(p.page.listBox4->count(), 1);
    EXPECT_TRUE(p.page.listBox4->item(0)->text().startsWith("Could not create metrics folder"));
    EXPECT_TRUE(p.page.state().activeMetricsFileName.empty());

    p.page.setMetricsDirectory(p.tmp.path / "Metrics");
    p.page.state().metricsMetadata = record(1, 5);
    // Without an argument the store takes the record from state().metricsMetadata, set just
    // before.
    EXPECT_TRUE(p.page.storeMetricsInActiveFile());
    EXPECT_EQ(p.page.listBox4->count(), 1);
    EXPECT_TRUE(std::filesystem::exists(p.page.state().activeMetricsFileName));
}

// Widgets need a QApplication before the first one is made, so the tests bring their own main, and
// the object lives until the last test has run.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
