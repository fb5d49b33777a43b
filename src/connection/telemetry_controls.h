#pragma once
// "Telemetry…" on the Connection tab: the dialog that says where to publish,
// the status line under the button, and the publishing station itself. The
// poll tick hands each tick over (publishTick); the station's network thread
// does the rest, so the tick never waits for the broker.
//
// Settings (no secrets: only the credentials file's path) are kept in
// telemetry.ini in the user's configuration folder.
//
// Threading: window thread only.
#include "telemetry/station.h"

#include <QDialog>
#include <QWidget>

#include <memory>
#include <thread>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace tester {
class LinkHealth;
class PollCycle;
}

struct TelemetrySettings {
    QString broker = "mqtt://localhost";
    QString station;          // empty: the host name
    QString protocol = "5";   // "5" or "3.1.1"
    QString caFile;
    QString credentialsFile;
    bool discovery = true;
    bool discoveryCells = false;

    static TelemetrySettings load();
    void save() const;
};

class TelemetryDialog : public QDialog {
    Q_OBJECT
public:
    explicit TelemetryDialog(QWidget* parent = nullptr);

    TelemetrySettings settings() const;
    void setSettings(const TelemetrySettings& s);
    void setRunning(bool running);
    void showStatus(const QString& text, bool error);

    QLineEdit* telemetryBroker = nullptr;
    QLineEdit* telemetryStation = nullptr;
    QComboBox* telemetryProtocol = nullptr;
    QLineEdit* telemetryCaFile = nullptr;
    QLineEdit* telemetryCredentials = nullptr;
    QCheckBox* telemetryDiscovery = nullptr;
    QComboBox* telemetryScope = nullptr;
    QPushButton* btnTelemetryStart = nullptr;
    QPushButton* btnTelemetryStop = nullptr;
    QLabel* telemetryStatus = nullptr;

signals:
    void startRequested();
    void stopRequested();
};

class TelemetryControls : public QWidget {
    Q_OBJECT
public:
    explicit TelemetryControls(QWidget* parent = nullptr);
    ~TelemetryControls() override;

    // After a poll tick that refreshed the lists.
    void publishTick(const tester::PollCycle& poll, const tester::LinkHealth* health);

    // Starts publishing with the dialog's settings; false (and the reason on
    // the status lines) when they cannot be used.
    bool start();
    void stop();
    bool publishing() const { return station_ != nullptr; }
    telemetry::PublisherStatus status() const;

    QPushButton* cmdTelemetry = nullptr;
    QLabel* lblTelemetry = nullptr;
    TelemetryDialog* dialog = nullptr;

private:
    void refreshStatus();
    void showError(const QString& text);

    std::unique_ptr<telemetry::Station> station_;
    telemetry::TickViewer viewer_;
    // A station being stopped: its last words go out without the window waiting.
    std::thread stopper_;
    QTimer* statusTimer_ = nullptr;
};
