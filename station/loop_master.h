#pragma once
// The battery tester's poll as both the window and kvst-monitor run it: the
// application's serial link and receive path (AppContext's), the poll cycle,
// and the link health that watches the battery-tester branch's bytes and
// learns of every query the poll sends. Whoever owns the one-second timer
// calls tick() with the controls of the moment: the window reads its widgets
// for them, kvst-monitor passes fixed ones. One poll, one frame cutter and
// one port for both, so a fault mended here is mended for both.
//
// QtCore only. Threading: tick() and the accessors on the thread that owns
// the timer (the window thread, or kvst-monitor's main thread); feed() on the
// port thread. The link health counts start again whenever a port opens or
// closes.
#include "bus/receive_dispatcher.h"
#include "tester/link_health.h"
#include "tester/poll_cycle.h"

#include <QElapsedTimer>
#include <QObject>

class SerialLink;

class LoopMaster : public QObject, public bus::ByteConsumer {
    Q_OBJECT
public:
    static constexpr int pollIntervalMs = 1000;

    LoopMaster(SerialLink& link, bus::ReceiveDispatcher& dispatcher, tester::PollCycle& poll, QObject* parent = nullptr);
    ~LoopMaster() override;

    // One poll tick; refreshed() follows when it rendered the lists.
    tester::TickOutcome tick(const tester::TickControls& controls);

    tester::PollCycle& poll() { return poll_; }
    const tester::LinkHealth& health() const { return health_; }

    void feed(std::span<const uint8_t> bytes) override;

signals:
    // After a tick that recomputed the lists and aggregates: poll().snapshot()
    // and poll().params() hold that tick's values.
    void refreshed();

private:
    int64_t nowUs() const { return clock_.nsecsElapsed() / 1000; }

    bus::ReceiveDispatcher& dispatcher_;
    tester::PollCycle& poll_;
    tester::LinkHealth health_;
    QElapsedTimer clock_;
};
