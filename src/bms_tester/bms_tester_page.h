#pragma once
// The "BMS tester" tab: the battery model, the firmware choice, the battery
// count, the sixteen emulated cells and the current with their sliders and
// fields, and the two read-out groups. The page owns the emulated bank and the
// responder that answers the BMS.
//
// Threading: window thread. The responder runs on the port thread and reads
// the bank only through the snapshot store; what it reports for the widgets
// (the BMS's identity and measurements, the battery count, the field refresh
// after each measurement answer) is handed back to the window thread without
// waiting for it.
//
// Lifetime: the receive path keeps a pointer to the responder for the life
// of the AppContext. When the page goes first, the responder is switched off
// (a batch being answered is waited out) and stays allocated, silent, until
// the context's serial link is destroyed, so the port thread never reaches
// freed memory.
#include "emulator/bank.h"
#include "emulator/cell_editing.h"

#include <QWidget>

#include <array>
#include <memory>
#include <optional>

class AppContext;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

class BmsTesterPage : public QWidget {
    Q_OBJECT
public:
    // Fills `parent` (tabBattery) and registers the responder as the
    // receive path's emulator branch.
    BmsTesterPage(AppContext& ctx, QWidget* parent);
    ~BmsTesterPage() override;

    // Mode switch to this tab: "v1.02" when no firmware entry is chosen.
    void selectDefaultFirmware();
    // First showing of the window: preset 0, without a bus notice.
    void firstShown();
    // First showing: the service-only controls of this tab.
    void hideRiskyTools();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    class Emulator;
    using CellSlot = emulator::CellSlot;
    using Quantity = emulator::Quantity;

    void buildControls();
    QGroupBox* buildCellGroup(int cell, QWidget* parent);
    void watchField(QLineEdit* field);

    // Handlers.
    void cbBatteryPresets_SelectedIndexChanged(int index);
    void showPresetNameFromStart();
    void cbFwVersion_SelectedIndexChanged(int index);
    void tbNumBat_TextChanged(const QString& text);
    void tbNumBat_EnterKeyPressed();
    void ScrollVoltageTrackbar(int cell, int value);
    void ScrollTempTrackbar(int cell, int value);
    void ScrollCurrentTrackbar(int value);
    void CbEditAll_CheckedChanged(bool checked);
    void btnResetCells_Click();
    void fieldFocusEntered(CellSlot slot);
    void fieldFocusLeft(CellSlot slot);
    void fieldKeyPressed(CellSlot slot, int key);

    // Tab layout for a preset.
    void setUpBatteryPreset(int index);
    void applyPresetLayout(const emulator::PresetLayout& layout);
    void clearAllBatteryCells();
    void showBatt1_Cells(bool show) { showCellRow(0, show); }
    void showBatt2_Cells(bool show) { showCellRow(1, show); }
    void showBatt3_Cells(bool show) { showCellRow(2, show); }
    void showBatt4_Cells(bool show) { showCellRow(3, show); }
    void showCellRow(int row, bool show);

    // Keeps the widgets in step with what an edit changed in the bank.
    void apply(const emulator::EditResult& result);
    void updateSentBmsInfo();
    // After a measurement answer: fields nobody is editing show their slider.
    void refreshFieldsNotEdited();
    // The status word and setpoint of a measurement query; with the simulated
    // BMS on the port, also its rules and which of them fire.
    void showBmsRules(uint16_t status, uint16_t setpointMv);

    std::optional<CellSlot> slotOfField(const QObject* field) const;
    QSlider* sliderAt(CellSlot slot) const;
    QLineEdit* fieldAt(CellSlot slot) const;
    static int valueAt(const emulator::CellValues& values, CellSlot slot);

    AppContext& ctx_;
    bool ctxGone_ = false;  // the shared context went first (application shutdown)

    std::shared_ptr<Emulator> emulator_;  // the responder, shared with the receive path
    emulator::EmulatedBank bank_;         // publishes to the store inside emulator_

    // Controls, by their names.
    QGroupBox* groupBox2 = nullptr;
    QLabel* BatteryPresetsLabel = nullptr;
    QComboBox* cbBatteryPresets = nullptr;
    QLabel* label70 = nullptr;
    QComboBox* cbFwVersion = nullptr;
    QLabel* nrOfBatteriesLabel = nullptr;
    QLineEdit* tbNumBat = nullptr;
    QLabel* Max16BattLabel = nullptr;

    QGroupBox* GroupboxSentBMSInfo = nullptr;
    QLineEdit* tbSentBankVoltage = nullptr;
    QLineEdit* tbSentBankCurrent = nullptr;
    QLineEdit* tbSentBankAvgTemp = nullptr;
    QLabel* label39 = nullptr;
    QLineEdit* tbSentBMSInfoBattInParallel = nullptr;

    QGroupBox* groupBox4 = nullptr;
    QLineEdit* tbBmsSerial = nullptr;
    QLineEdit* tbBmsPid = nullptr;
    QLineEdit* tbBmsVoltage = nullptr;
    QLineEdit* tbBmsCurrent = nullptr;
    QLineEdit* tbBmsStatus = nullptr;
    QLineEdit* tbBmsSetpoint = nullptr;
    QLabel* lbSimBmsRules = nullptr;  // the simulated BMS's rules and what they say now

    QGroupBox* groupBox9 = nullptr;
    QLabel* SeriesParallelLabel = nullptr;
    QLabel* label1 = nullptr;
    QLineEdit* tbCellType = nullptr;
    QCheckBox* CbEditAll = nullptr;
    QPushButton* btnResetCells = nullptr;
    QLabel* label23 = nullptr;
    QLineEdit* tbBatCurrent = nullptr;
    QLabel* label22 = nullptr;
    QSlider* CurrentTrackbar = nullptr;

    static constexpr int cellCount = emulator::maxCellsPerBattery;
    std::array<QGroupBox*, cellCount> cellGroups_{};
    std::array<QSlider*, cellCount> voltageSliders_{};
    std::array<QLineEdit*, cellCount> voltageFields_{};
    std::array<QLabel*, cellCount> voltageUnits_{};
    std::array<QSlider*, cellCount> tempSliders_{};
    std::array<QLineEdit*, cellCount> tempFields_{};
    std::array<QLabel*, cellCount> tempUnits_{};
};
