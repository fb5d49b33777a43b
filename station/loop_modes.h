#pragma once
// The bus mode a loop is in and how it changes to another: the window's tabs
// and the command-line programs choose a mode; the receive path's flags
// change at once, and what must wait for the loop to settle (the test-control
// frame, the poll's restart at the mode's interval) runs after the mode
// pause, from a single-shot timer, so nothing blocks.
//
// Only one step waits at a time: a change that comes within the pause of the
// previous one first runs the previous change's step at once (its frame and
// its flags), then makes its own. The frames on the wire are therefore those
// of the same changes made slowly, and a quick Calibration -> Connection ->
// BMS tester still ends the balancers' test mode.
//
// It owns the poll timer; whoever owns the loop handles its ticks.
//
// QtCore only. Threading: the thread that creates it (the window thread, or a
// program's main thread).
#include "bus/bus_state.h"
#include "bus/records.h"
#include "bus/sender.h"

#include <QObject>
#include <QTimer>

#include <functional>

class LoopModes : public QObject {
    Q_OBJECT
public:
    enum class Mode {
        Connection,   // bytes read are dropped; the poll runs but reads no list
        Tester,       // the battery tester's poll; test mode ended
        Calibration,  // test mode on, polled twice a second
        BmsTester,    // the emulator answers the loop; no poll
        Sniffer,      // the loop passes through the tool; no poll
        Service,      // the service tabs (actions, metrics): as Tester, but the poll reads no list
    };
    Q_ENUM(Mode)

    // Between choosing a mode and its first frame.
    static constexpr int pauseMs = 500;
    static constexpr int calibrationPollIntervalMs = 500;

    LoopModes(bus::BusState& state, bus::BalancerTables& tables, bus::BusSender& sender, QObject* parent = nullptr);

    // Flags now, the rest after the pause. Leaving for Connection, Tester or
    // Service empties the tables (cleared() follows).
    void enter(Mode mode);
    Mode mode() const { return mode_; }
    // True while a change waits out its pause.
    bool pending() const { return static_cast<bool>(pending_); }
    // The waiting step runs now.
    void finishPending();
    // A step whose gate says no when its pause ends is dropped (a program
    // polls only while its port is open). None by default.
    void setStepGate(std::function<bool()> gate) { gate_ = std::move(gate); }
    // Stops the poll and drops a waiting step; no step runs after it.
    void halt();

    // The poll's timer: its interval is the mode's.
    QTimer& pollTimer() { return pollTimer_; }
    // Whether a poll tick reads the battery tester's lists in this mode.
    bool testerSelected() const { return mode_ == Mode::Tester || mode_ == Mode::Calibration; }

signals:
    // The tables were emptied on leaving for a mode that polls afresh.
    void cleared();
    // A mode's step ran: its frame is handed to the port, its poll runs.
    void settled(LoopModes::Mode mode);

private:
    void afterPause(std::function<void()> step);
    // The step of Connection, Tester and Service: test mode ends, the poll runs.
    void endTestModeAndPoll(Mode mode);

    bus::BusState& state_;
    bus::BalancerTables& tables_;
    bus::BusSender& sender_;
    Mode mode_ = Mode::Connection;
    QTimer pollTimer_;
    QTimer pauseTimer_;
    std::function<void()> pending_;  // the step after the pause of the latest change
    std::function<bool()> gate_;
    bool halted_ = false;
};
