// "Telemetry…" on the Connection tab of the real window, with the simulated
// loop as the port and a real mosquitto: the poll's ticks reach a subscriber,
// the status line follows the broker, and bad settings are said in red.
#include "shell/diag_form.h"
#include "connection/telemetry_controls.h"
#include "../support/qt_wait.h"
#include "../telemetry/broker.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest/QTest>

#include <cstdlib>

using testsupport::waitFor;
using namespace telemetry_test;

namespace {

void chooseSimulatedLoop(diag_form& w)
{
    w.show();
    w.diag_form_Activated();
    w.comboBox1->setCurrentIndex(w.comboBox1->count() - 1);
    ASSERT_TRUE(waitFor([&] { return w.windowTitle().endsWith(" - Simulated loop"); }, 2000));
}

} // namespace

TEST(TelemetryGui, PollTicksReachTheBrokerAndTheStatusLineCounts)
{
    TempDir dir;
    Broker broker(dir);
    Subscriber sub(broker.port(), "kvst/#");
    diag_form w;
    chooseSimulatedLoop(w);

    auto* controls = w.findChild<TelemetryControls*>("telemetryControls");
    ASSERT_TRUE(controls);
    QTest::mouseClick(w.findChild<QPushButton*>("cmdTelemetry"), Qt::LeftButton);
    auto* dialog = controls->dialog;
    ASSERT_TRUE(waitFor([&] { return dialog->isVisible(); }, 1000));
    dialog->findChild<QLineEdit*>("telemetryBroker")->setText(QString::fromStdString(broker.url()));
    dialog->findChild<QLineEdit*>("telemetryStation")->setText("gui bench");
    QTest::mouseClick(dialog->findChild<QPushButton*>("btnTelemetryStart"), Qt::LeftButton);
    ASSERT_TRUE(controls->publishing());

    w.tabControl1->setCurrentWidget(w.tabBMS);
    // Two batteries of the simulated loop, each on its own topic.
    // The window's events must flow while waiting: the poll runs on them.
    ASSERT_TRUE(waitFor([&] {
        std::set<std::string> packs;
        for (const auto& r : sub.messages())
            if (r.topic.ends_with("/battery") && nlohmann::json::parse(r.payload)["measured"] == 16)
                packs.insert(r.topic);
        return packs.size() == 2;
    }, 20000)) << controls->lblTelemetry->text().toStdString();
    EXPECT_FALSE(sub.on("kvst/gui%20bench/aggregates").empty());
    EXPECT_EQ(sub.on("kvst/gui%20bench/availability").at(0).payload, "online");
    QLabel* status = dialog->findChild<QLabel*>("telemetryStatus");
    ASSERT_TRUE(waitFor([&] { return status->text().startsWith("MQTT: Connected; ") && !status->text().contains("; 0 messages"); }, 3000))
        << status->text().toStdString();
    EXPECT_EQ(controls->lblTelemetry->text(), status->text());

    // The broker goes away: the status says so, the poll goes on.
    broker.stop();
    ASSERT_TRUE(waitFor([&] { return controls->lblTelemetry->text().contains("last error"); }, 5000))
        << controls->lblTelemetry->text().toStdString();
    const int before = w.context().state.numCells;
    QTest::qWait(1500);
    EXPECT_EQ(w.context().state.numCells, before);
    EXPECT_GT(before, 0);

    QTest::mouseClick(dialog->findChild<QPushButton*>("btnTelemetryStop"), Qt::LeftButton);
    EXPECT_FALSE(controls->publishing());
    EXPECT_EQ(controls->lblTelemetry->text(), "Not publishing");
}

TEST(TelemetryGui, SettingsThatCannotWorkAreSaidInRed)
{
    diag_form w;
    w.show();
    auto* controls = w.findChild<TelemetryControls*>("telemetryControls");
    auto* dialog = controls->dialog;
    struct Case {
        QString broker, credentials, expected;
    };
    const Case cases[] = {
        {"http://host", "", "must start with mqtt://"},
        {"mqtt://user:pw@host", "", "credentials file"},
        {"mqtt://127.0.0.1", "/nonexistent/creds.toml", "/nonexistent/creds.toml"},
    };
    for (const auto& c : cases) {
        dialog->findChild<QLineEdit*>("telemetryBroker")->setText(c.broker);
        dialog->findChild<QLineEdit*>("telemetryCredentials")->setText(c.credentials);
        QTest::mouseClick(dialog->findChild<QPushButton*>("btnTelemetryStart"), Qt::LeftButton);
        EXPECT_FALSE(controls->publishing()) << c.broker.toStdString();
        QLabel* status = dialog->findChild<QLabel*>("telemetryStatus");
        EXPECT_TRUE(status->text().contains(c.expected)) << status->text().toStdString();
        EXPECT_FALSE(status->text().contains("pw@")) << status->text().toStdString();
        EXPECT_EQ(status->styleSheet(), "color: red");
    }
}

int main(int argc, char** argv)
{
    // Settings the dialog saves go to a folder of the test's own.
    TempDir config;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
