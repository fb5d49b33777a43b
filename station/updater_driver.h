#pragma once
// The firmware updater's two ticks (the 100 ms sequence tick and the 10 ms
// block tick) on QTimers, for whoever runs an update: the "Updater" group of
// the window shows its log and bar, a test plan's firmware step watches it
// finish. One driver, so the window and the programs pace an update alike.
//
// QtCore only. Threading: the thread that owns it (the window thread, or a
// program's main thread); the updater itself is window-thread code.
#include "service/updater.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

class QTimer;

class UpdaterDriver : public QObject, private service::UpdaterHost {
    Q_OBJECT
public:
    static constexpr int updaterIntervalMs = 100;
    static constexpr int fwIntervalMs = 10;

    UpdaterDriver(bus::BusState& state, bus::BalancerTables& tables, bus::BusSender& sender,
                  QObject* parent = nullptr);
    ~UpdaterDriver() override;

    service::Updater& updater() { return *updater_; }
    bool running() const { return updater_->running(); }

    // "Force update", read as each block is built.
    void setForceUpdate(bool on) { force_ = on; }

    // Stops both ticks where they are (the balancers are told nothing).
    void halt();

    // One tick of each kind, as the timers run them (tests tick by hand).
    void updaterTick();
    void timerFw_Tick();

    QTimer* timerUpdater = nullptr;
    QTimer* fwtimer = nullptr;

signals:
    // newline false: the line replaces the previous progress line.
    void logged(const QString& text, bool newline);
    void aside(const QString& text);
    void progress(int percent);
    // Both ticks came to rest after running. ok: the balancers acknowledged
    // the end of the update (false after the updater's time-out).
    void finished(bool ok);

private:
    void updaterLog(std::string_view text, bool newline) override;
    void updaterAside(std::string_view text) override;
    void restartUpdaterTimer() override;
    void stopUpdaterTimer() override;
    void restartFwTimer() override;
    void stopFwTimer() override;
    bool forceUpdate() const override { return force_; }
    void updaterProgress(int percent) override;
    void afterTick();

    std::unique_ptr<service::Updater> updater_;
    bool force_ = false;
    bool wasRunning_ = false;
    bool acknowledged_ = false;
};
