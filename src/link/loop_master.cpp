/*
 * Runs the poll cycle's ticks and keeps the link health record beside them: tick() notes each
 * query sent and feed() passes in received bytes, both stamped by nowUs().
 */
#include "link/loop_master.h"

#include "link/serial_link.h"

LoopMaster::LoopMaster(SerialLink& link, bus::ReceiveDispatcher& dispatcher, tester::PollCycle& poll, QObject* parent)
    : QObject(parent), dispatcher_(dispatcher), poll_(poll)
{
    clock_.start();
    // Opening and closing both reset the record, so nothing carries over between connections.
    connect(&link, &SerialLink::opened, this, [this] { health_.reset(); });
    connect(&link, &SerialLink::closed, this, [this] { health_.reset(); });
    dispatcher_.setLinkHealth(this);
}

// The dispatcher was given a pointer to this object and must drop it first.
LoopMaster::~LoopMaster() { dispatcher_.setLinkHealth(nullptr); }

tester::TickOutcome LoopMaster::tick(const tester::TickControls& controls)
{
    const tester::TickOutcome out = poll_.timerBMS_Tick(controls);
    // Only measurement and calibration chains owe one record per known balancer.
    if (out.sent != tester::Query::None)
        health_.querySent(nowUs(), out.sentBytes,
                          out.sent == tester::Query::BalancerInfo ? 0 : poll_.snapshot().numCells);
    if (out.decision.refresh)
        emit refreshed();
    return out;
}

void LoopMaster::feed(std::span<const uint8_t> bytes) { health_.feed(bytes, nowUs()); }
