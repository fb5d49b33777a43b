#include "station/headless_loop.h"

#include "bus/frames.h"
#include "link/simulation_control.h"

HeadlessLoop::HeadlessLoop(const linkargs::LoopArgs& args, QObject* parent) : QObject(parent)
{
    // The "Battery tester" tab's mode: the battery-tester branch of the receive path.
    ctx.state.bConnectionTab = false;
    ctx.state.bBatteryMode = false;
    ctx.state.bSniffer = false;
    ctx.state.bTestMode = false;

    portName_ = QString::fromStdString(args.port);
    if (args.simulated) {
        ports::simulation::setConfig(args.sim);
        ports::simulation::setWiring(sim::Role::Balancers);
        portName_ = ports::simulatedPortName;
    }

    pollTimer.setInterval(LoopMaster::pollIntervalMs);
    // A coarse timer may run each tick up to 5 % late; plans count polls as
    // their waits, so a run would take that much longer than it says.
    pollTimer.setTimerType(Qt::PreciseTimer);
    connect(&pollTimer, &QTimer::timeout, this, [this] {
        tester::TickControls controls;
        controls.testerTabSelected = true;
        controls.sysVoltageIndex = sysVoltageIndex_;
        const auto out = loop.tick(controls);
        if (out.decision.refresh)
            sysVoltageIndex_ = out.sysVoltageIndex;
    });
    connect(&ctx.link, &SerialLink::opened, this, [this] {
        // As the window does on entering the tab: end any test mode, then poll.
        QTimer::singleShot(modePauseMs, this, [this] {
            if (!ctx.link.isOpen())
                return;
            ctx.sender.sendHexBmsCmd(bus::testControl(bus::TestAction::End), "TESTER END");
            pollTimer.start();
            emit polling();
        });
    });
    connect(&ctx.link, &SerialLink::lost, this, [this] { pollTimer.stop(); });
}

HeadlessLoop::~HeadlessLoop() { shutdown(); }

void HeadlessLoop::shutdown()
{
    pollTimer.stop();
    updater.halt();
    ctx.shutdown();
}
