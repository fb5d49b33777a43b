#pragma once
// Window-thread state shared between tabs; the main window owns it and hands
// it to the pages that lock the tabs while they run.
#include <QString>

class QWidget;

struct Globals {
    QWidget* overlay = nullptr;        // the recording overlay over the tab strip
    bool recording = false;            // battery-tester recording runs: tabs are locked
    bool recordingDataSniffer = false; // sniffer recording runs: tabs are locked
    QString activeFileName;            // the battery tester's recording file; empty when none
    QString activeFileNameDataSniffer; // the sniffer's recording file; empty when none
    bool planRunning = false;          // a test plan runs: tabs, port and recording start are locked
};
