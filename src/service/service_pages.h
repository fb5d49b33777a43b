#pragma once
// Puts the service tools into the main window: the "Calibration" and
// "Actions" tabs' contents, and the "Gain" and "Updater" groups of the
// "Battery tester" tab, which the first showing hides. Window thread.
//
// The pages reach the window only through ServiceHost, so they never depend
// on the main window's class.
#include <functional>

class AppContext;
class PackRecords;
class QTableView;
class QWidget;

namespace tester {
class PollCycle;
struct TestModeView;
}

struct ServiceHost {
    AppContext& context;
    tester::PollCycle& pollCycle;
    QTableView* calibrationGridView;
    QWidget* tabCalibration;
    QWidget* tabActions;
    QTableView* batteryTesterGridView;
    QWidget* batteryTesterPage;
    // The window's hooks, chained: a page adds its own after any set before.
    std::function<void(const tester::TestModeView&)>& testModeChecked;
    std::function<void()>& enterCalibrationMode;
    // Takes a function that hides the page's risky controls at first showing.
    std::function<void(std::function<void()>)> addRiskyToolsHider;
    // Where calibrations and updates go on record; none when null.
    PackRecords* packRecords = nullptr;
};

void installServicePages(const ServiceHost& host);
