#include "service_pages.h"

#include "actions_page.h"
#include "calibration_page.h"
#include "gain_group.h"
#include "updater_group.h"

#include "shell/app_context.h"

#include <QTableView>

void installServicePages(const ServiceHost& w)
{
    AppContext& ctx = w.context;

    auto* calibration = new CalibrationPage(ctx, w.pollCycle, w.calibrationGridView, w.tabCalibration);
    calibration->setGeometry(0, 0, 885, 295);
    auto* actions = new ActionsPage(ctx, w.tabActions);
    actions->setGeometry(0, 0, 885, 290);
    actions->lower(); // under the legacy protocol's buttons

    auto* gain = new GainGroup(ctx, w.batteryTesterGridView, w.batteryTesterPage);
    gain->setGeometry(6, 655, 240, 92);
    auto* updater = new UpdaterGroup(ctx, w.batteryTesterPage);
    updater->setGeometry(256, 655, 623, 140);

    // Other pages may follow these hooks too.
    auto chain = [](auto& hook, auto mine) {
        hook = [previous = hook, mine](auto&&... args) {
            if (previous)
                previous(args...);
            mine(args...);
        };
    };
    chain(w.testModeChecked, [calibration](const tester::TestModeView& v) { calibration->testModeChecked(v); });
    chain(w.enterCalibrationMode, [calibration] { calibration->enterCalibrationMode(); });
    w.addRiskyToolsHider([serviceTools = w.serviceTools, gain, updater] {
        if (serviceTools && serviceTools())
            return;
        gain->hide();
        updater->hide();
    });
}
