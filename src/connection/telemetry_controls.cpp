/*
 * Lets the user choose an MQTT broker and runs the station that publishes poll ticks to it. The
 * dialog edits settings and emits start and stop requests; the controls widget acts on them, owns
 * the station and feeds its state back to the dialog and its own label. Starting reads the dialog,
 * checks the broker URL and credentials, saves the settings and then creates the station. While
 * station_ is set, each publishTick() is passed on and a one-second timer refreshes the status.
 * Stopping moves the station to a thread that must be joined before being replaced.
 */
#include "connection/telemetry_controls.h"

#include "telemetry/settings.h"
#include "tester/poll_cycle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QSysInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QSettings store()
{
    // QSettings cannot be copied; returning the temporary works because it is constructed directly
    // in the caller's variable.
    return QSettings(QSettings::IniFormat, QSettings::UserScope, "kvst", "telemetry");
}

// Moves the edit into a new row beside a browse button and returns the row for the form. The edit
// must already have its object name, since the button's is built from it: telemetryCaFile gives
// telemetryCaFileBrowse.
QWidget* withBrowse(QLineEdit* edit, const QString& caption, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edit);
    auto* browse = new QPushButton("…", row);
    browse->setObjectName(edit->objectName() + "Browse");
    browse->setFixedWidth(30);
    layout->addWidget(browse);
    QObject::connect(browse, &QPushButton::clicked, row, [edit, caption, row] {
        const QString f = QFileDialog::getOpenFileName(row, caption, edit->text());
        // A cancelled file dialog returns an empty string, so the path already in the field is
        // kept.
        if (!f.isEmpty())
            edit->setText(f);
    });
    return row;
}

} // namespace

TelemetrySettings TelemetrySettings::load()
{
    TelemetrySettings s;
    QSettings q = store();
    s.broker = q.value("broker", s.broker).toString();
    s.station = q.value("station", s.station).toString();
    s.protocol = q.value("protocol", s.protocol).toString();
    s.caFile = q.value("caFile").toString();
    s.credentialsFile = q.value("credentialsFile").toString();
    s.discovery = q.value("discovery", s.discovery).toBool();
    s.discoveryCells = q.value("discoveryCells", s.discoveryCells).toBool();
    return s;
}

void TelemetrySettings::save() const
{
    // The key names have to match those in load(), or a value silently falls back to its default
    // next time.
    QSettings q = store();
    q.setValue("broker", broker);
    q.setValue("station", station);
    q.setValue("protocol", protocol);
    q.setValue("caFile", caFile);
    q.setValue("credentialsFile", credentialsFile);
    q.setValue("discovery", discovery);
    q.setValue("discoveryCells", discoveryCells);
}

TelemetryDialog::TelemetryDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName("telemetryDialog");
    setWindowTitle(tr("Telemetry"));
    auto* form = new QFormLayout;
    // Takes the member pointer by reference, so the new line edit lands in the dialog's public
    // field.
    auto edit = [this](QLineEdit*& field, const char* name, const QString& placeholder) {
        field = new QLineEdit(this);
        field->setObjectName(name);
        field->setPlaceholderText(placeholder);
    };
    edit(telemetryBroker, "telemetryBroker", tr("mqtt://host:1883 or mqtts://host:8883"));
    edit(telemetryStation, "telemetryStation", QSysInfo::machineHostName());
    edit(telemetryCaFile, "telemetryCaFile", tr("the system's CAs"));
    edit(telemetryCredentials, "telemetryCredentials", tr("none: anonymous"));
    telemetryProtocol = new QComboBox(this);
    telemetryProtocol->setObjectName("telemetryProtocol");
    telemetryProtocol->addItems({"5", "3.1.1"});
    telemetryDiscovery = new QCheckBox(tr("Home Assistant discovery"), this);
    telemetryDiscovery->setObjectName("telemetryDiscovery");
    telemetryScope = new QComboBox(this);
    telemetryScope->setObjectName("telemetryScope");
    // The order matters: settings() and setSettings() treat index 1 as "every cell" and index 0 as
    // aggregates only.
    telemetryScope->addItems({tr("Battery aggregates"), tr("Battery aggregates and every cell")});
    connect(telemetryDiscovery, &QCheckBox::toggled, telemetryScope, &QWidget::setEnabled);

    form->addRow(tr("Broker URL"), telemetryBroker);
    form->addRow(tr("Station name"), telemetryStation);
    form->addRow(tr("MQTT version"), telemetryProtocol);
    form->addRow(tr("TLS CA file"), withBrowse(telemetryCaFile, tr("CA certificate"), this));
    form->addRow(tr("Credentials file"), withBrowse(telemetryCredentials, tr("Credentials file (TOML)"), this));
    form->addRow(telemetryDiscovery);
    form->addRow(tr("Sensors"), telemetryScope);

    telemetryStatus = new QLabel(this);
    telemetryStatus->setObjectName("telemetryStatus");
    telemetryStatus->setWordWrap(true);
    telemetryStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);

    btnTelemetryStart = new QPushButton(tr("Start"), this);
    btnTelemetryStart->setObjectName("btnTelemetryStart");
    btnTelemetryStop = new QPushButton(tr("Stop"), this);
    btnTelemetryStop->setObjectName("btnTelemetryStop");
    auto* close = new QPushButton(tr("Close"), this);
    close->setObjectName("btnTelemetryClose");
    connect(btnTelemetryStart, &QPushButton::clicked, this, &TelemetryDialog::startRequested);
    connect(btnTelemetryStop, &QPushButton::clicked, this, &TelemetryDialog::stopRequested);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnTelemetryStart);
    buttons->addWidget(btnTelemetryStop);
    buttons->addStretch();
    buttons->addWidget(close);

    auto* top = new QVBoxLayout(this);
    top->addLayout(form);
    top->addWidget(telemetryStatus);
    top->addLayout(buttons);
    resize(520, 300);
    // Has to come last, as it touches the buttons and input fields created above.
    setRunning(false);
}

TelemetrySettings TelemetryDialog::settings() const
{
    TelemetrySettings s;
    // Only the broker text is trimmed; the other fields are passed on as typed.
    s.broker = telemetryBroker->text().trimmed();
    s.station = telemetryStation->text();
    s.protocol = telemetryProtocol->currentText();
    s.caFile = telemetryCaFile->text();
    s.credentialsFile = telemetryCredentials->text();
    s.discovery = telemetryDiscovery->isChecked();
    s.discoveryCells = telemetryScope->currentIndex() == 1;
    return s;
}

void TelemetryDialog::setSettings(const TelemetrySettings& s)
{
    telemetryBroker->setText(s.broker);
    telemetryStation->setText(s.station);
    // The box is not editable, so a stored text that matches no item leaves the current selection
    // as it is.
    telemetryProtocol->setCurrentText(s.protocol);
    telemetryCaFile->setText(s.caFile);
    telemetryCredentials->setText(s.credentialsFile);
    telemetryDiscovery->setChecked(s.discovery);
    telemetryScope->setCurrentIndex(s.discoveryCells ? 1 : 0);
    // The checkbox signals only a change, so the scope box is set here too for the case where the
    // tick stays the same.
    telemetryScope->setEnabled(s.discovery);
}

void TelemetryDialog::setRunning(bool running)
{
    btnTelemetryStart->setEnabled(!running);
    btnTelemetryStop->setEnabled(running);
    // The list type is spelled out because the pointers are of different widget classes and a bare
    // braced list could not deduce a common one.
    for (QWidget* w : std::initializer_list<QWidget*>{telemetryBroker, telemetryStation, telemetryProtocol,
                                                      telemetryCaFile, telemetryCredentials, telemetryDiscovery})
        w->setEnabled(!running);
    // The scope box needs both conditions: stopping must not enable it while discovery is
    // unticked.
    telemetryScope->setEnabled(!running && telemetryDiscovery->isChecked());
}

void TelemetryDialog::showStatus(const QString& text, bool error)
{
    telemetryStatus->setText(text);
    telemetryStatus->setStyleSheet(error ? "color: red" : "");
}

TelemetryControls::TelemetryControls(QWidget* parent) : QWidget(parent)
{
    setObjectName("telemetryControls");
    cmdTelemetry = new QPushButton(tr("Telemetry…"), this);
    cmdTelemetry->setObjectName("cmdTelemetry");
    cmdTelemetry->setGeometry(0, 0, 110, 26);
    lblTelemetry = new QLabel(tr("Not publishing"), this);
    lblTelemetry->setObjectName("lblTelemetry");
    lblTelemetry->setGeometry(120, 0, 720, 26);
    resize(840, 26);

    dialog = new TelemetryDialog(this);
    dialog->setSettings(TelemetrySettings::load());
    // Opened with show(), so the dialog is modeless and the rest of the window stays usable while
    // it is up.
    connect(cmdTelemetry, &QPushButton::clicked, dialog, &QDialog::show);
    connect(dialog, &TelemetryDialog::startRequested, this, [this] { start(); });
    connect(dialog, &TelemetryDialog::stopRequested, this, &TelemetryControls::stop);

    statusTimer_ = new QTimer(this);
    statusTimer_->setInterval(1000);
    connect(statusTimer_, &QTimer::timeout, this, &TelemetryControls::refreshStatus);
}

TelemetryControls::~TelemetryControls()
{
    // stop() only hands the station to stopper_. The join then waits for it to finish, because
    // destroying a thread that is still joinable terminates the program.
    stop();
    if (stopper_.joinable())
        stopper_.join();
}

bool TelemetryControls::start()
{
    // A running station is stopped before the new settings are checked, so a failed start leaves
    // nothing publishing.
    stop();
    const TelemetrySettings s = dialog->settings();
    telemetry::StationConfig cfg;
    std::string error;
    const auto broker = telemetry::parseBrokerUrl(s.broker.toStdString(), error);
    if (!broker) {
        showError(QString::fromStdString(error));
        return false;
    }
    cfg.publisher.broker = *broker;
    // Text that does not parse as a protocol version falls back to 5 instead of failing the start.
    cfg.publisher.protocolVersion = telemetry::parseProtocolVersion(s.protocol.toStdString()).value_or(5);
    cfg.publisher.caFile = s.caFile.toStdString();
    // An empty path means no credentials are set; a path that cannot be loaded aborts the start.
    if (!s.credentialsFile.isEmpty()) {
        cfg.publisher.credentials = telemetry::loadCredentials(s.credentialsFile.toStdString(), error);
        if (!cfg.publisher.credentials) {
            showError(QString::fromStdString(error));
            return false;
        }
    }
    // An empty name becomes the host name, the same text the dialog shows as placeholder.
    cfg.station = (s.station.isEmpty() ? QSysInfo::machineHostName() : s.station).toStdString();
    cfg.discovery = s.discovery;
    cfg.scope = s.discoveryCells ? telemetry::DiscoveryScope::AggregatesAndCells : telemetry::DiscoveryScope::Aggregates;
    // Saved only once the broker and credentials have passed, so rejected input does not replace
    // the last usable settings.
    s.save();
    station_ = std::make_unique<telemetry::Station>(std::move(cfg));
    // A fresh viewer keeps state from the previous station's ticks out of the new one.
    viewer_ = {};
    station_->start();
    dialog->setRunning(true);
    statusTimer_->start();
    // Shows the first status at once instead of after the timer's first second.
    refreshStatus();
    return true;
}

void TelemetryControls::stop()
{
    if (!station_)
        return;
    statusTimer_->stop();
    // Assigning to a joinable std::thread terminates the program, so an earlier stop is waited for
    // first. This is the one place here where stopping can hold up the window.
    if (stopper_.joinable())
        stopper_.join();
    // Ownership goes into the lambda, so the station lives until its stop() returns. station_ is
    // null from here on, which makes publishing() false and turns publishTick() and
    // refreshStatus() into no-ops.
    stopper_ = std::thread([s = std::shared_ptr<telemetry::Station>(std::move(station_))] { s->stop(); });
    dialog->setRunning(false);
    lblTelemetry->setText(tr("Not publishing"));
    lblTelemetry->setStyleSheet({});
    dialog->showStatus(tr("Stopped"), false);
}

telemetry::PublisherStatus TelemetryControls::status() const
{
    return station_ ? station_->status() : telemetry::PublisherStatus{};
}

void TelemetryControls::publishTick(const tester::PollCycle& poll, const tester::LinkHealth* health)
{
    if (!station_)
        return;
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    station_->publishTick(viewer_.view(poll.snapshot(), poll.params(), health, now));
}

void TelemetryControls::refreshStatus()
{
    if (!station_)
        return;
    const auto s = station_->status();
    const QString text = "MQTT: " + QString::fromStdString(telemetry::statusLine(s));
    // An old error text is not shown in red once the link is connected again, nor is a
    // disconnected state without an error.
    const bool bad = s.state != telemetry::LinkState::Connected && !s.lastError.empty();
    lblTelemetry->setText(text);
    lblTelemetry->setStyleSheet(bad ? "color: red" : "");
    dialog->showStatus(text, bad);
}

void TelemetryControls::showError(const QString& text)
{
    lblTelemetry->setText("MQTT: " + text);
    lblTelemetry->setStyleSheet("color: red");
    dialog->showStatus(text, true);
}
