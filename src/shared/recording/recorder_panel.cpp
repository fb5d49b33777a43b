/*
 * Builds one tab's recording controls and feeds the lines they describe to a recorder. The
 * constructor places the widgets, startUp() then starts the timers, and these keep ticking whether
 * or not a recording runs; a tick appends a line only while one does. toggleRecording() starts and
 * stops the recorder, locks the controls that shape a line and writes the state into the shared
 * Globals, where the main window reads it to block tab changes. The column boxes, the preset and
 * the line builder share one index order.
 */
#include "recorder_panel.h"

#include "shared/fit_text.h"
#include "shared/globals.h"
#include "shared/cell_list_model.h"
#include "tester/cell_lists.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int identityShift = 117; // the room of the "bal" and "status" boxes
const char* const startStyle = "QPushButton { background-color: lime; }";
const char* const stopStyle = "QPushButton { background-color: orangered; }";

// The position is the box's index in recordedColumns, changingValuesOnly and the column selection,
// so the order here must match theirs.
const char* const boxNames[recording::columnBoxCount] = {
    "cbBatteryTesterRecordID", "cbBatteryTesterVoltage", "cbBatteryTesterCurrent",  "cbBatteryTesterTemp",
    "cbBatteryTesterSerial",   "cbBatteryTesterFirmware", "cbBatteryTesterProdID", "cbBatteryTesterBootloader",
    "cbBatteryTesterBal",      "cbBatteryTesterStatus",
};

QLabel* label(const QString& name, const QString& text, QWidget* parent, int x, int y, int w)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setGeometry(x, y, w, 20);
    return l;
}

// Left edge of a list column in the list's parent's coordinates.
int columnX(QTableView* list, int column)
{
    QHeaderView* rows = list->verticalHeader();
    // Equal minimum and maximum mean a fixed header width, which is taken as it is; otherwise the
    // size hint serves. The header's current width is not used.
    const int headerWidth = rows->minimumWidth() == rows->maximumWidth() ? rows->minimumWidth() : rows->sizeHint().width();
    int x = list->x() + list->frameWidth() + headerWidth;
    // Adds up the columns to the left, so column 1 gives the right edge of column 0.
    for (int c = 0; c < column; ++c)
        x += list->columnWidth(c);
    return x;
}

} // namespace

RecorderPanel::RecorderPanel(Kind kind, Globals& globals, const tester::CellLists& lists, CellListModel* model,
                             QTableView* list, QWidget* tab)
    : QWidget(tab), kind_(kind), globals_(globals), lists_(lists), model_(model), list_(list),
      recorder_(kind == Kind::BatteryTester ? recording::batteryTesterFiles() : recording::dataSnifferFiles())
{
    const bool sniffer = kind == Kind::DataSniffer;
    const QString suffix = sniffer ? QStringLiteral("DataSniffer") : QString();
    // The battery tester's names get no suffix: "btnRecord" there, "btnRecordDataSniffer" on the
    // sniffer's tab.
    auto named = [&](const char* base) { return QString::fromLatin1(base) + suffix; };
    setObjectName(named("recorderPanel"));
    setGeometry(262, 2, 330, 136);

    btnRecord = new QPushButton(tr("Start Recording"), this);
    btnRecord->setObjectName(named("btnRecord"));
    btnRecord->setGeometry(0, 0, 150, 24);
    btnRecord->setStyleSheet(startStyle);
    connect(btnRecord, &QPushButton::clicked, this, &RecorderPanel::toggleRecording);

    QLabel* recordingLabel = label(named("labelRecording"), tr("Recording: "), this, 0, 26, 70);
    fittext::grow(recordingLabel);
    RecordingActiveLabel = label(sniffer ? "RecordingActiveLabelDataSniffer" : "RecordingActiveLabel", tr("Inactive"), this, 70, 26, 120);
    // The label must have its final width before its neighbour is placed. This neighbour keeps its
    // width and shifts right.
    fittext::makeWay(recordingLabel, RecordingActiveLabel, 0, false);
    label(named("labelSavedTo"), tr("Recording saved to:"), this, 0, 44, 200);
    SavedToLabel = label(sniffer ? "SavedToLabelDataSniffer" : "SavedToLabel", "-", this, 0, 62, 330);

    label(named("labelRecordEvery"), tr("Record every:"), this, 0, 86, 85);
    numericUpDown = new QSpinBox(this);
    numericUpDown->setObjectName(sniffer ? "numericUpDownDataSniffer" : "numericUpDown1");
    numericUpDown->setRange(1000, 60000);
    numericUpDown->setSingleStep(1000);
    numericUpDown->setValue(1000);
    // A typed value counts once it is complete, not digit by digit.
    numericUpDown->setKeyboardTracking(false);
    numericUpDown->setGeometry(85, 84, 70, 24);
    // Connected after the range and value are set: the handler uses RecordingTimer, which does not
    // exist yet.
    connect(numericUpDown, &QSpinBox::valueChanged, this, &RecorderPanel::numericUpDown_ValueChanged);
    label(named("labelIntervalUnit"), tr("ms. (1s interval minimum)"), this, 160, 86, 170);

    QLabel* presetLabel = label(named("labelRecordingPreset"), tr("Recording Preset:"), this, 0, 112, 105);
    fittext::grow(presetLabel);
    cbRecordingPreset = new QComboBox(this);
    cbRecordingPreset->setObjectName(named("cbRecordingPreset"));
    cbRecordingPreset->addItems({tr("Changing values only"), tr("All"), tr("None")});
    cbRecordingPreset->setPlaceholderText(tr("Changing values only"));
    // Adding items can select the first one; -1 goes back to no choice, so the placeholder shows
    // and picking "Changing values only" counts as a change.
    cbRecordingPreset->setCurrentIndex(-1);
    cbRecordingPreset->setGeometry(105, 110, 170, 24);
    // The box gives up width here and keeps its right edge: a label grown to 130 pixels leaves it
    // x 130 and width 145 instead of 105 and 170.
    fittext::makeWay(presetLabel, cbRecordingPreset, 0, true);
    // Connected after the index is settled, because the handler goes through columnBoxes, still
    // null at this point.
    connect(cbRecordingPreset, &QComboBox::currentIndexChanged, this, &RecorderPanel::updateRecordingPreset);

    // Not started here; startUp() does that at the first showing.
    RecordingTimer = new QTimer(this);
    RecordingTimer->setObjectName(sniffer ? "RecordingTimerDataSniffer" : "RecordingTimer");
    RecordingTimer->setInterval(numericUpDown->value());
    connect(RecordingTimer, &QTimer::timeout, this, &RecorderPanel::updateActiveRecordingFile);

    // The column boxes and "Select all" stand on the tab, in one row above the list.
    const int y = list->y() - 20;
    // A child of the tab and not of this panel, since it is placed in the coordinates of the
    // list's parent.
    cbToggleSelection = new QCheckBox(tr(":Select all"), tab);
    cbToggleSelection->setObjectName(sniffer ? "cbToggleSelectionDataSniffer" : "cbToggleSelection");
    cbToggleSelection->setLayoutDirection(Qt::RightToLeft);
    cbToggleSelection->setChecked(true);
    // Its text ends at the "Select" column's right edge; where that column is
    // too narrow for it, it stands one row higher.
    const int selectRight = columnX(list, 1);
    const int width = cbToggleSelection->sizeHint().width();
    if (selectRight - list->x() >= width)
        cbToggleSelection->setGeometry(list->x(), y, selectRight - list->x(), 18);
    else
        cbToggleSelection->setGeometry(std::max(0, selectRight - width), y - 20, width, 18);
    connect(cbToggleSelection, &QCheckBox::toggled, this, &RecorderPanel::RecordingToggleSelection);

    // Boxes before boxSerial stand over their own column. "bal" and "status" take the start of the
    // serial column, 58 pixels apart, and the identity boxes shift right to clear them. With the
    // serial column at x 400, "bal" lands at 404, "status" at 462 and the serial box at 521.
    for (int i = 0; i < recording::columnBoxCount; ++i) {
        auto* box = new QCheckBox(tab);
        box->setObjectName(QString::fromLatin1(boxNames[i]) + suffix);
        box->setChecked(recording::changingValuesOnly[static_cast<size_t>(i)]);
        int x;
        if (i < recording::boxSerial)
            x = columnX(list, recording::recordedColumns[static_cast<size_t>(i)]);
        else if (i < recording::boxBal)
            x = columnX(list, recording::recordedColumns[static_cast<size_t>(i)]) + identityShift;
        else
            x = columnX(list, tester::colSerial) + (i - recording::boxBal) * 58;
        box->setGeometry(x + 4, y, 18, 18);
        columnBoxes[static_cast<size_t>(i)] = box;
    }
}

// Returns a reference into Globals, so that toggleRecording() can write the flag of its own kind
// and leave the other recorder's alone.
bool& RecorderPanel::recordingFlag()
{
    return kind_ == Kind::BatteryTester ? globals_.recording : globals_.recordingDataSniffer;
}

QString& RecorderPanel::activeFileNameField()
{
    return kind_ == Kind::BatteryTester ? globals_.activeFileName : globals_.activeFileNameDataSniffer;
}

void RecorderPanel::startUp(RecorderPanel& batteryTester, RecorderPanel& dataSniffer)
{
    batteryTester.applySelectAll();
    dataSniffer.applySelectAll();
    dataSniffer.createRecordingIDFile();
    batteryTester.createRecordingIDFile();
    // Both timers run from here on, whichever tab is selected; updateActiveRecordingFile() ignores
    // ticks outside a recording.
    for (RecorderPanel* p : {&batteryTester, &dataSniffer}) {
        p->RecordingTimer->setInterval(p->numericUpDown->value());
        p->RecordingTimer->start();
    }
}

// Takes back the shift the constructor gave the identity boxes. The move is relative to where they
// stand, so this must run once only: a second call would push them another 117 pixels left.
void RecorderPanel::hideRiskyTools()
{
    columnBoxes[recording::boxBal]->hide();
    columnBoxes[recording::boxStatus]->hide();
    for (int i = recording::boxSerial; i <= recording::boxBootloader; ++i)
        columnBoxes[static_cast<size_t>(i)]->move(columnBoxes[static_cast<size_t>(i)]->pos() - QPoint(identityShift, 0));
}

void RecorderPanel::createRecordingIDFile()
{
    // The shared name is emptied first, so no recording counts as active while the ID file is
    // made.
    activeFileNameField().clear();
    if (const auto note = recorder_.createIDFile())
        showLabel(*note);
}

// Writes the state of "Select all" into all rows of the list, replacing choices made row by row.
void RecorderPanel::applySelectAll()
{
    for (int r = 0; r < tester::listRowCount; ++r)
        model_->setSelected(r, cbToggleSelection->isChecked());
}

void RecorderPanel::RecordingToggleSelection() { applySelectAll(); }

void RecorderPanel::numericUpDown_ValueChanged(int value)
{
    // The timer takes whole seconds only. An uneven value goes back into the spin box, whose
    // signal calls this again; that second call sets the interval. It relies on roundInterval()
    // leaving an already rounded value as it is.
    const int rounded = recording::roundInterval(value);
    if (rounded != value) {
        numericUpDown->setValue(rounded); // comes back here once with the whole seconds
        return;
    }
    RecordingTimer->setInterval(rounded);
}

recording::ColumnSelection RecorderPanel::selectedColumns() const
{
    recording::ColumnSelection columns;
    for (int i = 0; i < recording::columnBoxCount; ++i)
        columns[static_cast<size_t>(i)] = columnBoxes[static_cast<size_t>(i)]->isChecked();
    return columns;
}

void RecorderPanel::updateRecordingPreset(int index)
{
    // The new selection is worked out from the present one before a box is touched, so the boxes
    // changing below cannot affect it.
    const auto next = recording::presetSelection(index, selectedColumns());
    for (int i = 0; i < recording::columnBoxCount; ++i)
        columnBoxes[static_cast<size_t>(i)]->setChecked(next[static_cast<size_t>(i)]);
}

std::string RecorderPanel::currentLine() const
{
    std::array<recording::RowView, tester::listRowCount> rows;
    // Rows go in with their "Select" state, ticked or not. The views point at the rows in lists_,
    // so they are used within this call and not kept.
    for (int r = 0; r < tester::listRowCount; ++r)
        rows[static_cast<size_t>(r)] = {model_->isSelected(r), &lists_.cellRows()[static_cast<size_t>(r)]};
    return recording::buildLine(rows, selectedColumns(), QLocale().decimalPoint().toStdString());
}

void RecorderPanel::updateActiveRecordingFile()
{
    if (!recorder_.recording())
        return;
    // Without a returned label the text under the button stays as it was.
    if (const auto label = recorder_.appendLine(currentLine()))
        showLabel(*label);
}

void RecorderPanel::showLabel(const recording::LabelText& label)
{
    SavedToLabel->setText(QString::fromStdString(label.text));
    // The empty style sheet takes away the red that an earlier failure left.
    SavedToLabel->setStyleSheet(label.ok ? QString() : QStringLiteral("QLabel { color: red; }"));
}

// Freezes what decides a line's content and pace, so lines of one recording keep the same columns
// and rows. btnRecord stays out of it, as it is needed to stop.
void RecorderPanel::setLocked(bool locked)
{
    for (QCheckBox* box : columnBoxes)
        box->setEnabled(!locked);
    numericUpDown->setEnabled(!locked);
    cbToggleSelection->setEnabled(!locked);
    cbRecordingPreset->setEnabled(!locked);
    // An edit in progress ends before the "Select" cells change state.
    if (list_->currentIndex().isValid())
        list_->closePersistentEditor(list_->currentIndex());
    model_->setSelectEditable(!locked);
}

void RecorderPanel::toggleRecording()
{
    // Setting the interval of a running timer restarts its countdown: at 5000 ms the first timed
    // line comes five seconds after the click, not at some leftover moment of the old cycle.
    RecordingTimer->setInterval(numericUpDown->value());
    if (!recorder_.recording()) {
        const auto label = recorder_.start();
        // From here the main window refuses tab changes, because it reads this flag.
        recordingFlag() = true;
        btnRecord->setText(tr("Stop Recording"));
        btnRecord->setStyleSheet(stopStyle);
        RecordingActiveLabel->setText(tr("Active"));
        if (globals_.overlay)
            globals_.overlay->show();
        setLocked(true);
        // Read after start(), which is where the recorder gets its file.
        activeFileNameField() = QString::fromStdString(recorder_.activeFileName());
        showLabel(label);
        return;
    }
    // stop() is handed one last line, built while the controls are still locked, so it has the
    // same columns as the lines before it.
    const auto label = recorder_.stop(currentLine());
    recordingFlag() = false;
    btnRecord->setText(tr("Start Recording"));
    btnRecord->setStyleSheet(startStyle);
    RecordingActiveLabel->setText(tr("Inactive"));
    showLabel(label);
    activeFileNameField().clear();
    // The overlay pointer in Globals may be null; recording works without it.
    if (globals_.overlay)
        globals_.overlay->hide();
    setLocked(false);
}
