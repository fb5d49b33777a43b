#include "station/headless_loop.h"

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

    // A coarse timer may run each tick up to 5 % late; plans count polls as
    // their waits, so a run would take that much longer than it says.
    modes.pollTimer().setTimerType(Qt::PreciseTimer);
    connect(&modes.pollTimer(), &QTimer::timeout, this, [this] {
        tester::TickControls controls;
        // The updater owns the line while it runs, as the window's updater
        // tab does: a poll's answer would take the place of the bootloader's
        // acknowledgement it waits for, or cut a flash block's answer in two.
        controls.testerTabSelected = modes.testerSelected() && !updater.running();
        controls.sysVoltageIndex = sysVoltageIndex_;
        const auto out = loop.tick(controls);
        if (out.decision.refresh)
            sysVoltageIndex_ = out.sysVoltageIndex;
    });
    // A port lost within the pause is not polled.
    modes.setStepGate([this] { return ctx.link.isOpen(); });
    connect(&modes, &LoopModes::settled, this, [this](LoopModes::Mode mode) {
        if (mode == LoopModes::Mode::Tester)
            emit polling();
    });
    // As the window does on entering the tab: end any test mode, then poll.
    connect(&ctx.link, &SerialLink::opened, this, [this] { modes.enter(LoopModes::Mode::Tester); });
    connect(&ctx.link, &SerialLink::lost, this, [this] { modes.pollTimer().stop(); });
}

HeadlessLoop::~HeadlessLoop() { shutdown(); }

void HeadlessLoop::shutdown()
{
    modes.halt();
    updater.halt();
    ctx.shutdown();
}
