#include "station/updater_driver.h"

#include <QTimer>

UpdaterDriver::UpdaterDriver(bus::BusState& state, bus::BalancerTables& tables, bus::BusSender& sender,
                             QObject* parent)
    : QObject(parent)
{
    timerUpdater = new QTimer(this);
    timerUpdater->setObjectName("timerUpdater");
    timerUpdater->setInterval(updaterIntervalMs);
    fwtimer = new QTimer(this);
    fwtimer->setObjectName("fwtimer");
    fwtimer->setInterval(fwIntervalMs);
    // A block leaves on the first tick after the previous answer: a coarse
    // timer would add up to 5 % of its interval to every block.
    fwtimer->setTimerType(Qt::PreciseTimer);

    updater_ = std::make_unique<service::Updater>(state, tables, sender, static_cast<service::UpdaterHost&>(*this));
    connect(timerUpdater, &QTimer::timeout, this, &UpdaterDriver::updaterTick);
    connect(fwtimer, &QTimer::timeout, this, &UpdaterDriver::timerFw_Tick);
}

void UpdaterDriver::updaterTick()
{
    updater_->updaterTick();
    afterTick();
}

void UpdaterDriver::timerFw_Tick()
{
    updater_->timerFw_Tick();
    afterTick();
}

UpdaterDriver::~UpdaterDriver()
{
    timerUpdater->stop();
    fwtimer->stop();
}

void UpdaterDriver::halt()
{
    timerUpdater->stop();
    fwtimer->stop();
}

void UpdaterDriver::afterTick()
{
    const bool now = updater_->running();
    if (wasRunning_ && !now)
        emit finished(acknowledged_);
    wasRunning_ = now;
}

void UpdaterDriver::updaterLog(std::string_view text, bool newline)
{
    // The updater ends a good run with this line and nothing else tells
    // the acknowledged end from the time-out, which stops the ticks too.
    acknowledged_ = text.starts_with("Firmware updated to ");
    emit logged(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), newline);
}

void UpdaterDriver::updaterAside(std::string_view text)
{
    emit aside(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void UpdaterDriver::restartUpdaterTimer()
{
    timerUpdater->stop();
    timerUpdater->start();
    wasRunning_ = true;
}

void UpdaterDriver::stopUpdaterTimer() { timerUpdater->stop(); }

void UpdaterDriver::restartFwTimer()
{
    fwtimer->stop();
    fwtimer->start();
    wasRunning_ = true;
}

void UpdaterDriver::stopFwTimer() { fwtimer->stop(); }

void UpdaterDriver::updaterProgress(int percent) { emit progress(percent); }
