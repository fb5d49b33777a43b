/*
 * Turns the loop's signals into plain values that other threads can copy. Slots connected in the
 * constructor store the port's, poll's, updater's and plan's state under mutex_, and changed() is
 * called only after the lock is released, so the callback can use the accessors. Commands go the
 * other way, to the service actions, the updater or the plan driver, and the outcome of an update
 * or a plan returns through those slots. close() needs the port still open for its switch-off
 * frames, so it shuts the loop down last.
 */
#include "station/loop_session.h"

#include "plans/plan.h"
#include "plans/report.h"
#include "link/simulation_control.h"

#include <QSysInfo>
#include <QTimer>

namespace {

std::string stdString(const QString& s) { return s.toStdString(); }

} // namespace

// headless_ is declared first in the class, so it exists before driver_ and actions_ are given its
// parts and is destroyed after them; keep that order.
LoopSession::LoopSession(const linkargs::LoopArgs& args, int pollIntervalMs, std::function<void()> onChange)
    : headless_(args),
      driver_(headless_.ctx.state, headless_.ctx.tables, headless_.ctx.sender, headless_.ctx.link, headless_.loop,
              headless_.updater),
      actions_(headless_.ctx.state, headless_.ctx.tables, headless_.ctx.sender),
      changed_(std::move(onChange)),
      pollIntervalMs_(pollIntervalMs)
{
    clock_.start();
    status_.name = stdString(headless_.portName());
    SerialLink& link = headless_.ctx.link;
    // portStatus comes just before opened()/openFailed(): the reason is kept
    // for the failure that follows.
    connect(&link, &SerialLink::portStatus, this, [this](const QString&, const QString& text) {
        std::lock_guard lock(mutex_);
        status_.text = stdString(text);
    });
    connect(&link, &SerialLink::opened, this, [this](const QString& name) {
        {
            // The inner block ends the lock before setPort(), which takes the same mutex; one
            // thread cannot lock a std::mutex twice.
            std::lock_guard lock(mutex_);
            status_.name = stdString(name);
        }
        setPort(Port::Open);
    });
    connect(&link, &SerialLink::openFailed, this, [this](const QString& name) {
        {
            std::lock_guard lock(mutex_);
            status_.name = stdString(name);
        }
        setPort(Port::Failed);
    });
    connect(&link, &SerialLink::lost, this, [this](const QString&) { setPort(Port::Lost); });
    connect(&headless_, &HeadlessLoop::polling, this, [this] {
        // Has to happen here: the mode's step has just set 1000 ms and started the timer, so an
        // interval set earlier would be overwritten.
        if (pollIntervalMs_ > 0)
            headless_.modes.pollTimer().setInterval(pollIntervalMs_);
        {
            std::lock_guard lock(mutex_);
            status_.polling = true;
        }
        changed();
    });
    connect(&headless_.loop, &LoopMaster::refreshed, this, [this] { takeTick(); });

    UpdaterDriver& updater = headless_.updater;
    connect(&updater, &UpdaterDriver::logged, this, [this](const QString& text, bool) {
        // Stored without calling changed(); a waiter sees the line at its next look, and
        // startUpdate() uses it as the reason for a refusal.
        std::lock_guard lock(mutex_);
        update_.lastLine = stdString(text);
    });
    connect(&updater, &UpdaterDriver::aside, this, [this](const QString& text) {
        std::lock_guard lock(mutex_);
        update_.lastLine = stdString(text);
    });
    connect(&updater, &UpdaterDriver::progress, this, [this](int percent) {
        {
            std::lock_guard lock(mutex_);
            update_.percent = percent;
        }
        changed();
    });
    connect(&updater, &UpdaterDriver::finished, this, [this](bool ok) {
        {
            // All three change under one lock, so update() cannot return a finished update without
            // its result.
            std::lock_guard lock(mutex_);
            update_.running = false;
            update_.finished = true;
            update_.ok = ok;
        }
        changed();
    });

    connect(&driver_, &PlanDriver::promptAsked, this, [this](const QString&) {
        // No operator at a script's loop: a prompt goes on only when the
        // caller said so beforehand, as kvst-test --yes does.
        const bool yes = answerYes_;
        // The zero timer answers from the event loop, so the driver is not re-entered from inside
        // its own signal.
        QTimer::singleShot(0, this, [this, yes] { driver_.answer(yes); });
    });
    connect(&driver_, &PlanDriver::runFinished, this, [this](const plans::RunResult& r) {
        {
            std::lock_guard lock(mutex_);
            plan_.running = false;
            plan_.finished = true;
            plan_.json = plans::jsonReport(r);
            plan_.outcome = plans::outcomeName(r.outcome);
            // The run's end steps switched both off.
            loadOn_ = false;
            testModeOn_ = false;
        }
        changed();
    });
}

// close() ends in changed(), so whatever onChange uses must outlive the session unless close() was
// called earlier.
LoopSession::~LoopSession() { close(); }

void LoopSession::setPort(Port port, const QString& text)
{
    {
        std::lock_guard lock(mutex_);
        // A port that failed or went away stays so; only close() ends it.
        if (status_.port == Port::Failed || status_.port == Port::Lost || status_.port == Port::Closed)
            return;
        status_.port = port;
        // The signal handlers pass no text, which keeps the reason portStatus stored just before.
        if (!text.isEmpty())
            status_.text = stdString(text);
        if (port != Port::Open)
            status_.polling = false;
    }
    changed();
}

// Runs once per refreshed(). The view and aggregates are gathered before the mutex is taken, so
// other threads wait only for the final move into tick_.
void LoopSession::takeTick()
{
    Tick t;
    t.atUs = clock_.nsecsElapsed() / 1000;
    t.view = plans::viewOf(headless_.loop.poll(), headless_.loop.health());
    const tester::BmsParams& p = headless_.loop.poll().params();
    t.systemVoltage = p.batVoltageVolts();
    t.current = p.batCurrentAmps();
    t.setpoint = p.balancerSetpointVolts();
    {
        std::lock_guard lock(mutex_);
        // Counted under the same lock that stores the tick, so its number and status_.ticks agree:
        // the first refresh makes both 1.
        t.number = ++status_.ticks;
        status_.lastQuery = headless_.loop.poll().lastQuery();
        tick_ = std::move(t);
    }
    changed();
}

void LoopSession::close()
{
    if (closed_)
        return;
    // Set ahead of the work, so a close() reached again from the steps below returns at once.
    closed_ = true;
    if (driver_.running())
        driver_.abort();
    // Checked after the abort: if the run's end has been reported by then, both flags are already
    // false and the frames are not sent again.
    if (loadOn() || testModeOn())
        switchOff();
    headless_.shutdown();
    {
        std::lock_guard lock(mutex_);
        // Written directly, because setPort() would turn Closed away after Failed or Lost.
        status_.port = Port::Closed;
        status_.polling = false;
    }
    changed();
}

bool LoopSession::testControl(bus::TestAction action)
{
    if (!headless_.ctx.link.isOpen() || headless_.updater.running())
        return false;
    // The flags below record what was sent, not what a balancer acknowledged; close() relies on
    // them to decide whether to switch off.
    actions_.testControl(action);
    std::lock_guard lock(mutex_);
    switch (action) {
    case bus::TestAction::Enable: testModeOn_ = true; break;
    case bus::TestAction::End: testModeOn_ = false; break;
    case bus::TestAction::LoadOn: loadOn_ = true; break;
    case bus::TestAction::LoadOff: loadOn_ = false; break;
    }
    return true;
}

void LoopSession::switchOff()
{
    // On this early return loadOn_ and testModeOn_ keep their values, as nothing was sent.
    if (!headless_.ctx.link.isOpen() || headless_.updater.running())
        return;
    testControl(bus::TestAction::LoadOff);
    testControl(bus::TestAction::End);
    // Handed to the device before anyone may close the port or end the process.
    headless_.ctx.link.sync();
}

namespace {

bool knownBalancer(const HeadlessLoop& h, int id, std::string& error)
{
    // Read once, so the check and the message use the same count. Entering the tester's mode sets
    // it to 0, so every id is refused until balancers are found; with 16 known, 1 to 16 pass while
    // 0 and 17 do not.
    const int known = h.ctx.state.numCells.load();
    if (id < 1 || id > known) {
        error = "no balancer " + std::to_string(id) + " in the loop (" + std::to_string(known) + " known)";
        return false;
    }
    return true;
}

bool lineFree(HeadlessLoop& h, std::string& error)
{
    if (!h.ctx.link.isOpen()) {
        error = "the port is not open";
        return false;
    }
    if (h.updater.running()) {
        error = "a firmware update is running";
        return false;
    }
    return true;
}

} // namespace

bool LoopSession::calibrate(int id, uint16_t value, bus::CalibrationStep step, std::string& error)
{
    if (!lineFree(headless_, error) || !knownBalancer(headless_, id, error))
        return false;
    // Callers count balancers from 1, the service actions from 0: id 16 is passed as 15.
    actions_.calibrate(id - 1, value, step);
    return true;
}

bool LoopSession::saveCalibration(int id, std::string& error)
{
    if (!lineFree(headless_, error) || !knownBalancer(headless_, id, error))
        return false;
    actions_.saveCalibration(id - 1);
    return true;
}

bool LoopSession::reloadCalibration(std::string& error)
{
    // No id is involved, so this works even while no balancer is known.
    if (!lineFree(headless_, error))
        return false;
    actions_.reloadCalibration();
    return true;
}

// Sends nothing itself. If it returns 41, a refresh whose lastQuery is still 41 may show the state
// from before the call; wait for 42 or more.
uint64_t LoopSession::rediscover()
{
    headless_.ctx.state.balancersInfo = false;
    return headless_.loop.poll().lastQuery();
}

bool LoopSession::startUpdate(const std::string& path, bool force, std::string& error)
{
    if (!lineFree(headless_, error))
        return false;
    if (driver_.running()) {
        error = "a test plan is running";
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        // Emptied before loading, so a lastLine found after a refusal belongs to this attempt.
        update_ = {};
    }
    // Set on every start, so one forced update does not carry over to the next.
    headless_.updater.setForceUpdate(force);
    // Called with mutex_ free, since the slots that store the updater's log lines lock it.
    if (!headless_.updater.updater().loadUpdateFile(path)) {
        std::lock_guard lock(mutex_);
        error = update_.lastLine.empty() ? "the updater refused " + path : update_.lastLine;
        return false;
    }
    std::lock_guard lock(mutex_);
    update_.running = true;
    return true;
}

bool LoopSession::startPlan(const std::string& path, bool answerYes, std::string& error)
{
    // Loaded ahead of the port check, so an error in the file is reported even while the port is
    // closed.
    plans::PlanOrError loaded = plans::loadPlan(path);
    if (const auto* e = std::get_if<plans::PlanError>(&loaded)) {
        error = e->text();
        return false;
    }
    if (!headless_.ctx.link.isOpen()) {
        error = "the port is not open";
        return false;
    }
    plans::RunInfo info;
    info.toolVersion = "KVST " KVST_VERSION;
    info.port = headless_.portName() == ports::simulatedPortName ? "simulated" : stdString(headless_.portName());
    info.station = stdString(QSysInfo::machineHostName());
    // Set before start(), as the prompt slot reads it whenever the plan asks.
    answerYes_ = answerYes;
    {
        std::lock_guard lock(mutex_);
        plan_ = {};
        // Marked running before start(): set afterwards, it could overwrite the result of a run
        // that had already ended.
        plan_.running = true;
    }
    QString why;
    if (!driver_.start(std::get<plans::Plan>(std::move(loaded)), info, why)) {
        std::lock_guard lock(mutex_);
        plan_.running = false;
        error = stdString(why);
        return false;
    }
    return true;
}

// Each accessor locks on its own, so values from two calls may lie on either side of a change;
// take related values from one copy.
LoopSession::Status LoopSession::status() const
{
    std::lock_guard lock(mutex_);
    return status_;
}

// Empty until the first refresh; the last tick stays readable after the port is lost or closed.
std::optional<LoopSession::Tick> LoopSession::lastTick() const
{
    std::lock_guard lock(mutex_);
    return tick_;
}

LoopSession::Update LoopSession::update() const
{
    std::lock_guard lock(mutex_);
    return update_;
}

// While a run is going, json and outcome are empty, because startPlan() resets the whole struct.
LoopSession::Plan LoopSession::plan() const
{
    std::lock_guard lock(mutex_);
    return plan_;
}

// Locks mutex_ itself, so it must not be called from code that already holds it.
bool LoopSession::loadOn() const
{
    std::lock_guard lock(mutex_);
    return loadOn_;
}

bool LoopSession::testModeOn() const
{
    std::lock_guard lock(mutex_);
    return testModeOn_;
}
