/*
 * Creates the four service widgets, places them in the window's tabs and ties them to its hooks.
 * Poll results reach the calibration page through chained hooks, and calibration steps and
 * firmware updates go to the record store when there is one. The lambdas keep pointers to the
 * widgets, the context and the store, so these must outlive the hooks.
 */
#include "service_pages.h"

#include "actions_page.h"
#include "calibration_page.h"
#include "gain_group.h"
#include "records/pack_records.h"
#include "records/service_records.h"
#include "updater_group.h"

#include "station/app_context.h"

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
        // The old hook is copied into the new one before the assignment replaces it. The arguments
        // are passed on without std::forward, so the first callee cannot move them away from the
        // second.
        hook = [previous = hook, mine](auto&&... args) {
            if (previous)
                previous(args...);
            mine(args...);
        };
    };
    chain(w.testModeChecked, [calibration](const tester::TestModeView& v) { calibration->testModeChecked(v); });
    chain(w.enterCalibrationMode, [calibration] { calibration->enterCalibrationMode(); });
    if (PackRecords* records = w.packRecords) {
        calibration->keepRecord = [records](records::Record r) { records->keep(std::move(r)); };
        // The balancers' versions are read when the image is dropped (the
        // update forgets them); the outcome is the updater's last word.
        auto before = std::make_shared<std::vector<records::BalancerNow>>();
        updater->beforeDrop = [&ctx, updater, before] {
            // A drop during a running update must not overwrite the versions taken at its start.
            if (!updater->updater().running())
                *before = records::balancersNow(ctx.tables);
        };
        updater->logObserver = [records, updater, before](const QString& line) {
            const bool done = line.startsWith("Firmware updated to ");
            // Only the two closing lines count, matched by their exact wording; clearing the
            // snapshot below keeps one update from being recorded twice.
            if ((!done && line != "Updater Timeout") || before->empty())
                return;
            for (auto& u : records::updatesOf(*before, updater->updater().image().version(), done, line.toStdString()))
                records->keep(std::move(u));
            before->clear();
        };
    }
    // The check runs when the window calls the hider, not here.
    w.addRiskyToolsHider([serviceTools = w.serviceTools, gain, updater] {
        if (serviceTools && serviceTools())
            return;
        gain->hide();
        updater->hide();
    });
}
