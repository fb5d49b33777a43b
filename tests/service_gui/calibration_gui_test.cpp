// The calibration, action and gain controls in the real window, with the
// frames read from a pseudo-terminal.
#include "service/actions_page.h"
#include "service/calibration_page.h"
#include "service/gain_group.h"
#include "service/updater_group.h"
#include "service_window.h"
#include "bus/commands.h"
#include "bus/frames.h"
#include "../tester/tables_fixture.h"
#include "tester/poll_cycle.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTableView>
#include <QTest>

using testsupport::ServiceWindow;
using testsupport::waitFor;

namespace {

// Drives the service controls of a real diag_form and compares the bytes it writes with frames
// built by the bus functions. The tests on a ServiceWindow pick a tab, fill the balancer tables
// where they need rows, and call timerBMS_Tick by hand because the poll timer is stopped. Clicks
// and ticks write to one pseudo-terminal stream and reading consumes it, so a poll's output has to
// be drained before a button's frame or silence is checked. The last test needs no port and only
// inspects which widgets exist and which are shown.
QWidget* calibrationTab(diag_form& w) { return w.tabCalibration; }
QWidget* batteryTab(diag_form& w) { return w.tabBMS; }
QWidget* actionsTab(diag_form& w) { return w.tabActions; }

// Table keys start at 1, so list[0] becomes balancer 1 and a list of three fills 1 to 3. The lock
// covers only the table writes; the count and the flag are set after it is released.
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

// Looks only at the widget's own style sheet text, so a colour inherited from a parent would not
// count.
bool isRed(QWidget* box) { return box->styleSheet().contains("red"); }

// The default locale is process-wide, so it has to be put back even when a loop pass leaves early.
// It goes back to C, not to the previous locale, so scopes do not nest.
struct LocaleScope {
    explicit LocaleScope(const QLocale& l) { QLocale::setDefault(l); }
    ~LocaleScope() { QLocale::setDefault(QLocale::c()); }
};

} // namespace

TEST(CalibrationTab, TestModeFollowsTheBalancersAndTheSelectedRow)
{
    ServiceWindow s(calibrationTab);
    auto* page = s.w.findChild<CalibrationPage*>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->label3->text(), "Test mode: disabled");
    EXPECT_TRUE(isRed(page->label3)) << "entering the tab";
    EXPECT_FALSE(page->cmdCalVoltage->isEnabled());

    testsupport::Balancer meter, plain;
    meter.status = 0x01;
    meter.measStatus = plain.measStatus = 0x80;
    plain.status = 0x00;
    // The third balancer keeps its default fields, and that one entry is enough to hold test mode
    // off for the whole list.
    putBalancers(s.w, {meter, meter, {}});
    s.w.timerBMS_Tick();
    EXPECT_EQ(page->label3->text(), "Test mode: disabled");
    EXPECT_FALSE(page->cmdCalVoltage->isEnabled());
    EXPECT_FALSE(page->buttonSetParams->isEnabled());

    putBalancers(s.w, {meter, plain, meter});
    s.w.calibrationGridView->setCurrentIndex(s.w.calibrationGridView->model()->index(0, 0));
    s.w.context().state.battCommTimeout = 0;
    s.w.timerBMS_Tick();
    EXPECT_EQ(page->label3->text(), "Test mode: enabled");
    EXPECT_FALSE(isRed(page->label3));
    EXPECT_TRUE(page->cmdCalVoltage->isEnabled());
    EXPECT_TRUE(page->buttonSetParams->isEnabled());
    EXPECT_TRUE(page->cmdCalOffset->isEnabled());

    // A balancer without a current sensor: its row disables the current steps.
    s.w.calibrationGridView->setCurrentIndex(s.w.calibrationGridView->model()->index(1, 0));
    // This ID counts from 0, like the row, whereas the calibration frames count from 1. No tick
    // runs in between: the change of row alone must update the buttons.
    EXPECT_EQ(s.w.pollCycle().SelectedCellID(), 1);
    EXPECT_FALSE(page->cmdCalOffset->isEnabled());
    EXPECT_FALSE(page->cmdCalHighCurrent->isEnabled());
    EXPECT_TRUE(page->cmdCalVoltage->isEnabled());
}

TEST(CalibrationTab, CalibrateSendsTheMeasuredValueOfTheSelectedBalancer)
{
    ServiceWindow s(calibrationTab);
    auto* page = s.w.findChild<CalibrationPage*>();
    // No balancers are loaded and no tick runs here, so the buttons are enabled by hand; a
    // disabled button would ignore the mouse click.
    page->cmdCalVoltage->setEnabled(true);
    page->cmdCalHighCurrent->setEnabled(true);

    // An empty box asks for the value, nothing leaves.
    page->cmdCalV_Click();
    EXPECT_EQ(page->txtVoltageMeas->text(), "measured voltage");
    EXPECT_TRUE(s.silent());
    // No row clicked yet: the first row is current, balancer 1 is addressed.
    EXPECT_EQ(s.w.calibrationGridView->currentIndex().row(), 0);
    page->txtVoltageMeas->setText("3.3");
    QTest::mouseClick(page->cmdCalVoltage, Qt::LeftButton);
    // 3.3 in the box goes out as 3300. The 36 bytes are ten zeros of preamble and a 26-byte frame;
    // nextFrame strips the zeros.
    EXPECT_EQ(s.nextFrame(36), bus::calibrate(1, 3300, bus::CalibrationStep::Voltage));

    // Row 2 stays current to the end of the test, so the later frames all address balancer 3.
    s.w.calibrationGridView->setCurrentIndex(s.w.calibrationGridView->model()->index(2, 0));
    struct Case {
        QLocale locale;
        const char* text;
        int mv; // -1: refused
    };
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "3.3", 3300},
        {QLocale(QLocale::German, QLocale::Germany), "3,3", 3300},
        {QLocale(QLocale::English, QLocale::UnitedStates), "3.3V", -1},
        {QLocale(QLocale::English, QLocale::UnitedStates), ".", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LocaleScope scope(c.locale);
        page->txtVoltageMeas->setText(c.text);
        QTest::mouseClick(page->cmdCalVoltage, Qt::LeftButton);
        if (c.mv < 0) {
            EXPECT_TRUE(isRed(page->txtVoltageMeas));
            // A refused text stays in the box for correction, unlike the empty box, which gets a
            // prompt.
            EXPECT_EQ(page->txtVoltageMeas->text(), c.text);
            EXPECT_TRUE(s.silent());
            continue;
        }
        EXPECT_FALSE(isRed(page->txtVoltageMeas));
        EXPECT_EQ(s.nextFrame(36), bus::calibrate(3, static_cast<uint16_t>(c.mv), bus::CalibrationStep::Voltage));
    }

    page->txtCurrentHighMeas->setText("10.25");
    page->cmdCalHigh_Click();
    // 10.25 is sent in tenths: 102.5 becomes 102, so the half is not rounded up.
    EXPECT_EQ(s.nextFrame(36), bus::calibrate(3, 102, bus::CalibrationStep::CurrentGain));
    // The loop's last scope has restored the C locale, where a trailing comma does not make a
    // number.
    page->txtCurrentHighMeas->setText("5,");
    page->cmdCalHigh_Click();
    EXPECT_TRUE(isRed(page->txtCurrentHighMeas));
    EXPECT_TRUE(s.silent());

    page->cmdCalOffset_Click();
    EXPECT_EQ(s.nextFrame(36), bus::calibrate(3, 0, bus::CalibrationStep::CurrentOffset));
    page->cmdSaveCal_Click();
    EXPECT_EQ(s.nextFrame(36), bus::saveCalibration(3));
}

TEST(CalibrationTab, BatteryParametersAreCheckedThenSentAndTheListsStartOver)
{
    ServiceWindow s(calibrationTab);
    auto* page = s.w.findChild<CalibrationPage*>();
    // Typing stops at the size limit.
    for (auto [box, limit] : {std::pair{page->tbSerial, 11}, {page->tbCapacity, 4}, {page->tbProdID, 4}}) {
        // Key clicks are used because the limit concerns typing; fifteen digits must leave 11, 4
        // and 4.
        QTest::keyClicks(box, "123456789012345");
        EXPECT_EQ(box->text().size(), limit) << box->objectName().toStdString();
        box->clear();
    }
    putBalancers(s.w, {{}, {}, {}});
    s.w.timerBMS_Tick();
    // Discards what the tick wrote, or the silence checks below would see it.
    s.pty.read(0, std::chrono::milliseconds(100));
    ASSERT_EQ(s.w.calibrationGridView->model()->index(2, 0).data().toString(), "3");

    // Ten characters, one short of the required eleven.
    page->tbSerial->setText("SN12345678");
    page->buttonSetParams_Click();
    // The message has 14 characters, more than typing allows, so the size limit must not cut text
    // set by the page.
    EXPECT_EQ(page->tbSerial->text(), "invalid format");
    EXPECT_TRUE(isRed(page->tbSerial));
    EXPECT_TRUE(s.silent());

    // The message can be typed over.
    page->tbSerial->selectAll();
    QTest::keyClicks(page->tbSerial, "SN123456789");
    EXPECT_EQ(page->tbSerial->text(), "SN123456789");
    page->tbCapacity->setText("1500");
    page->tbProdID->setText("A6G2");
    page->buttonSetParams_Click();
    EXPECT_FALSE(isRed(page->tbSerial));
    // Too large a capacity is lowered to 1000 in the box and not refused. The product ID is what
    // stops the sending, since G is no hex digit.
    EXPECT_EQ(page->tbCapacity->text(), "1000");
    EXPECT_EQ(page->tbProdID->text(), "invalid");
    EXPECT_TRUE(s.silent());

    page->tbProdID->setText("A602");
    page->buttonSetParams_Click();
    const std::array<uint8_t, 11> serial{'S', 'N', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // The capacity box still holds the lowered 1000, and A602 is read as hexadecimal.
    EXPECT_EQ(s.nextFrame(32), bus::setBatteryParameters(1000, 0xA602, serial));

    // The first tick after sending must empty the list and ask for the balancers again.
    s.w.timerBMS_Tick();
    EXPECT_EQ(s.w.calibrationGridView->model()->index(0, 0).data().toString(), "");
    EXPECT_EQ(s.w.context().state.numCells, 0);
    const auto query = s.nextFrame(32);
    // A read that timed out may return fewer bytes, so the size is checked before indexing.
    ASSERT_GE(query.size(), 2u);
    EXPECT_EQ(query[1], bus::QUERY_BALANCER_INFO);
}

TEST(BatteryTesterTab, IncGainAddressesTheBatteryOfTheCurrentRow)
{
    ServiceWindow s(batteryTab);
    std::vector<testsupport::Balancer> list(6);
    for (size_t i = 0; i < list.size(); ++i)
        list[i].serial = "BATTERY-00" + std::to_string(i + 1);
    putBalancers(s.w, list);
    auto* gain = s.w.findChild<GainGroup*>("groupGain");
    ASSERT_NE(gain, nullptr);

    // No row clicked yet: the first row is current, so the first battery is addressed.
    QTest::mouseClick(gain->IncCurrentGain, Qt::LeftButton);
    auto f = s.nextFrame(36);
    ASSERT_EQ(f.size(), 26u);
    // The serial fills bytes 12 to 22; the end iterator is exclusive, giving exactly the 11
    // characters of BATTERY-001.
    EXPECT_EQ(std::string(f.begin() + 12, f.begin() + 23), "BATTERY-001");

    // A row the user chose stays current through the poll's refreshes.
    s.w.batteryTesterGridView->setCurrentIndex(s.w.batteryTesterGridView->model()->index(4, 1));
    s.w.timerBMS_Tick();
    // Removes the tick's output so that the next frame read is the gain command.
    s.pty.read(0, std::chrono::milliseconds(100));
    QTest::mouseClick(gain->IncCurrentGain, Qt::LeftButton);
    f = s.nextFrame(36);
    ASSERT_EQ(f.size(), 26u);
    EXPECT_EQ(std::string(f.begin() + 12, f.begin() + 23), "BATTERY-005");
    EXPECT_EQ(f[8], 5);
    EXPECT_EQ(f[10], 2);
}

TEST(ActionsTab, ButtonsSendTheirFrames)
{
    ServiceWindow s(actionsTab);
    auto* page = s.w.findChild<ActionsPage*>();
    ASSERT_NE(page, nullptr);
    const struct {
        QPushButton* button;
        bus::Frame frame;
    } cases[] = {
        {page->button2, bus::testControl(bus::TestAction::Enable)},
        {page->button3, bus::testControl(bus::TestAction::End)},
        {page->button4, bus::testControl(bus::TestAction::LoadOn)},
        {page->button5, bus::testControl(bus::TestAction::LoadOff)},
        {page->button8, bus::garbageBuffer()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button->text().toStdString());
        QTest::mouseClick(c.button, Qt::LeftButton);
        // The frames differ in length, so the read size is ten preamble bytes plus the expected
        // frame. As leading zeros are stripped, this comparison only works for frames that start
        // with a non-zero byte.
        EXPECT_EQ(s.nextFrame(10 + c.frame.size()), c.frame);
    }
}

TEST(ServiceTools, BuiltInFullAndHiddenAtFirstShowing)
{
    diag_form w;
    for (const char* name : {"groupBox3", "txtVoltageMeas", "cmdCalVoltage", "cmdCalOffset", "txtCurrentHighMeas",
                             "cmdCalHighCurrent", "cmdSaveCal", "groupBox5", "tbSerial", "tbCapacity", "tbProdID",
                             "buttonSetParams", "label3", "button1", "button6", "groupBox8", "button2", "button3",
                             "button4", "button5", "button8", "ZeroCurrentCalibration", "DefaultCurrentGain",
                             "IncCurrentGain", "DecCurrentGain", "groupBox10", "listBox1", "cbForceUpdate",
                             "buttonEnterBoot", "buttonStartUpdate", "buttonSendFw", "buttonEndUpdate", "button7",
                             "updaterProgressBar"})
        EXPECT_NE(w.findChild<QWidget*>(name), nullptr) << name;
    for (const char* name : {"timerUpdater", "fwtimer"})
        EXPECT_NE(w.findChild<QTimer*>(name), nullptr) << name;
    auto* updater = w.findChild<UpdaterGroup*>();
    EXPECT_EQ(updater->listBox1->count(), 0);
    EXPECT_TRUE(updater->listBox1->acceptDrops());
    EXPECT_EQ(updater->timerUpdater->interval(), 100);
    EXPECT_EQ(updater->fwtimer->interval(), 10);
    // isHidden works before the window is shown, because it reports the widget's own state;
    // isVisible would be false for everything here.
    EXPECT_TRUE(updater->buttonEnterBoot->isHidden());

    // The tab holding the groups must be current and the window shown, otherwise they would be
    // invisible anyway and the checks would prove nothing.
    w.tabControl1->setCurrentWidget(w.tabBMS);
    w.show();
    EXPECT_FALSE(w.findChild<QWidget*>("groupBox10")->isVisible());
    EXPECT_FALSE(w.findChild<QWidget*>("groupGain")->isVisible());
    // An index of -1 means the page is not in the tab widget at all, though the page object still
    // exists.
    EXPECT_EQ(w.tabControl1->indexOf(w.tabCalibration), -1);
    EXPECT_EQ(w.tabControl1->indexOf(w.tabActions), -1);
}

int main(int argc, char** argv)
{
    // Must exist before a test creates a widget, and outlive them all.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
