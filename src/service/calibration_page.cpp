/*
 * Sends calibration steps for the balancer on the list's current row and battery parameters for
 * all balancers, and shows whether test mode is on. Handlers with input boxes let a service check
 * judge the text, show its verdict in the box and go on to actions_ and keepRecord only with a
 * valid value. Row changes in the list are passed to poll_, which then supplies the cell id for
 * commands and records. cmdCalRowChanged(), enterCalibrationMode() and testModeChecked() all set
 * the enabled state of the calibration buttons, and the latest call wins.
 */
#include "calibration_page.h"

#include "records/service_records.h"
#include "station/app_context.h"
#include "box_style.h"
#include "tester/poll_cycle.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTableView>
#include <QValidator>
#include <QVBoxLayout>

namespace {

QLabel* makeLabel(const char* name, const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

QPushButton* makeButton(const char* name, const QString& text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    return b;
}

// Limits what the user types, not what the checks write back: a box of 4
// characters must still show "invalid length" whole. An over-long message
// can be shortened or replaced but not extended.
class TypedLength : public QValidator {
public:
    TypedLength(int max, QLineEdit* box) : QValidator(box), max_(max)
    {
        // setText() emits textChanged too, so accepted_ follows messages written by the checks as
        // well as typing. It starts at 0, which matches the empty box the validator is made for.
        connect(box, &QLineEdit::textChanged, this, [this](const QString& t) { accepted_ = t.size(); });
    }
    State validate(QString& input, int&) const override
    {
        // With max 4, a fifth character is refused (5 > 4 and 5 > 4). After "invalid length" (14
        // characters) was written, deleting one gives 13, which is over 4 but not over 14 and
        // passes, while typing one more gives 15 and is refused.
        return input.size() > max_ && input.size() > accepted_ ? Invalid : Acceptable;
    }

private:
    int max_;
    qsizetype accepted_ = 0; // length of the text before the edit being validated
};

QLineEdit* makeBox(const char* name, QWidget* parent, int maxLength = 0)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    // A maxLength of 0 means no limit and no validator. The validator is a child of the box and is
    // deleted with it.
    if (maxLength > 0)
        e->setValidator(new TypedLength(maxLength, e));
    return e;
}

// Number reader handed to cellVoltageMv(). It follows the default QLocale, so "3,65" is 3.65 where
// the comma is the decimal sign. The whole text must be a number; otherwise the result is nullopt,
// not 0.
std::optional<double> readInUserLocale(std::u16string_view text)
{
    bool ok = false;
    const double v = QLocale().toDouble(QString::fromStdU16String(std::u16string(text)), &ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

} // namespace

CalibrationPage::CalibrationPage(AppContext& ctx, tester::PollCycle& poll, QTableView* calibrationGridView,
                                 QWidget* parent)
    : QWidget(parent), ctx_(ctx), poll_(poll), list_(calibrationGridView), actions_(ctx.state, ctx.tables, ctx.sender)
{
    setObjectName("calibrationPage");

    groupBox3 = new QGroupBox(tr("Vosk Callibration"), this);
    groupBox3->setObjectName("groupBox3");
    groupBox3->setGeometry(6, 6, 430, 190);
    // Has no parent yet; calLayout takes ownership in addLayout() below.
    auto* table = new QGridLayout;
    table->addWidget(makeLabel("labelActualMeasurement", tr("Actual Measurement"), groupBox3), 0, 1, 1, 2);
    table->addWidget(makeLabel("labelCalibrationSteps", tr("Calibration Steps"), groupBox3), 0, 3);
    table->addWidget(makeLabel("labelCellVoltage", tr("Cell voltage"), groupBox3), 1, 0);
    txtVoltageMeas = makeBox("txtVoltageMeas", groupBox3);
    table->addWidget(txtVoltageMeas, 1, 1);
    table->addWidget(makeLabel("labelVoltageUnit", "V", groupBox3), 1, 2);
    cmdCalVoltage = makeButton("cmdCalVoltage", tr("calibrate voltage"), groupBox3);
    table->addWidget(cmdCalVoltage, 1, 3);
    table->addWidget(makeLabel("labelCurrentOffset", tr("1:Current offset"), groupBox3), 2, 0);
    cmdCalOffset = makeButton("cmdCalOffset", tr("calibrate offset"), groupBox3);
    table->addWidget(cmdCalOffset, 2, 3);
    table->addWidget(makeLabel("labelCurrentHigh", tr("2:Current"), groupBox3), 3, 0);
    txtCurrentHighMeas = makeBox("txtCurrentHighMeas", groupBox3);
    table->addWidget(txtCurrentHighMeas, 3, 1);
    table->addWidget(makeLabel("labelCurrentUnit", "A", groupBox3), 3, 2);
    cmdCalHighCurrent = makeButton("cmdCalHighCurrent", tr("calibrate gain"), groupBox3);
    table->addWidget(cmdCalHighCurrent, 3, 3);
    cmdSaveCal = makeButton("cmdSaveCal", tr("save calibration"), groupBox3);
    auto* calLayout = new QVBoxLayout(groupBox3);
    calLayout->addLayout(table);
    calLayout->addWidget(cmdSaveCal, 0, Qt::AlignLeft);

    groupBox5 = new QGroupBox(tr("Battery Parameters"), this);
    groupBox5->setObjectName("groupBox5");
    groupBox5->setGeometry(446, 6, 430, 250);
    auto* params = new QGridLayout(groupBox5);
    const char* notes[] = {QT_TR_NOOP("Battery parameters can only be set ONCE after calibration."),
                           QT_TR_NOOP("All balancers in the list will have the same serial number and capacity."),
                           QT_TR_NOOP("(\"Save calibration\" rewrites the calibration page and clears "),
                           QT_TR_NOOP("the battery parameters.)")};
    // The notes wrap where a line is longer than the group is wide.
    for (int i = 0; i < 4; ++i) {
        // The temporary string lives until the end of this statement, long enough for makeLabel()
        // to copy the name. QT_TR_NOOP only marks the notes for translation, so tr() has to look
        // them up here.
        QLabel* note = makeLabel(("labelNote" + std::to_string(i + 1)).c_str(), tr(notes[i]), groupBox5);
        note->setWordWrap(true);
        params->addWidget(note, i, 0, 1, 3);
    }
    params->addWidget(makeLabel("labelSerial", tr("Battery Serial"), groupBox5), 4, 0);
    tbSerial = makeBox("tbSerial", groupBox5, 11);
    params->addWidget(tbSerial, 4, 1);
    params->addWidget(makeLabel("labelCapacity", tr("Capacity"), groupBox5), 5, 0);
    tbCapacity = makeBox("tbCapacity", groupBox5, 4);
    params->addWidget(tbCapacity, 5, 1);
    params->addWidget(makeLabel("labelCapacityUnit", "Ah", groupBox5), 5, 2);
    params->addWidget(makeLabel("labelProdID", tr("ProdID"), groupBox5), 6, 0);
    tbProdID = makeBox("tbProdID", groupBox5, 4);
    params->addWidget(tbProdID, 6, 1);
    params->addWidget(makeLabel("labelProdIDHint", "A0C8", groupBox5), 6, 2);
    buttonSetParams = makeButton("buttonSetParams", tr("set battery parameters"), groupBox5);
    params->addWidget(buttonSetParams, 7, 0, 1, 2, Qt::AlignLeft);

    label3 = makeLabel("label3", tr("Test mode: disabled"), this);
    label3->setGeometry(6, 206, 200, 22);
    button1 = makeButton("button1", tr("Enable test mode"), this);
    button1->setGeometry(6, 234, 140, 26);
    button6 = makeButton("button6", tr("Reload cal data"), this);
    button6->setGeometry(156, 234, 140, 26);

    connect(cmdCalVoltage, &QPushButton::clicked, this, &CalibrationPage::cmdCalV_Click);
    connect(cmdCalOffset, &QPushButton::clicked, this, &CalibrationPage::cmdCalOffset_Click);
    connect(cmdCalHighCurrent, &QPushButton::clicked, this, &CalibrationPage::cmdCalHigh_Click);
    connect(cmdSaveCal, &QPushButton::clicked, this, &CalibrationPage::cmdSaveCal_Click);
    connect(buttonSetParams, &QPushButton::clicked, this, &CalibrationPage::buttonSetParams_Click);
    connect(button1, &QPushButton::clicked, this, &CalibrationPage::cmdTstEnable_Click);
    connect(button6, &QPushButton::clicked, this, &CalibrationPage::cmdTstReload_Click);
    // The view must have its model before this page is built: selectionModel() is null until then,
    // and a later setModel() would install a new selection model that this connection does not
    // follow.
    connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // When the current row goes away, poll_ keeps its last cell id, which is why the
                // handlers for one balancer test rowSelected() as well.
                if (current.isValid())
                    cmdCalRowChanged(current.row());
            });
}

bool CalibrationPage::rowSelected() const { return list_->currentIndex().isValid(); }

// The id comes from poll_, not from the view; it is the zero-based row that cmdCalRowChanged()
// stored there.
int CalibrationPage::selectedCellID() const { return poll_.SelectedCellID(); }

void CalibrationPage::cmdCalV_Click()
{
    const auto r = service::cellVoltageMv(txtVoltageMeas->text().toStdU16String(), rowSelected(), readInUserLocale);
    // Applied before the value is tested, so that rejected input is marked in its box too.
    servicegui::applyFeedback(txtVoltageMeas, r.box);
    if (r.value) {
        actions_.calibrate(selectedCellID(), *r.value, bus::CalibrationStep::Voltage);
        record("voltage", "measured=" + std::to_string(*r.value) + " mV", false);
    }
}

void CalibrationPage::cmdCalOffset_Click()
{
    if (rowSelected()) {
        // The offset step has no input box: its reference is always 0, meaning no current flows.
        actions_.calibrate(selectedCellID(), 0, bus::CalibrationStep::CurrentOffset);
        record("current offset", "measured=0 A", false);
    }
}

void CalibrationPage::cmdCalHigh_Click()
{
    const auto r = service::currentTenthsA(txtCurrentHighMeas->text().toStdU16String(), rowSelected());
    servicegui::applyFeedback(txtCurrentHighMeas, r.box);
    if (r.value) {
        actions_.calibrate(selectedCellID(), *r.value, bus::CalibrationStep::CurrentGain);
        // The value is in tenths of an ampere, so 105 is recorded as "10.5 A".
        record("current gain", "measured=" + std::to_string(*r.value / 10) + "." + std::to_string(*r.value % 10) + " A",
               false);
    }
}

void CalibrationPage::cmdSaveCal_Click()
{
    if (rowSelected()) {
        actions_.saveCalibration(selectedCellID());
        record("save calibration", {}, true);
    }
}

void CalibrationPage::buttonSetParams_Click()
{
    // No row is needed here, as the parameters go to all balancers. Each of the three boxes gets
    // its own feedback, even when another one is at fault.
    const auto r = service::checkBatteryParameters(tbSerial->text().toStdU16String(), tbCapacity->text().toStdU16String(),
                                                   tbProdID->text().toStdU16String());
    servicegui::applyFeedback(tbSerial, r.serial);
    servicegui::applyFeedback(tbCapacity, r.capacity);
    servicegui::applyFeedback(tbProdID, r.productId);
    if (r.params) {
        // What the tables knew before the balancers are forgotten.
        if (keepRecord) {
            const auto& p = *r.params;
            // The serial is a fixed-size array that need not end in a zero byte when it is full,
            // so strnlen() stops at the first zero or at the array's size.
            const records::Bytes serial(reinterpret_cast<const char*>(p.serial.data()),
                                        strnlen(reinterpret_cast<const char*>(p.serial.data()), p.serial.size()));
            for (auto& c : records::parametersSent(ctx_.tables, serial, p.capacityAh, p.productId))
                keepRecord(std::move(c));
        }
        actions_.setBatteryParameters(*r.params);
    }
}

void CalibrationPage::record(const char* action, std::string values, bool saved)
{
    // keepRecord may be unset, and calling an empty std::function throws. The tables count
    // balancers from 1 and the cell id from 0, so row 0 is recorded as balancer 1.
    if (keepRecord)
        keepRecord(records::calibrationOf(ctx_.tables, selectedCellID() + 1, action, std::move(values), saved));
}

void CalibrationPage::cmdTstEnable_Click() { actions_.testControl(bus::TestAction::Enable); }

void CalibrationPage::cmdTstReload_Click() { actions_.reloadCalibration(); }

void CalibrationPage::cmdCalRowChanged(int row)
{
    // poll_ must learn the row first, since every later command takes its id from there.
    poll_.setSelectedCellID(row);
    bool current = false;
    {
        // The lock covers only the table lookup and is released before the widgets are touched. A
        // balancer that does not measure current gets neither the offset nor the gain step; the
        // voltage button is left as it was.
        std::lock_guard lock(ctx_.tables.mutex);
        current = tester::measuresCurrent(ctx_.tables, row);
    }
    cmdCalOffset->setEnabled(current);
    cmdCalHighCurrent->setEnabled(current);
}

void CalibrationPage::showTestMode(bool enabled)
{
    label3->setText(enabled ? tr("Test mode: enabled") : tr("Test mode: disabled"));
    label3->setStyleSheet(enabled ? QStringLiteral("QLabel { color: black; }") : QStringLiteral("QLabel { color: red; }"));
}

void CalibrationPage::enterCalibrationMode()
{
    // The three steps stay off until testModeChecked() brings the balancers' answer, or until a
    // row change re-enables offset and gain. buttonSetParams keeps its state here.
    cmdCalVoltage->setEnabled(false);
    cmdCalOffset->setEnabled(false);
    cmdCalHighCurrent->setEnabled(false);
    showTestMode(false);
}

void CalibrationPage::testModeChecked(const tester::TestModeView& v)
{
    // Replaces whatever the row change or the tab entry set; the view carries a separate flag for
    // each step, so test mode alone does not decide them.
    showTestMode(v.enabled);
    cmdCalVoltage->setEnabled(v.calibrateVoltage);
    cmdCalOffset->setEnabled(v.calibrateOffset);
    cmdCalHighCurrent->setEnabled(v.calibrateGain);
    buttonSetParams->setEnabled(v.setBatteryParameters);
}
