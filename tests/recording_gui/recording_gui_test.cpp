// Both recorders in the real window, offscreen, in a scratch working
// directory: controls as first shown, the locks while recording, the labels
// and the file after stop.
#include "shared/cell_list_model.h"
#include "shell/diag_form.h"
#include "shared/recording/recorder_panel.h"
#include "../metrics/temp_dir.h"
#include "../tester/tables_fixture.h"
#include "../support/qt_wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

namespace {

// The members set the order: tmp exists before the constructor body runs, oldDir is read before
// the directory changes, and tmp is destroyed last, after the form is gone and the old directory
// is current again.
struct Window {
    TempDir tmp;
    QString oldDir = QDir::currentPath();
    std::unique_ptr<diag_form> form;

    Window()
    {
        // The recorders use relative paths such as Recordings/Recording_1.txt, so the scratch
        // directory must be current before the form is built: the first test finds the metadata
        // files right after construction.
        QDir::setCurrent(QString::fromStdString(tmp.path.string()));
        form = std::make_unique<diag_form>();
        form->show();
    }
    ~Window()
    {
        // The form goes while the scratch directory is still current, so a relative path used
        // during its teardown cannot reach the old one.
        form.reset();
        QDir::setCurrent(oldDir);
    }
    std::string file(const std::string& name) { return readFile(tmp.path / name); }
};

// The controls a recording must disable and its stop must enable again. btnRecord is left out
// because the same button stops the recording.
std::vector<QWidget*> lockedControls(RecorderPanel& p)
{
    std::vector<QWidget*> out(p.columnBoxes.begin(), p.columnBoxes.end());
    out.push_back(p.numericUpDown);
    out.push_back(p.cbToggleSelection);
    out.push_back(p.cbRecordingPreset);
    return out;
}

} // namespace

TEST(RecordingTabs, ControlsAsFirstShown)
{
    Window w;
    for (RecorderPanel* p : {w.form->batteryTesterRecorder, w.form->dataSnifferRecorder}) {
        SCOPED_TRACE(p->objectName().toStdString());
        EXPECT_EQ(p->btnRecord->text(), "Start Recording");
        EXPECT_EQ(p->RecordingActiveLabel->text(), "Inactive");
        EXPECT_EQ(p->SavedToLabel->text(), "-");
        EXPECT_EQ(p->numericUpDown->value(), 1000);
        // Index -1 means that no entry is chosen, which is why the combo box shows its placeholder
        // text.
        EXPECT_EQ(p->cbRecordingPreset->currentIndex(), -1);
        EXPECT_EQ(p->cbRecordingPreset->placeholderText(), "Changing values only");
        EXPECT_TRUE(p->cbToggleSelection->isChecked());
        EXPECT_TRUE(p->RecordingTimer->isActive());
        const bool ticked[] = {true, true, true, true, false, false, false, false};
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(p->columnBoxes[static_cast<size_t>(i)]->isChecked(), ticked[i]) << i;
        EXPECT_FALSE(p->columnBoxes[recording::boxBal]->isVisible());
        EXPECT_FALSE(p->columnBoxes[recording::boxStatus]->isVisible());
    }
    EXPECT_EQ(w.form->dataSnifferRecorder->btnRecord->objectName(), "btnRecordDataSniffer");
    EXPECT_EQ(w.form->dataSnifferRecorder->numericUpDown->objectName(), "numericUpDownDataSniffer");
    EXPECT_EQ(w.form->batteryTesterRecorder->numericUpDown->objectName(), "numericUpDown1");
    EXPECT_EQ(w.form->batteryTesterRecorder->columnBoxes[recording::boxSerial]->objectName(), "cbBatteryTesterSerial");
    // Rows are selected before the tables hold a single balancer, so the selection does not depend
    // on what is connected.
    EXPECT_TRUE(w.form->batteryTesterModel->isSelected(255));
    EXPECT_TRUE(w.form->dataSnifferModel->isSelected(0));
    EXPECT_EQ(w.file("Recordings/recordingBatteryTesterIDMetadata.txt"), "0");
    EXPECT_EQ(w.file("Recordings/recordingDataSnifferIDMetadata.txt"), "0");
}

TEST(RecordingTabs, IntervalPresetsAndSelectAll)
{
    Window w;
    RecorderPanel& p = *w.form->dataSnifferRecorder;
    // Values snap to the nearest thousand, and a half goes to the even one: 2500 is 2.5 thousands
    // and becomes 2000, 3500 is 3.5 and becomes 4000, 1400 becomes 1000. The timer takes the
    // snapped value, not the typed one.
    for (auto [typed, kept] : {std::pair{2500, 2000}, {3500, 4000}, {1400, 1000}}) {
        p.numericUpDown->setValue(typed);
        EXPECT_EQ(p.numericUpDown->value(), kept);
        EXPECT_EQ(p.RecordingTimer->interval(), kept);
    }
    p.cbRecordingPreset->setCurrentIndex(1);
    for (QCheckBox* b : p.columnBoxes)
        EXPECT_TRUE(b->isChecked());
    // This follows the preset that ticked every box, so finding them all clear shows that the
    // preset unticks boxes and does not just leave them alone.
    p.cbRecordingPreset->setCurrentIndex(2);
    for (QCheckBox* b : p.columnBoxes)
        EXPECT_FALSE(b->isChecked());
    p.cbToggleSelection->setChecked(false);
    EXPECT_FALSE(w.form->dataSnifferModel->isSelected(0));
    EXPECT_FALSE(w.form->dataSnifferModel->isSelected(255));
    EXPECT_TRUE(w.form->batteryTesterModel->isSelected(0)) << "each list has its own";
}

TEST(RecordingTabs, LockedWhileRecordingAndSavedAfterStop)
{
    Window w;
    {
        // The tables are filled under their mutex, and the scope releases it before
        // UpdateCellData() refreshes the form on this same thread.
        std::lock_guard lock(w.form->context().tables.mutex);
        testsupport::Balancer a, b;
        a.mv = 3312;
        // The word holds tenths times 32: 215 * 32 is written to the file as 21.5, and 217 * 32
        // below as 21.7.
        a.tempWord = 215 * 32;
        b.mv = 3305;
        b.tempWord = 217 * 32;
        testsupport::put(w.form->context().tables, 1, a);
        testsupport::put(w.form->context().tables, 2, b);
    }
    w.form->context().state.numCells = 2;
    w.form->UpdateCellData();

    // The battery tester's tab has to be current before the start, because the tab cannot be
    // changed during a recording.
    w.form->tabControl1->setCurrentWidget(w.form->tabBMS);
    RecorderPanel& p = *w.form->batteryTesterRecorder;
    p.btnRecord->click();
    EXPECT_EQ(p.btnRecord->text(), "Stop Recording");
    EXPECT_EQ(p.RecordingActiveLabel->text(), "Active");
    // The file number is one more than the count in the metadata file, which starts at 0 and reads
    // 1 after this recording.
    EXPECT_EQ(p.SavedToLabel->text(), "Started Saving to Recordings/Recording_1.txt");
    EXPECT_TRUE(w.form->globals().recording);
    EXPECT_TRUE(w.form->globals().overlay->isVisible());
    for (QWidget* c : lockedControls(p))
        EXPECT_FALSE(c->isEnabled()) << c->objectName().toStdString();
    // The lock also covers the tick in the list: the flag is gone, setData() refuses, and the row
    // stays selected. The same index is used again after the stop, when setData() must succeed.
    const QModelIndex select = w.form->batteryTesterModel->index(0, tester::colSelect);
    EXPECT_FALSE(w.form->batteryTesterModel->flags(select) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(w.form->batteryTesterModel->setData(select, Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_TRUE(w.form->batteryTesterModel->isSelected(0));
    w.form->tabControl1->setCurrentWidget(w.form->tabSniffer);
    EXPECT_EQ(w.form->tabControl1->currentWidget(), w.form->tabBMS) << "no tab change while recording";

    // Called directly, so the test need not wait out the timer's 1000 ms interval.
    p.updateActiveRecordingFile(); // one tick
    p.btnRecord->click();
    EXPECT_EQ(p.btnRecord->text(), "Start Recording");
    EXPECT_EQ(p.RecordingActiveLabel->text(), "Inactive");
    EXPECT_EQ(p.SavedToLabel->text(), "Saved to Recordings/Recording_1.txt");
    EXPECT_FALSE(w.form->globals().recording);
    EXPECT_TRUE(w.form->globals().activeFileName.isEmpty());
    EXPECT_FALSE(w.form->globals().overlay->isVisible());
    for (QWidget* c : lockedControls(p))
        EXPECT_TRUE(c->isEnabled()) << c->objectName().toStdString();
    EXPECT_TRUE(w.form->batteryTesterModel->setData(select, Qt::Unchecked, Qt::CheckStateRole));
    // One line holds both cells with four fields each, as many as the boxes ticked at first, and
    // ends in CRLF. 3312 mV appears as 3.312.
    EXPECT_EQ(w.file("Recordings/Recording_1.txt"),
              " 1 3.312 - 21.5 2 3.305 - 21.7\r\n 1 3.312 - 21.5 2 3.305 - 21.7\r\n");
    EXPECT_EQ(w.file("Recordings/recordingBatteryTesterIDMetadata.txt"), "1");

    // The tab can be changed again. The sniffer's recorder numbers its own files, so it also
    // starts at 1.
    w.form->tabControl1->setCurrentWidget(w.form->tabSniffer);
    RecorderPanel& s = *w.form->dataSnifferRecorder;
    s.btnRecord->click();
    EXPECT_TRUE(w.form->globals().recordingDataSniffer);
    s.btnRecord->click();
    EXPECT_EQ(s.SavedToLabel->text(), "Saved to Recordings/DataSnifferRecording_1.txt");
}

int main(int argc, char** argv)
{
    // Set before any widget exists, so that numbers are formatted alike whatever the machine's
    // locale is.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
