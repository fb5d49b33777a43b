#include "link/loop_master.h"

#include "app_context.h"

LoopMaster::LoopMaster(AppContext& ctx, tester::PollCycle& poll, QObject* parent)
    : QObject(parent), ctx_(ctx), poll_(poll)
{
    clock_.start();
    connect(&ctx_.link, &SerialLink::opened, this, [this] { health_.reset(); });
    connect(&ctx_.link, &SerialLink::closed, this, [this] { health_.reset(); });
    ctx_.dispatcher.setLinkHealth(this);
}

LoopMaster::~LoopMaster() { ctx_.dispatcher.setLinkHealth(nullptr); }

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
