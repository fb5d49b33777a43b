#pragma once
// Runs a test plan over the shared loop: feeds plans::Runner what the poll
// saw (LoopMaster::refreshed) and the time (a single-shot timer armed for the
// runner's next deadline), and carries out what it asks through the service
// actions (test mode, load) and the updater. The window's "Test plan…" and
// kvst-test both drive a plan through this class, so a run behaves alike.
//
// It never waits: sends are handed to the port thread, the update runs on the
// updater's own ticks, a prompt is answered later by answer().
//
// QtCore only. Threading: the thread that owns the poll timer (the window
// thread, or kvst-test's main thread); the runner's callbacks come on it too.
#include "plans/runner.h"
#include "service/actions.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class LoopMaster;
class SerialLink;
class QTimer;
class UpdaterDriver;

class PlanDriver : public QObject, private plans::LoopControl, private plans::RunListener {
    Q_OBJECT
public:
    // Added to the verdict's message when the port went away while the load
    // was on: the load-off frame could not be sent.
    // Marked for the window's translation; reports carry it as it stands.
    static constexpr const char* loadMayBeOnText = QT_TRANSLATE_NOOP("PlanDriver", "the load may still be on, disconnect the pack");

    PlanDriver(bus::BusState& state, bus::BalancerTables& tables, bus::BusSender& sender, SerialLink& link,
               LoopMaster& loop, UpdaterDriver& updater, QObject* parent = nullptr);
    ~PlanDriver() override;

    // Starts a run; false (nothing started) while one runs or an update the
    // user started is under way, with the reason in `error`.
    bool start(plans::Plan plan, plans::RunInfo info, QString& error);
    // The end steps run, the run ends Aborted; nothing when no run is active.
    // During a firmware update the plan started, the update first runs to its
    // own end (it finishes or fails by its own limits: halted mid-image it
    // would leave the balancers in their bootloader); waitingForUpdate()
    // says so, and the end steps follow once the updater lets go.
    void abort();
    // An abort waits for the plan's firmware update to end.
    bool abortWaitsForUpdate() const { return abortPending_; }
    // The last run lost its port while the load was on.
    bool lostWithLoadOn() const { return lostWithLoadOn_; }
    // The operator's answer to the open prompt.
    void answer(bool proceed);

    bool running() const { return runner_ && runner_->started() && !runner_->done(); }
    // The last run (running or ended), or null before the first.
    const plans::Runner* runner() const { return runner_.get(); }

    int64_t nowUs() const { return clock_.nsecsElapsed() / 1000; }

signals:
    void stepBegan(int index, const QString& name);
    void progressChanged(double fraction, const QString& text);
    void measurementTaken(const plans::Measurement& m);
    void stepEnded(const plans::StepResult& r);
    void promptAsked(const QString& text);
    // An abort came during the plan's firmware update: the run ends once the
    // update has ended by itself.
    void waitingForUpdate();
    // Once per run, after the end steps were sent.
    void runFinished(const plans::RunResult& r);

private:
    // plans::LoopControl
    void setTestMode(bool on, int balancerId) override;
    void setLoad(bool on, int balancerId) override;
    bool startUpdate(const std::string& path, const std::vector<uint8_t>& image, std::string& error) override;
    void rediscover() override;
    // plans::RunListener
    void stepStarted(int index, const plans::Step& step) override;
    void progress(double fraction, std::string_view text) override;
    void measured(const plans::Measurement& m) override;
    void stepFinished(const plans::StepResult& r) override;
    void prompt(std::string_view text) override;
    void finished(const plans::RunResult& r) override;

    void arm();
    void abortNow(const std::string& why);
    // A test-control frame now, or once the updater has let go of the loop.
    void testControl(bus::TestAction action);

    bus::BusState& state_;
    service::ServiceActions actions_;
    UpdaterDriver& updater_;
    std::unique_ptr<plans::Runner> runner_;
    QTimer* deadline_ = nullptr;
    QElapsedTimer clock_;
    QString updaterLast_;   // the updater's last log line, for a refused file
    bool ourUpdate_ = false;
    bool abortPending_ = false;  // abort() came while our update ran
    bool loadOn_ = false;        // the last load frame asked for switched it on
    bool lostWithLoadOn_ = false;
    std::vector<bus::TestAction> afterUpdate_;  // asked for while an update ran
};
