#pragma once
// The battery tester's loop for a script: a HeadlessLoop (the programs' own
// port, receive path and poll), its updater and a PlanDriver, with what a
// caller on another thread needs to wait on them: every poll refresh, the
// port's fate, an update's progress and a plan run's end are kept as plain
// values under one mutex, and `onChange` is called after each change so a
// waiter can look again. Nothing here blocks the loop's thread.
//
// QtCore only. Threading: create, command and destroy it on the thread that
// runs its event loop; the accessors marked "any thread" copy under the
// mutex. `onChange` runs on the loop's thread and must not block.
#include "plans/runner.h"
#include "station/headless_loop.h"
#include "station/plan_driver.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class LoopSession : public QObject {
    Q_OBJECT
public:
    // One poll refresh: the balancers as the plans see them, the aggregates
    // the poll sends back, and when it came.
    struct Tick {
        uint64_t number = 0;        // refreshes since the port opened, from 1
        int64_t atUs = 0;           // since the session began, steady clock
        plans::LoopView view;
        double systemVoltage = 0;   // V, as the poll computed and sent it
        double current = 0;         // A
        double setpoint = 0;        // V
    };

    enum class Port { Opening, Open, Failed, Lost, Closed };
    struct Status {
        Port port = Port::Opening;
        std::string name;           // as SerialLink knows it ("Simulated loop")
        std::string text;           // why it failed, or the adapter's note
        bool polling = false;       // the tester's poll runs
        uint64_t ticks = 0;         // refreshes so far
        uint64_t lastQuery = 0;     // the poll's newest query number
    };

    struct Update {
        bool running = false;
        bool finished = false;      // the last update ended ...
        bool ok = false;            // ... acknowledged by the balancers
        int percent = 0;
        std::string lastLine;       // the updater's last log line
    };

    struct Plan {
        bool running = false;
        bool finished = false;
        std::string json;           // the run's JSON report, once finished
        std::string outcome;        // "PASS", "FAIL", ...
    };

    // pollIntervalMs: the poll's interval once it runs (the tester's own
    // 1000 ms when 0).
    LoopSession(const linkargs::LoopArgs& args, int pollIntervalMs, std::function<void()> onChange);
    ~LoopSession() override;

    void open() { headless_.open(); }
    // Any switched-on test mode or load is switched off first; then the poll
    // stops and the port closes on its thread. Idempotent.
    void close();

    // Test control as the service actions send it; false (nothing sent)
    // while the port is not open or an update owns the line.
    bool testControl(bus::TestAction action);
    // Load off, then test mode off, handed to the device before it returns;
    // nothing when the port is not open or an update owns the line. What a
    // script's end or interruption does, whatever was switched.
    void switchOff();
    // CALIBRATE for balancer `id` (1...) with `value` in the step's unit.
    bool calibrate(int id, uint16_t value, bus::CalibrationStep step, std::string& error);
    bool saveCalibration(int id, std::string& error);
    bool reloadCalibration(std::string& error);
    // The next tick asks for the balancers' info again; returns the poll's
    // newest query number at the call, which a refresh must answer past.
    uint64_t rediscover();

    // Starts an update from a file; false with the reason when refused.
    bool startUpdate(const std::string& path, bool force, std::string& error);
    // Reads and starts a plan; false with the reason when it cannot run.
    bool startPlan(const std::string& path, bool answerYes, std::string& error);
    void abortPlan() { driver_.abort(); }

    // Any thread.
    Status status() const;
    std::optional<Tick> lastTick() const;
    Update update() const;
    Plan plan() const;
    bool loadOn() const;
    bool testModeOn() const;

    HeadlessLoop& headless() { return headless_; }

private:
    void setPort(Port port, const QString& text = {});
    void takeTick();
    void changed() { if (changed_) changed_(); }

    HeadlessLoop headless_;
    PlanDriver driver_;
    service::ServiceActions actions_;
    std::function<void()> changed_;
    QElapsedTimer clock_;
    int pollIntervalMs_ = 0;
    bool answerYes_ = false;
    bool closed_ = false;

    mutable std::mutex mutex_;
    Status status_;
    std::optional<Tick> tick_;
    Update update_;
    Plan plan_;
    bool loadOn_ = false;
    bool testModeOn_ = false;
};
