#include "station/loop_master.h"

#include "link/serial_link.h"

LoopMaster::LoopMaster(SerialLink& link, bus::ReceiveDispatcher& dispatcher, tester::PollCycle& poll, QObject* parent)
    : QObject(parent), dispatcher_(dispatcher), poll_(poll)
{
    clock_.start();
    connect(&link, &SerialLink::opened, this, [this] { health_.reset(); });
    connect(&link, &SerialLink::closed, this, [this] { health_.reset(); });
    dispatcher_.setLinkHealth(this);
    // Before the bytes leave: a fast loop's answer may reach feed() on the
    // port thread before tick() returns, and would then be taken for the
    // answer to the query after it (a whole chain counted missing).
    // Only measurement and calibration chains owe one record per known balancer.
    poll_.setBeforeQuery([this](tester::Query q, size_t bytes) {
        health_.querySent(nowUs(), bytes, q == tester::Query::BalancerInfo ? 0 : poll_.snapshot().numCells);
    });
}

LoopMaster::~LoopMaster()
{
    poll_.setBeforeQuery({});
    dispatcher_.setLinkHealth(nullptr);
}

tester::TickOutcome LoopMaster::tick(const tester::TickControls& controls)
{
    const tester::TickOutcome out = poll_.timerBMS_Tick(controls);
    if (out.decision.refresh)
        emit refreshed();
    return out;
}

void LoopMaster::feed(std::span<const uint8_t> bytes) { health_.feed(bytes, nowUs()); }
