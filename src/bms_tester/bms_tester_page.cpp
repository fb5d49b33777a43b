/*
 * Lets the user set the emulated cells and shows what the BMS sends. Two paths meet on this page.
 * On the port thread the nested Emulator feeds bytes to the responder and queues the outcome to
 * the page as widget updates. On the window thread slider moves, focus changes and Enter go to
 * bank_, whose EditResult comes back through apply, which brings sliders and fields in line with
 * the stored values. Both sides are given the same snapshot store. The Emulator holds a plain
 * pointer to the page, so it has to be closed before the page is gone.
 */
#include "bms_tester/bms_tester_page.h"
#include "shared/fit_text.h"

#include "bus/records.h"
#include "station/app_context.h"
#include "emulator/integer_text.h"
#include "emulator/number_text.h"
#include "emulator/responder.h"
#include "emulator/snapshot.h"
#include "link/simulation_control.h"
#include "sim/bms.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <mutex>

namespace {

using emulator::CellSlot;
using emulator::Quantity;

const QString degreesC = QStringLiteral("\u00B0C");

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The default locale is read at every call, so texts written later follow a change of it. A German
// locale, for example, gives a comma as decimal sign and a point between groups.
emulator::NumberFormat localeFormat()
{
    const QLocale locale;
    return {locale.decimalPoint().toStdString(), locale.groupSeparator().toStdString()};
}

QLabel* label(const QString& name, const QString& text, QWidget* parent, int x, int y, int w)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setGeometry(x, y, w, 22);
    return l;
}

QLineEdit* field(const QString& name, const QString& text, QWidget* parent, int x, int y, int w, bool readOnly)
{
    auto* e = new QLineEdit(text, parent);
    e->setObjectName(name);
    e->setAlignment(Qt::AlignRight);
    e->setReadOnly(readOnly);
    e->setGeometry(x, y, w, 22);
    return e;
}

QSlider* slider(const QString& name, emulator::SliderRange range, int value, QWidget* parent)
{
    auto* s = new QSlider(Qt::Horizontal, parent);
    s->setObjectName(name);
    // The range must come before the value: a new QSlider spans 0 to 99 and would clamp a value
    // such as 3300. Both are set before the callers connect valueChanged, so no handler runs for
    // the starting value.
    s->setRange(range.min, range.max);
    s->setValue(value);
    return s;
}

// Skipping an equal text matters because setText moves the cursor to the end and drops the
// selection and the undo history, even when nothing changes. The refresh after each answered
// measurement would otherwise do that over and over.
void setTextIfChanged(QLineEdit* e, const QString& text)
{
    if (e->text() != text)
        e->setText(text);
}

} // namespace

// The port thread's side of the page: the responder behind a gate that the
// page closes when it goes away. The listener callbacks run inside feed(),
// with the gate held, so the page they post to is alive; every widget update
// is queued to the page itself, and an update still queued when the page goes
// away is dropped with it. The port thread never waits for the window.
class BmsTesterPage::Emulator final : public bus::ByteConsumer, private emulator::ResponderListener {
public:
    // store is declared before responder_ and so is built first, which the responder needs as it
    // is handed a reference to it. The page is still under construction at this point, so its
    // pointer is merely kept here.
    Emulator(AppContext& ctx, BmsTesterPage* page)
        : page_(page), responder_(ctx.sender, ctx.state, ctx.tables, store, this)
    {
    }

    void feed(std::span<const uint8_t> bytes) override
    {
        // Held for the whole batch, so close cannot return while the responder is still at work on
        // behalf of the page.
        std::lock_guard lock(gate_);
        if (page_)
            responder_.feed(bytes);
    }
    // Window thread, from the page's destructor: returns once no batch is
    // being answered; later bytes are dropped.
    void close()
    {
        std::lock_guard lock(gate_);
        page_ = nullptr;
    }

    // Given to the responder here and to bank_ in the page's constructor. It belongs to the
    // Emulator rather than to the page, so it is still there when the port thread hands bytes to a
    // closed gate.
    emulator::SnapshotStore store;

private:
    void bmsIdentityReceived(const emulator::BmsIdentity& id) override
    {
        // The identity is captured by value: the lambda runs later on the window thread, when the
        // reference passed in may no longer be valid.
        post([id](BmsTesterPage& p) {
            p.tbBmsPid->setText(qs(id.pidText()));
            p.tbBmsSerial->setText(qs(bus::serialText(id.serial)));
        });
    }
    void bmsMeasurementReceived(const emulator::BmsMeasurement& m) override
    {
        post([m](BmsTesterPage& p) {
            // The texts are formatted on the window thread at the time they are shown, not when
            // the measurement arrives.
            const auto fmt = localeFormat();
            p.tbBmsVoltage->setText(qs(m.voltageText(fmt)));
            p.tbBmsCurrent->setText(qs(m.currentText(fmt)));
            p.showBmsRules(m.status, m.setpointMv);
        });
    }
    void batteryCountRead(const emulator::BatteryCountReading& reading) override
    {
        post([capped = reading.capped](BmsTesterPage& p) {
            // Cap what the field holds now: the user may have typed since.
            if (capped) {
                // The count is read again from the field. If the user has replaced a too large
                // number by a valid one in the meantime, the new number stays. Writing the maximum
                // fires textChanged, so bank_ gets the capped text as well.
                const auto now = emulator::readBatteryCount(p.tbNumBat->text().toStdString());
                if (now && now->capped)
                    p.tbNumBat->setText(QString::number(emulator::maxBatteries));
            }
            // Read after the capping above, so the sent info shows the capped count and not the
            // one typed.
            p.tbSentBMSInfoBattInParallel->setText(p.tbNumBat->text());
        });
    }
    void firmwareVersionDefaulted() override
    {
        post([](BmsTesterPage& p) { p.selectDefaultFirmware(); });
    }
    void measurementAnswered(const emulator::EmulatorSnapshot&) override
    {
        // The page's own flags decide when it writes: a field entered since
        // the answer keeps what the user types.
        post([](BmsTesterPage& p) { p.refreshFieldsNotEdited(); });
    }

    // Called with the gate held: page_ is alive.
    template <typename F> void post(F&& f)
    {
        // A local copy is captured because the queued lambda runs without the gate; reading page_
        // at that time could race with close. The page is also the context object of the call,
        // which makes Qt run the lambda on the page's thread and discard it when the page is
        // destroyed.
        BmsTesterPage* page = page_;
        QMetaObject::invokeMethod(page, [page, f = std::forward<F>(f)] { f(*page); }, Qt::QueuedConnection);
    }

    std::mutex gate_;
    BmsTesterPage* page_;
    emulator::BmsResponder responder_;
};

BmsTesterPage::BmsTesterPage(AppContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx), emulator_(std::make_shared<Emulator>(ctx, this)), bank_(emulator_->store)
{
    // emulator_ has to be initialised before bank_, which takes a reference to the store inside
    // it.
    setObjectName("bmsTesterPage");
    buildControls();

    if (parent) {
        // An existing layout of the parent is reused, since a widget can have just one. A new one
        // gets no margins, so the page fills the tab to its edges.
        QLayout* fill = parent->layout();
        if (!fill) {
            fill = new QVBoxLayout(parent);
            fill->setContentsMargins(0, 0, 0, 0);
        }
        fill->addWidget(this);
        lower(); // under the connection picture
    }

    // The main window tears its context down before the tab pages; the port
    // thread has stopped by then.
    connect(&ctx_.link, &QObject::destroyed, this, [this] { ctxGone_ = true; });

    // Done last: from here on the port thread can reach the responder, and the updates it queues
    // need the controls built above.
    ctx_.dispatcher.setEmulator(emulator_.get());
}

BmsTesterPage::~BmsTesterPage()
{
    // Comes first, while the page's members still exist. It waits for a batch in progress, and
    // after it no further update can be queued.
    emulator_->close();
    // The dispatcher may still hand a batch to the closed gate (it is read on
    // the port thread without a lock), so the gate lives as long as the link.
    if (!ctxGone_)
        QObject::connect(&ctx_.link, &QObject::destroyed, [keep = emulator_] {});
}

void BmsTesterPage::showBmsRules(uint16_t status, uint16_t setpointMv)
{
    // Four hexadecimal digits, padded with zeros and in capitals: a status of 10 is shown as 000A.
    tbBmsStatus->setText(QStringLiteral("%1").arg(status, 4, 16, QLatin1Char('0')).toUpper());
    tbBmsSetpoint->setText(QString::number(setpointMv));
    // Only the simulated BMS's bits have a known meaning.
    const bool simulated = ports::simulation::running() && ports::simulation::wiring() == sim::Role::Bms;
    lbSimBmsRules->setVisible(simulated);
    if (!simulated)
        return;
    const QLocale locale;
    // Limits are held in millivolts and shown in volts with three decimals, so 3650 reads 3.650
    // where the decimal sign is a point.
    const auto volts = [&locale](int mv) { return locale.toString(mv / 1000.0, 'f', 3); };
    QStringList now;
    if (status & sim::bmsStatusCellHigh)
        now << tr("a cell over its upper limit");
    if (status & sim::bmsStatusCellLow)
        now << tr("a cell under its lower limit");
    if (status & sim::bmsStatusBalancerSilent)
        now << tr("a balancer stopped answering");
    // Balancing has no status bit tested here; a setpoint that differs from the idle one is taken
    // as the sign of it.
    if (setpointMv != sim::bmsIdleSetpointMv)
        now << tr("balancing to the lowest cell");
    // The first arg fills %1. The two-string arg then fills %2 and %3, the lowest markers left, in
    // one pass. The second line joins the conditions found above with commas, or says that all is
    // well if there are none.
    lbSimBmsRules->setText(
        tr("Simulated BMS: the setpoint follows the lowest cell once the cells spread more than %1 mV; "
           "status bit 1: a cell over %2 V, bit 2: a cell under %3 V, bit 3: a balancer stopped answering; "
           "the voltage is the sum of the cells.")
            .arg(sim::bmsBalanceSpreadMv)
            .arg(volts(sim::bmsCellHighMv), volts(sim::bmsCellLowMv)) +
        QStringLiteral("\n") + (now.isEmpty() ? tr("Now: all well.") : tr("Now: %1.").arg(now.join(QStringLiteral(", ")))));
}

// ---- controls ----

void BmsTesterPage::buildControls()
{
    // Positions are fixed, and the fittext calls adjust those captions whose translation may need
    // more room. Starting values are set before the change signals are connected, so building the
    // controls does not send edits to bank_.
    groupBox2 = new QGroupBox(tr("Battery Cells Emulator"), this);
    groupBox2->setObjectName("groupBox2");
    groupBox2->setGeometry(4, 2, 875, 794);

    BatteryPresetsLabel = label("BatteryPresetsLabel", tr("Korvane Model:"), groupBox2, 10, 24, 105);
    fittext::grow(BatteryPresetsLabel);
    cbBatteryPresets = new QComboBox(groupBox2);
    cbBatteryPresets->setObjectName("cbBatteryPresets");
    cbBatteryPresets->setEditable(true);
    // The handler passes the list index to bank_, so text typed by the user must not add entries
    // to the list.
    cbBatteryPresets->setInsertPolicy(QComboBox::NoInsert);
    for (std::string_view text : emulator::batteryPresetTexts)
        cbBatteryPresets->addItem(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    // Adding the first item to an empty combo box selects it, so the selection is cleared here.
    // That also clears the edit text, which is why the initial text is set afterwards.
    cbBatteryPresets->setCurrentIndex(-1);
    cbBatteryPresets->setEditText(qs(emulator::initialPresetEditText()));
    cbBatteryPresets->setGeometry(118, 22, 300, 24);
    fittext::makeWay(BatteryPresetsLabel, cbBatteryPresets, 2, true);
    showPresetNameFromStart();
    connect(cbBatteryPresets, &QComboBox::currentIndexChanged, this,
            &BmsTesterPage::cbBatteryPresets_SelectedIndexChanged);

    label70 = label("label70", tr("Firmware version:"), groupBox2, 10, 54, 105);
    fittext::grow(label70);
    cbFwVersion = new QComboBox(groupBox2);
    cbFwVersion->setObjectName("cbFwVersion");
    cbFwVersion->setEditable(true);
    cbFwVersion->setInsertPolicy(QComboBox::NoInsert);
    cbFwVersion->setLayoutDirection(Qt::RightToLeft);
    cbFwVersion->addItems({"v1.00", "v1.01", "v1.02"});
    cbFwVersion->setCurrentIndex(-1);
    cbFwVersion->setGeometry(118, 52, 70, 24);
    fittext::makeWay(label70, cbFwVersion, 2, false);
    connect(cbFwVersion, &QComboBox::currentIndexChanged, this, &BmsTesterPage::cbFwVersion_SelectedIndexChanged);

    nrOfBatteriesLabel = label("nrOfBatteriesLabel", tr("Number of Batteries in parallel:"), groupBox2, 200, 54, 195);
    tbNumBat = field("tbNumBat", "1", groupBox2, 395, 52, 40, false);
    Max16BattLabel = label("Max16BattLabel", tr("(Max 10)"), groupBox2, 440, 54, 60);
    connect(tbNumBat, &QLineEdit::textChanged, this, &BmsTesterPage::tbNumBat_TextChanged);
    // The count field gets the event filter for its Enter key. It is no cell slot, so eventFilter
    // treats it apart from the fields registered through watchField.
    tbNumBat->installEventFilter(this);

    GroupboxSentBMSInfo = new QGroupBox(tr("Sent BMS Info"), groupBox2);
    GroupboxSentBMSInfo->setObjectName("GroupboxSentBMSInfo");
    GroupboxSentBMSInfo->setGeometry(10, 84, 265, 104);
    {
        QWidget* g = GroupboxSentBMSInfo;
        label("labelSentBankVoltage", tr("Bank Voltage"), g, 8, 22, 80);
        tbSentBankVoltage = field("tbSentBankVoltage", "13.2", g, 90, 22, 60, true);
        label("labelSentBankVoltageUnit", "V", g, 154, 22, 15);
        label("labelSentBankCurrent", tr("Current"), g, 8, 48, 80);
        tbSentBankCurrent = field("tbSentBankCurrent", "0", g, 90, 48, 60, true);
        label("labelSentBankCurrentUnit", "A", g, 154, 48, 15);
        label("labelSentBankAvgTemp", tr("Avg Temp"), g, 8, 74, 80);
        tbSentBankAvgTemp = field("tbSentBankAvgTemp", "20", g, 90, 74, 60, true);
        label("labelSentBankAvgTempUnit", degreesC, g, 154, 74, 20);
        label39 = label("label39", tr("Bat in parallel:"), g, 176, 22, 86);
        tbSentBMSInfoBattInParallel = field("tbSentBMSInfoBattInParallel", "1", g, 176, 48, 40, true);
    }

    groupBox4 = new QGroupBox(tr("Received BMS info"), groupBox2);
    groupBox4->setObjectName("groupBox4");
    groupBox4->setGeometry(285, 84, 275, 104);
    {
        QWidget* g = groupBox4;
        // The caption column is as wide as its longest caption needs; what
        // stands right of it moves along, and the current box gives up what
        // the group's edge leaves no room for.
        QLabel* captions[] = {label("labelBmsSerial", tr("Serial"), g, 8, 22, 45),
                              label("labelBmsPid", tr("PID"), g, 8, 48, 45),
                              label("labelBmsVoltage", tr("Voltage"), g, 8, 74, 45)};
        int column = 45;
        for (QLabel* c : captions)
            column = std::max(column, c->sizeHint().width());
        for (QLabel* c : captions)
            c->resize(column, c->height());
        // All captions share the widest one's width, and shift is what that adds to the designed
        // 45. If a caption needs 60, shift is 15: the serial box then starts at 70 with a width of
        // 105 and still ends at 175, and the PID box starts at 70 with a width of 45 and still
        // ends at 115.
        const int shift = column - 45;
        // The serial and PID boxes keep their right edges: the status and the
        // setpoint stand beside them.
        tbBmsSerial = field("tbBmsSerial", QString(), g, 55 + shift, 22, 120 - shift, true);
        tbBmsPid = field("tbBmsPid", QString(), g, 55 + shift, 48, 60 - shift, true);
        tbBmsVoltage = field("tbBmsVoltage", QString(), g, 55 + shift, 74, 60, true);
        QLabel* voltageUnit = label("labelBmsVoltageUnit", "V", g, 119 + shift, 74, 15);
        QLabel* current = label("labelBmsCurrent", tr("Current"), g, voltageUnit->x() + voltageUnit->width() + 6, 74, 45);
        const int currentX = fittext::grow(current) + 3;
        // The unit stands 64 right of the box's start, which leaves the box 60 wide, unless that
        // passes the group's edge. With the contents ending at 274 the limit is 259, so a box
        // starting at 205 shrinks to 50.
        const int unitX = std::min(currentX + 64, g->contentsRect().right() - 15);
        tbBmsCurrent = field("tbBmsCurrent", QString(), g, currentX, 74, unitX - 4 - currentX, true);
        label("labelBmsCurrentUnit", "A", g, unitX, 74, 15);
        label("labelBmsStatus", tr("Status"), g, 180, 22, 40);
        tbBmsStatus = field("tbBmsStatus", QString(), g, 220, 22, 48, true);
        label("labelBmsSetpoint", tr("Setpoint"), g, 120, 48, 52);
        tbBmsSetpoint = field("tbBmsSetpoint", QString(), g, 172, 48, 60, true);
        label("labelBmsSetpointUnit", "mV", g, 236, 48, 30);
    }
    lbSimBmsRules = new QLabel(groupBox2);
    lbSimBmsRules->setObjectName("lbSimBmsRules");
    lbSimBmsRules->setGeometry(570, 88, 295, 100);
    lbSimBmsRules->setWordWrap(true);
    lbSimBmsRules->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Stays hidden until showBmsRules finds a simulated BMS.
    lbSimBmsRules->hide();

    groupBox9 = new QGroupBox(tr("Battery"), groupBox2);
    groupBox9->setObjectName("groupBox9");
    groupBox9->setGeometry(10, 194, 855, 592);

    SeriesParallelLabel = label("SeriesParallelLabel", tr("Capacity: - Ah"), groupBox9, 10, 22, 150);
    label1 = label("label1", tr("CellType:"), groupBox9, 170, 22, 60);
    tbCellType = new QLineEdit(groupBox9);
    tbCellType->setObjectName("tbCellType");
    tbCellType->setFrame(false);
    tbCellType->setGeometry(232, 22, 240, 22);

    CbEditAll = new QCheckBox(tr("Edit all cells"), groupBox9);
    CbEditAll->setObjectName("CbEditAll");
    CbEditAll->setGeometry(500, 22, 110, 22);
    fittext::grow(CbEditAll);
    connect(CbEditAll, &QCheckBox::toggled, this, &BmsTesterPage::CbEditAll_CheckedChanged);
    btnResetCells = new QPushButton(tr("Reset Cells"), groupBox9);
    btnResetCells->setObjectName("btnResetCells");
    btnResetCells->setGeometry(620, 20, 100, 26);
    fittext::grow(btnResetCells);
    fittext::makeWay(CbEditAll, btnResetCells, 10, false);
    connect(btnResetCells, &QPushButton::clicked, this, &BmsTesterPage::btnResetCells_Click);

    label23 = label("label23", tr("Current"), groupBox9, 10, 52, 50);
    tbBatCurrent = field("tbBatCurrent", "0", groupBox9, 62, 52, 60, false);
    label22 = label("label22", "A", groupBox9, 126, 52, 15);
    watchField(tbBatCurrent);
    CurrentTrackbar = slider("CurrentTrackbar", emulator::currentRange, emulator::defaultCurrentA, groupBox9);
    CurrentTrackbar->setTickPosition(QSlider::TicksBelow);
    CurrentTrackbar->setTickInterval(400);
    CurrentTrackbar->setGeometry(10, 78, 835, 28);
    connect(CurrentTrackbar, &QSlider::valueChanged, this, &BmsTesterPage::ScrollCurrentTrackbar);
    label("labelDischarge", tr("Discharge"), groupBox9, 10, 104, 80);
    auto* charge = label("labelCharge", tr("Charge"), groupBox9, 775, 104, 70);
    charge->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    for (int cell = 0; cell < cellCount; ++cell) {
        QGroupBox* g = buildCellGroup(cell, groupBox9);
        // Cells run left to right, four to a row, and showCellRow relies on the same order. Cell
        // index 5 lands in the second column of the second row, at 220, 242.
        g->setGeometry(10 + (cell % 4) * 210, 128 + (cell / 4) * 114, 205, 112);
    }
}

QGroupBox* BmsTesterPage::buildCellGroup(int cell, QWidget* parent)
{
    // Names and titles count from 1 while the arrays count from 0: cell 0 owns mVTrackbarCell1 and
    // tbTemp1. The same index must be used in all the arrays, because slotOfField, fieldAt and
    // sliderAt translate between widget and cell by position.
    const QString n = QString::number(cell + 1);
    const auto i = static_cast<size_t>(cell);
    auto* g = new QGroupBox(tr("Cell%1").arg(n), parent);
    g->setObjectName("Cell" + n + "GroupBox");
    cellGroups_[i] = g;

    QSlider* v = slider("mVTrackbarCell" + n, emulator::voltageRange, emulator::defaultVoltageMv, g);
    v->setGeometry(8, 24, 120, 24);
    voltageFields_[i] = field("tbCell" + n + "Voltage", QString::number(emulator::defaultVoltageMv), g, 132, 24, 44, false);
    voltageUnits_[i] = label("mVCell" + n + "Label", "mV", g, 179, 24, 24);

    QSlider* t = slider("TempTrackbarCell" + n, emulator::temperatureRange, emulator::defaultTemperatureDeciC, g);
    t->setGeometry(8, 66, 120, 24);
    // The temperature slider works in tenths of a degree and the field starts in whole degrees, so
    // a value of 200 is shown as 20.
    tempFields_[i] = field("tbTemp" + n, QString::number(emulator::defaultTemperatureDeciC / 10), g, 132, 66, 44, false);
    tempUnits_[i] = label("TempCell" + n + "Label", degreesC, g, 179, 66, 24);

    // Cell sliders stay out of the Tab order; a click still focuses them.
    for (QSlider* s : {v, t}) {
        s->setTickPosition(QSlider::NoTicks);
        s->setFocusPolicy(Qt::ClickFocus);
    }
    voltageSliders_[i] = v;
    tempSliders_[i] = t;
    // The lambdas add the cell number that valueChanged lacks. cell is captured by value because
    // it is a parameter that is gone once this function returns.
    connect(v, &QSlider::valueChanged, this, [this, cell](int value) { ScrollVoltageTrackbar(cell, value); });
    connect(t, &QSlider::valueChanged, this, [this, cell](int value) { ScrollTempTrackbar(cell, value); });
    watchField(voltageFields_[i]);
    watchField(tempFields_[i]);
    return g;
}

void BmsTesterPage::watchField(QLineEdit* f) { f->installEventFilter(this); }

// ---- the three calls of the main window ----

void BmsTesterPage::selectDefaultFirmware()
{
    // A version already selected is left alone. Setting the index fires the change handler, so
    // bank_ learns of the default, v1.02, too.
    if (cbFwVersion->currentIndex() < 0)
        cbFwVersion->setCurrentIndex(2);
}

void BmsTesterPage::firstShown()
{
    clearAllBatteryCells();
    // Lays out the first preset without selecting it in the combo box, so the initial edit text
    // remains and presetChosen is not called.
    setUpBatteryPreset(0);
}

void BmsTesterPage::hideRiskyTools()
{
    // Hidden widgets stay in use: the count is still read from the text of tbNumBat and the cell
    // type is still written.
    for (QWidget* w : std::initializer_list<QWidget*>{tbCellType, label1, nrOfBatteriesLabel, tbNumBat, Max16BattLabel,
                                                       label39, tbSentBMSInfoBattInParallel})
        w->hide();
}

// ---- presets, firmware, battery count ----

// Setting the text leaves the cursor at its end, which scrolls a name longer
// than the box to its end; the model is told by the start of the name.
void BmsTesterPage::showPresetNameFromStart() { cbBatteryPresets->lineEdit()->setCursorPosition(0); }

void BmsTesterPage::cbBatteryPresets_SelectedIndexChanged(int index)
{
    showPresetNameFromStart();
    // A cleared selection is no preset, so the present layout and values stay.
    if (index < 0)
        return;
    applyPresetLayout(bank_.presetChosen(index, ctx_.sender));
}

void BmsTesterPage::setUpBatteryPreset(int index) { applyPresetLayout(bank_.setUpBatteryPreset(index)); }

void BmsTesterPage::applyPresetLayout(const emulator::PresetLayout& layout)
{
    // Hiding all rows first means that a layout without a match leaves no cell on show. The
    // capacity and cell type texts then keep what they said before.
    clearAllBatteryCells();
    if (!layout.matched)
        return;
    SeriesParallelLabel->setText(tr("Capacity: %1 Ah").arg(layout.capacityAh));
    tbCellType->setText(qs(layout.cellTypeText));
    showBatt1_Cells(layout.rowsVisible[0]);
    showBatt2_Cells(layout.rowsVisible[1]);
    showBatt3_Cells(layout.rowsVisible[2]);
    showBatt4_Cells(layout.rowsVisible[3]);
}

void BmsTesterPage::clearAllBatteryCells()
{
    showBatt1_Cells(false);
    showBatt2_Cells(false);
    showBatt3_Cells(false);
    showBatt4_Cells(false);
    for (int cell = 0; cell < cellCount; ++cell)
        cellGroups_[static_cast<size_t>(cell)]->setTitle(tr("Cell %1").arg(cell + 1));
}

void BmsTesterPage::showCellRow(int row, bool show)
{
    // Row 2 covers cells 8 to 11. The accesses are unchecked, so row * 4 + 3 must be below
    // cellCount.
    for (int cell = row * 4; cell < row * 4 + 4; ++cell) {
        const auto i = static_cast<size_t>(cell);
        for (QWidget* w : std::initializer_list<QWidget*>{cellGroups_[i], voltageFields_[i], tempFields_[i],
                                                           voltageUnits_[i], tempUnits_[i], voltageSliders_[i],
                                                           tempSliders_[i]})
            w->setVisible(show);
    }
}

void BmsTesterPage::cbFwVersion_SelectedIndexChanged(int index) { bank_.setFirmwareSelection(index); }

void BmsTesterPage::tbNumBat_TextChanged(const QString& text)
{
    // The responder reads the count from the text at every request.
    bank_.setNumBatText(text.toStdString());
}

void BmsTesterPage::tbNumBat_EnterKeyPressed()
{
    // bank_ decides what the count should read after Enter. If it returns nothing, both fields
    // stay as typed; otherwise they get the same text, and setting tbNumBat also passes it to
    // bank_ through the textChanged handler.
    const auto shown = bank_.tbNumBat_EnterKeyPressed(tbNumBat->text().toStdString());
    if (!shown)
        return;
    tbSentBMSInfoBattInParallel->setText(qs(*shown));
    tbNumBat->setText(qs(*shown));
}

// ---- cell editing ----

void BmsTesterPage::ScrollVoltageTrackbar(int cell, int value)
{
    // A move takes one round trip: bank_ stores the value and answers with the widgets to bring in
    // line, which apply then does.
    apply(bank_.sliderMoved({Quantity::Voltage, cell}, value));
}

void BmsTesterPage::ScrollTempTrackbar(int cell, int value)
{
    apply(bank_.sliderMoved({Quantity::Temperature, cell}, value));
}

// The current belongs to the whole bank, so the 0 is just a filler; the lookups below ignore the
// cell for this quantity.
void BmsTesterPage::ScrollCurrentTrackbar(int value) { apply(bank_.sliderMoved({Quantity::Current, 0}, value)); }

// Just hands over the setting; no widget changes until a later edit returns its result.
void BmsTesterPage::CbEditAll_CheckedChanged(bool checked) { bank_.setEditAllCells(checked); }

void BmsTesterPage::btnResetCells_Click() { apply(bank_.resetCells()); }

void BmsTesterPage::fieldFocusEntered(CellSlot slot) { bank_.focusEntered(slot); }

// Leaving a field hands its text to bank_, and the result may write a different text back into it.
void BmsTesterPage::fieldFocusLeft(CellSlot slot) { apply(bank_.focusLeft(slot, fieldAt(slot)->text().toStdString())); }

void BmsTesterPage::fieldKeyPressed(CellSlot slot, int key)
{
    // Enter hands over the text without leaving the field. Other keys just recompute the sent info
    // from the values in bank_; the filter sees a key before the field does, so that key is not
    // yet part of the text.
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        apply(bank_.enterPressed(slot, fieldAt(slot)->text().toStdString()));
    else
        updateSentBmsInfo();
}

bool BmsTesterPage::eventFilter(QObject* watched, QEvent* e)
{
    // The filter only watches: events go on to the base class, which does not consume them, so the
    // fields still receive their keys and focus changes.
    if (watched == tbNumBat) {
        if (e->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(e)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter)
                tbNumBat_EnterKeyPressed();
        }
        return QWidget::eventFilter(watched, e);
    }
    const auto slot = slotOfField(watched);
    if (!slot)
        return QWidget::eventFilter(watched, e);
    switch (e->type()) {
    case QEvent::KeyPress:
        fieldKeyPressed(*slot, static_cast<QKeyEvent*>(e)->key());
        break;
    case QEvent::FocusIn:
        fieldFocusEntered(*slot);
        break;
    case QEvent::FocusOut: {
        // Switching to another window or opening a menu does not end the
        // edit: the field still has the focus within this window.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(e)->reason();
        // Ending the edit here would hand over a half-typed text.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            fieldFocusLeft(*slot);
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, e);
}

void BmsTesterPage::apply(const emulator::EditResult& result)
{
    // The values are read after bank_ has handled the edit, so the sliders listed in the result
    // get the new state. The sent info comes last and is computed from the same values.
    const emulator::CellValues& values = bank_.cells().values();
    for (const CellSlot& s : result.sliders) {
        QSlider* sl = sliderAt(s);
        // Only the user's moves count as slider moves.
        const QSignalBlocker block(sl);
        sl->setValue(valueAt(values, s));
    }
    for (const emulator::FieldText& f : result.fields)
        fieldAt(f.slot)->setText(qs(f.text));
    if (result.recomputeSentInfo)
        updateSentBmsInfo();
}

void BmsTesterPage::updateSentBmsInfo()
{
    const emulator::SentBmsInfo info = bank_.sentBmsInfo(localeFormat());
    tbSentBankCurrent->setText(qs(info.bankCurrent));
    // Voltage and average temperature may be absent from the result, in which case the boxes keep
    // their last text. The current is written at every call.
    if (info.bankVoltage)
        tbSentBankVoltage->setText(qs(*info.bankVoltage));
    if (info.avgTemp)
        tbSentBankAvgTemp->setText(qs(*info.avgTemp));
}

void BmsTesterPage::refreshFieldsNotEdited()
{
    // Runs on the window thread after an answered measurement. A field whose flag says it is being
    // edited is passed over, so half-typed text survives; the flags are kept separately for
    // voltage, temperature and current, so the other fields of the same cell are still refreshed.
    const emulator::CellValues& values = bank_.cells().values();
    const emulator::EditingFlags& editing = bank_.cells().flags();
    const emulator::NumberFormat fmt = localeFormat();
    for (size_t i = 0; i < static_cast<size_t>(cellCount); ++i) {
        if (!editing.voltageSelected[i])
            setTextIfChanged(voltageFields_[i], qs(emulator::refreshFieldText(Quantity::Voltage, values.voltageMv[i])));
        if (!editing.tempSelected[i])
            setTextIfChanged(tempFields_[i],
                             qs(emulator::refreshFieldText(Quantity::Temperature, values.temperatureDeciC[i], fmt)));
    }
    if (!editing.currentSelected)
        setTextIfChanged(tbBatCurrent, qs(emulator::refreshFieldText(Quantity::Current, values.currentA)));
}

// ---- slots and widgets ----

std::optional<emulator::CellSlot> BmsTesterPage::slotOfField(const QObject* f) const
{
    // Finds the slot by comparing pointers, the reverse of fieldAt. A widget that is no cell field
    // gives nullopt, and eventFilter then passes its event on untouched.
    if (f == tbBatCurrent)
        return CellSlot{Quantity::Current, 0};
    for (int cell = 0; cell < cellCount; ++cell) {
        const auto i = static_cast<size_t>(cell);
        if (f == voltageFields_[i])
            return CellSlot{Quantity::Voltage, cell};
        if (f == tempFields_[i])
            return CellSlot{Quantity::Temperature, cell};
    }
    return std::nullopt;
}

QSlider* BmsTesterPage::sliderAt(CellSlot slot) const
{
    // The current has one slider for the whole bank and is returned after the switch. For the
    // other quantities at() throws if the cell is out of range, instead of reading past the array.
    switch (slot.quantity) {
    case Quantity::Voltage: return voltageSliders_.at(static_cast<size_t>(slot.cell));
    case Quantity::Temperature: return tempSliders_.at(static_cast<size_t>(slot.cell));
    case Quantity::Current: break;
    }
    return CurrentTrackbar;
}

QLineEdit* BmsTesterPage::fieldAt(CellSlot slot) const
{
    // Must name the same widgets as slotOfField, or an edit would be read from one field and
    // written to another.
    switch (slot.quantity) {
    case Quantity::Voltage: return voltageFields_.at(static_cast<size_t>(slot.cell));
    case Quantity::Temperature: return tempFields_.at(static_cast<size_t>(slot.cell));
    case Quantity::Current: break;
    }
    return tbBatCurrent;
}

int BmsTesterPage::valueAt(const emulator::CellValues& values, CellSlot slot)
{
    // Returns the number in the unit its slider uses: millivolts, tenths of a degree or amperes.
    // apply can therefore set it without converting.
    switch (slot.quantity) {
    case Quantity::Voltage: return values.voltageMv.at(static_cast<size_t>(slot.cell));
    case Quantity::Temperature: return values.temperatureDeciC.at(static_cast<size_t>(slot.cell));
    case Quantity::Current: break;
    }
    return values.currentA;
}
