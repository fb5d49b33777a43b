#include "station/plan_driver.h"

#include "station/loop_master.h"
#include "link/serial_link.h"
#include "station/updater_driver.h"

#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

} // namespace

PlanDriver::PlanDriver(bus::BusState& state, bus::BalancerTables& tables, bus::BusSender& sender, SerialLink& link,
                       LoopMaster& loop, UpdaterDriver& updater, QObject* parent)
    : QObject(parent), state_(state), actions_(state, tables, sender), updater_(updater)
{
    clock_.start();
    deadline_ = new QTimer(this);
    deadline_->setSingleShot(true);
    // A wait of the plan ends on its deadline, not up to 5 % later.
    deadline_->setTimerType(Qt::PreciseTimer);
    connect(deadline_, &QTimer::timeout, this, [this] {
        if (running())
            runner_->onTime(nowUs());
        arm();
    });
    connect(&loop, &LoopMaster::refreshed, this, [this, &loop] {
        if (!running())
            return;
        runner_->onPoll(plans::viewOf(loop.poll(), loop.health()), nowUs());
        arm();
    });
    connect(&link, &SerialLink::lost, this, [this] {
        if (!running())
            return;
        // The end steps below cannot reach the loop any more.
        lostWithLoadOn_ = loadOn_;
        abortPending_ = false;
        runner_->portLost(nowUs());
        arm();
    });
    connect(&updater_, &UpdaterDriver::logged, this, [this](const QString& text, bool) { updaterLast_ = text; });
    connect(&updater_, &UpdaterDriver::finished, this, [this](bool ok) {
        for (const bus::TestAction a : std::exchange(afterUpdate_, {}))
            actions_.testControl(a);
        if (!ourUpdate_)
            return;
        ourUpdate_ = false;
        if (abortPending_ && running()) {
            abortPending_ = false;
            abortNow(ok ? "aborted; the firmware update the plan started ran to its end first"
                        : "aborted; the firmware update the plan started failed first: " + updaterLast_.toStdString());
            return;
        }
        if (running() && runner_->updating()) {
            runner_->onUpdateFinished(ok, updaterLast_.toStdString(), nowUs());
            arm();
        }
    });
}

PlanDriver::~PlanDriver() = default;

bool PlanDriver::start(plans::Plan plan, plans::RunInfo info, QString& error)
{
    if (running()) {
        error = "A test plan is running.";
        return false;
    }
    if (updater_.running()) {
        error = "A firmware update is running.";
        return false;
    }
    runner_.reset();
    ourUpdate_ = false;
    abortPending_ = false;
    loadOn_ = false;
    lostWithLoadOn_ = false;
    runner_ = std::make_unique<plans::Runner>(std::move(plan), static_cast<plans::LoopControl&>(*this),
                                              static_cast<plans::RunListener&>(*this), std::move(info));
    runner_->start(nowUs());
    arm();
    return true;
}

void PlanDriver::abort()
{
    if (!running() || abortPending_)
        return;
    // An update the plan started runs on to its own end: halted mid-image
    // it would leave the balancers in their bootloader. Ending the run now
    // would let a program close the port under it.
    if (ourUpdate_ && updater_.running()) {
        abortPending_ = true;
        emit waitingForUpdate();
        return;
    }
    abortNow("aborted");
}

void PlanDriver::abortNow(const std::string& why)
{
    runner_->abort(nowUs(), why);
    arm();
}

void PlanDriver::answer(bool proceed)
{
    if (!running() || !runner_->waitingForAnswer())
        return;
    runner_->answer(proceed, nowUs());
    arm();
}

void PlanDriver::arm()
{
    deadline_->stop();
    if (!running())
        return;
    if (const auto at = runner_->nextDeadlineUs()) {
        const int64_t waitUs = std::max<int64_t>(0, *at - nowUs());
        // Rounded up: a timer that fires early would only be armed again.
        deadline_->start(static_cast<int>(std::min<int64_t>((waitUs + 999) / 1000, 24 * 3600 * 1000)));
    }
}

void PlanDriver::testControl(bus::TestAction action)
{
    // Mid-update the balancers sit in their bootloader and the updater owns
    // the line; the frame goes out when it is done (an abort during an update).
    if (updater_.running())
        afterUpdate_.push_back(action);
    else
        actions_.testControl(action);
}

// The test-control command reaches every balancer at once.
void PlanDriver::setTestMode(bool on, int) { testControl(on ? bus::TestAction::Enable : bus::TestAction::End); }

void PlanDriver::setLoad(bool on, int)
{
    loadOn_ = on;
    testControl(on ? bus::TestAction::LoadOn : bus::TestAction::LoadOff);
}

bool PlanDriver::startUpdate(const std::string& path, const std::vector<uint8_t>& image, std::string& error)
{
    if (updater_.running()) {
        error = "an update is already running";
        return false;
    }
    updaterLast_.clear();
    // The bytes the plan read and hashed, not the file read again.
    if (!updater_.updater().startImage(path, service::FirmwareImage(image))) {
        error = updaterLast_.isEmpty() ? "the updater refused " + path : updaterLast_.toStdString();
        return false;
    }
    ourUpdate_ = true;
    return true;
}

void PlanDriver::rediscover() { state_.balancersInfo = false; }

void PlanDriver::stepStarted(int index, const plans::Step& step) { emit stepBegan(index, QString::fromStdString(step.name)); }

void PlanDriver::progress(double fraction, std::string_view text) { emit progressChanged(fraction, qs(text)); }

void PlanDriver::measured(const plans::Measurement& m) { emit measurementTaken(m); }

void PlanDriver::stepFinished(const plans::StepResult& r) { emit stepEnded(r); }

void PlanDriver::prompt(std::string_view text) { emit promptAsked(qs(text)); }

void PlanDriver::finished(const plans::RunResult& r)
{
    if (!lostWithLoadOn_) {
        emit runFinished(r);
        return;
    }
    // The load-off frame never reached the loop: whoever reads the verdict
    // must learn that the pack may still be under load.
    plans::RunResult warned = r;
    warned.message += ": " + std::string(loadMayBeOnText);
    for (plans::StepResult& s : warned.steps)
        if (s.verdict == plans::Verdict::Error)
            s.message += ": " + std::string(loadMayBeOnText);
    emit runFinished(warned);
}
