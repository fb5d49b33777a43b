/*
 * Switches the bus flags at once and leaves the slower part of a change as a single stored step.
 * enter() flushes the step before it, then either completes the change itself or queues a closure
 * through afterPause(). The pause timer or the next enter() runs that closure in finishPending(),
 * and halt() shuts this path for good.
 */
#include "station/loop_modes.h"

#include "bus/frames.h"
#include "station/loop_master.h"

LoopModes::LoopModes(bus::BusState& state, bus::BalancerTables& tables, bus::BusSender& sender, QObject* parent)
    : QObject(parent), state_(state), tables_(tables), sender_(sender)
{
    pollTimer_.setInterval(LoopMaster::pollIntervalMs);
    pauseTimer_.setSingleShot(true);
    connect(&pauseTimer_, &QTimer::timeout, this, &LoopModes::finishPending);
}

void LoopModes::afterPause(std::function<void()> step)
{
    if (halted_)
        return;
    pending_ = std::move(step);
    pauseTimer_.start(pauseMs);
}

void LoopModes::finishPending()
{
    pauseTimer_.stop();
    if (!pending_ || halted_) {
        pending_ = nullptr;
        return;
    }
    // Taken out before the call, so a slot on settled() may call enter() again without running
    // this step twice.
    auto step = std::move(pending_);
    pending_ = nullptr;
    if (gate_ && !gate_())
        return;
    step();
}

void LoopModes::halt()
{
    // Nothing sets this back: a later enter() still changes flags, but its step is not queued.
    halted_ = true;
    pauseTimer_.stop();
    pending_ = nullptr;
    pollTimer_.stop();
}

void LoopModes::enter(Mode mode)
{
    // Must precede the flag changes, which have the last word. Calibration followed by BmsTester
    // within 500 ms sends Enable and starts the poll here; the BmsTester case then stops the poll
    // and clears bTestMode.
    finishPending();
    mode_ = mode;
    state_.bInBootloaderMode = false;
    state_.bBatteryMode = false;
    state_.bSniffer = false;
    state_.bConnectionTab = (mode == Mode::Connection);

    switch (mode) {
    case Mode::Calibration:
        state_.balancersInfo = false;
        pollTimer_.stop();
        afterPause([this] {
            state_.bTestMode = true;
            sender_.sendHexBmsCmd(bus::testControl(bus::TestAction::Enable), "TESTER START");
            pollTimer_.setInterval(calibrationPollIntervalMs);
            pollTimer_.start();
            emit settled(Mode::Calibration);
        });
        return;
    case Mode::BmsTester:
        pollTimer_.stop();
        state_.bTestMode = false;
        state_.bBatteryMode = true;
        return;
    case Mode::Sniffer:
        pollTimer_.stop();
        state_.bTestMode = false;
        state_.bSniffer = true;
        return;
    case Mode::Connection:
    case Mode::Tester:
    case Mode::Service:
        endTestModeAndPoll(mode);
        return;
    }
}

void LoopModes::endTestModeAndPoll(Mode mode)
{
    // Whatever the tables hold came from another mode's traffic.
    state_.balancersInfo = false;
    {
        // Released before cleared() is emitted, so a slot can lock the tables itself.
        std::lock_guard lock(tables_.mutex);
        tables_.clearData();
    }
    state_.frameReceiving = false;
    state_.numCells = 0;
    emit cleared();
    pollTimer_.stop();
    afterPause([this, mode] {
        state_.bTestMode = false;
        sender_.sendHexBmsCmd(bus::testControl(bus::TestAction::End), "TESTER END");
        // Calibration or a caller may have left another interval on the timer.
        pollTimer_.setInterval(LoopMaster::pollIntervalMs);
        pollTimer_.start();
        emit settled(mode);
    });
}
