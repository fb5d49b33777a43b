#pragma once
// The recording controls of one tab: the battery tester's on "Battery
// tester", the data sniffer's on "Data Sniffer". The two are the same class;
// they differ in their control names (the sniffer's carry "DataSniffer"),
// their timer, their ID file and their file name prefix. The line itself is
// built by recording/ from the list's plain values.
// Window thread only.
#include "recording/recorder.h"
#include "recording/recording_line.h"

#include <QString>
#include <QWidget>

#include <array>

struct Globals;
class CellListModel;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableView;
class QTimer;
namespace tester {
class CellLists;
}

class RecorderPanel : public QWidget {
    Q_OBJECT
public:
    enum class Kind { BatteryTester, DataSniffer };

    // The panel sits on `tab`; its column boxes stand above `list`'s columns.
    RecorderPanel(Kind kind, Globals& globals, const tester::CellLists& lists, CellListModel* model, QTableView* list,
                  QWidget* tab);

    // First showing, for both recorders in their order: rows' "Select" boxes
    // from "Select all", the sniffer's ID file, the tester's, both timers.
    static void startUp(RecorderPanel& batteryTester, RecorderPanel& dataSniffer);
    // "bal" and "status" go, the identity boxes move over their columns.
    void hideRiskyTools();

    // Handlers.
    void toggleRecording();
    void updateActiveRecordingFile();  // the timer's tick
    void numericUpDown_ValueChanged(int value);
    void updateRecordingPreset(int index);
    void RecordingToggleSelection();
    void createRecordingIDFile();

    bool recording() const { return recorder_.recording(); }
    const recording::Recorder& recorder() const { return recorder_; }

    QPushButton* btnRecord = nullptr;
    QLabel* RecordingActiveLabel = nullptr;
    QLabel* SavedToLabel = nullptr;
    QSpinBox* numericUpDown = nullptr;
    QComboBox* cbRecordingPreset = nullptr;
    QCheckBox* cbToggleSelection = nullptr;
    std::array<QCheckBox*, recording::columnBoxCount> columnBoxes{};
    QTimer* RecordingTimer = nullptr;

private:
    void applySelectAll();
    void setLocked(bool locked);
    void showLabel(const recording::LabelText& label);
    std::string currentLine() const;
    recording::ColumnSelection selectedColumns() const;
    bool& recordingFlag();
    QString& activeFileNameField();

    Kind kind_;
    Globals& globals_;
    const tester::CellLists& lists_;
    CellListModel* model_;
    QTableView* list_;
    recording::Recorder recorder_;
};
