// The service tools as a user reaches them: hidden at first showing unless
// `kvst --service` turned them on (a stored choice), and then a dropped HEX
// file on the updater list starts the update. The settings live in a
// temporary folder, never in the user's.
#include "service/service_mode.h"
#include "service/updater_group.h"
#include "service_window.h"
#include "updater_drop.h"
#include "bus/commands.h"
#include "../service/hex_files.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QSettings>
#include <QTabWidget>
#include <QTableView>

using testsupport::ServiceWindow;

namespace {

QWidget* batteryTab(diag_form& w) { return w.tabBMS; }

struct Shown {
    ServiceWindow s{batteryTab};
    UpdaterGroup* g = nullptr;
    explicit Shown(const QStringList& arguments)
    {
        s.w.setServiceTools(servicemode::applyCommandLine(arguments));
        s.w.show();
        g = s.w.findChild<UpdaterGroup*>();
    }
    // A HEX file dropped where the updater list sits on the tab, onto
    // whatever the window shows there.
    bool dropWhereTheListIs(const QString& path)
    {
        QPoint at;
        QWidget* under = testsupport::widgetUnder(&s.w, g->listBox1->viewport(), &at);
        return under && testsupport::dropFileAt(under, at, path);
    }
};

std::string hexFile(const testsupport::TempDir& dir)
{
    const auto path = dir.path / "balancer.hex";
    testsupport::writeBytes(path, testsupport::srecHex(dir, testsupport::firmwareBytes(4096)));
    return path.string();
}

} // namespace

TEST(ServiceMode, HiddenByDefaultAndNothingTakesADrop)
{
    QSettings(QStringLiteral("kvst"), QStringLiteral("kvst")).clear();
    testsupport::TempDir dir;
    Shown shown({"kvst", "--verbose"}); // other arguments change nothing

    EXPECT_FALSE(shown.s.w.serviceTools());
    EXPECT_FALSE(shown.g->listBox1->isVisible());
    for (QWidget* tab : {shown.s.w.tabActions, shown.s.w.tabCalibration, shown.s.w.tabMetrics})
        EXPECT_EQ(shown.s.w.tabControl1->indexOf(tab), -1) << tab->objectName().toStdString();
    EXPECT_EQ(shown.s.w.serviceBanner, nullptr);
    EXPECT_FALSE(shown.dropWhereTheListIs(QString::fromStdString(hexFile(dir))));
    testsupport::pump(300);
    EXPECT_EQ(shown.g->listBox1->count(), 0);
    EXPECT_TRUE(shown.s.silent());
}

TEST(ServiceMode, OptionShowsTheToolsAndADropStartsTheUpdate)
{
    QSettings(QStringLiteral("kvst"), QStringLiteral("kvst")).clear();
    testsupport::TempDir dir;
    {
        Shown shown({"kvst", "--service"});
        EXPECT_TRUE(shown.s.w.serviceTools());
        EXPECT_TRUE(shown.g->listBox1->isVisible());
        EXPECT_TRUE(shown.s.w.findChild<QWidget*>("groupGain")->isVisible());
        // The list stays clear of the two service groups below it.
        const QRect list = shown.s.w.batteryTesterGridView->geometry();
        EXPECT_FALSE(list.intersects(shown.g->geometry()));
        EXPECT_FALSE(list.intersects(shown.s.w.findChild<QWidget*>("groupGain")->geometry()));
        for (QWidget* tab : {shown.s.w.tabActions, shown.s.w.tabCalibration, shown.s.w.tabMetrics})
            EXPECT_GE(shown.s.w.tabControl1->indexOf(tab), 0) << tab->objectName().toStdString();
        ASSERT_NE(shown.s.w.serviceBanner, nullptr);
        EXPECT_TRUE(shown.s.w.serviceBanner->isVisible());
        EXPECT_EQ(shown.s.w.serviceBanner->text(), "Service tools are on");
        // One line, whole, and clear of the tab headers.
        const QLabel* banner = shown.s.w.serviceBanner;
        EXPECT_GE(banner->width(), banner->sizeHint().width());
        const QRect tabs(shown.s.w.tabControl1->tabBar()->mapTo(&shown.s.w, QPoint(0, 0)),
                         shown.s.w.tabControl1->tabBar()->size());
        EXPECT_FALSE(banner->geometry().intersects(tabs));

        const QString path = QString::fromStdString(hexFile(dir));
        ASSERT_TRUE(shown.dropWhereTheListIs(path));
        EXPECT_EQ(testsupport::logLines(shown.g).mid(2, 1), QStringList{"File:" + path});
        ASSERT_TRUE(testsupport::waitFor([&] { return shown.g->updater().updaterState() == 1; }, 3000));
        const auto frame = shown.s.nextFrame(bus::wakeupPreambleSize + 22);
        ASSERT_EQ(frame.size(), 22u);
        EXPECT_EQ(frame[1], bus::ENTER_BOOTLOADER);
        shown.g->timerUpdater->stop();
    }
    // A restart without the option keeps the choice; --no-service undoes it.
    EXPECT_TRUE(servicemode::applyCommandLine({"kvst"}));
    EXPECT_FALSE(servicemode::applyCommandLine({"kvst", "--no-service"}));
    Shown shown({"kvst"});
    EXPECT_FALSE(shown.g->listBox1->isVisible());
    EXPECT_EQ(shown.s.w.tabControl1->indexOf(shown.s.w.tabCalibration), -1);
}

int main(int argc, char** argv)
{
    // The stored choice goes to a folder of this run, not the user's settings.
    testsupport::TempDir config;
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path.string()));
    QApplication app(argc, argv);
    if (!QSettings(QStringLiteral("kvst"), QStringLiteral("kvst")).fileName().startsWith(
            QString::fromStdString(config.path.string()))) {
        std::fprintf(stderr, "settings outside the test folder\n");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
