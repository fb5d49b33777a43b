#pragma once
// The BMS tester's battery bank without a window, for scripts: the
// application's port and receive path in the "BMS tester" tab's mode, the
// emulated bank and its responder answering the BMS, every cell of every
// battery set on its own, faults put into the answers, and the BMS's
// measurement queries handed out as they arrive.
//
// Threading: every public call may come from any thread. The responder runs
// on the port thread and reads the bank only through its snapshot store; the
// queries it decodes go into a bounded queue that waitQuery() reads. Nothing
// here needs an event loop on the calling thread.
#include "emulator/bank.h"
#include "emulator/responder.h"
#include "emulator/snapshot.h"
#include "sim/config.h"
#include "station/app_context.h"

#include <QString>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace station {

// A port that cannot be opened or went away; the text names the port.
class PortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One measurement query of the BMS, decoded.
struct BmsQuery {
    double time = 0;            // system clock, seconds since 1970, when its last byte was read
    double setpoint = 0;        // balancing setpoint, V
    double current = 0;         // A
    double systemVoltage = 0;   // V
    uint16_t status = 0;        // the BMS's status word
    std::string serial;         // the BMS's serial, as the window shows it (bus::serialText)
    std::chrono::steady_clock::time_point received;  // the same moment, for latency figures
};

class BankSession {
public:
    struct Options {
        uint16_t productId = 0xA602;  // the battery model, by its product id
        int batteries = 1;            // in parallel, 1...10
    };
    // Refuses a product id no model has and a battery count out of range
    // (std::invalid_argument).
    explicit BankSession(const Options& options);
    ~BankSession();
    BankSession(const BankSession&) = delete;
    BankSession& operator=(const BankSession&) = delete;

    // Opens a serial port (or a pseudo-terminal) by its path and waits for
    // the outcome; PortError with the system's reason when it fails.
    void open(const QString& port, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Opens the simulated loop with the simulated BMS polling the bank. The
    // simulation's faults and seed come from `config`; its wiring is the BMS's.
    void openSimulated(sim::Config config = {}, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Closes the port; waiting callers get PortError. Safe to call twice.
    void close();
    bool isOpen() const;
    QString portName() const;

    int batteries() const { return batteries_; }
    int cellsPerBattery() const { return cells_; }

    // Values per battery and cell (0-based), as the bank sends them. Setters
    // refuse what the records cannot carry (std::invalid_argument) and an
    // index past the bank (std::out_of_range).
    void setVoltage(int battery, int cell, double volts);          // 1.000...5.095 V, in mV steps
    void setTemperature(int battery, int cell, double celsius);    // -102.4...102.3 degC, in 0.1 degC steps
    void setCurrent(double amperes);                               // whole amperes, -500...500
    double voltage(int battery, int cell) const;
    double temperature(int battery, int cell) const;
    double current() const;

    // Faults of the answers. A silent balancer (1-based id over the whole
    // bank, 0: none) leaves its record out of every measurement answer; a
    // CRC share (0...1) spoils that share of the records; a delay holds each
    // answer back before it is written (0...1000 ms).
    void setSilentBalancer(int id);
    void setCrcShare(double share);
    void setAnswerDelay(std::chrono::milliseconds delay);
    int silentBalancer() const;
    double crcShare() const;
    std::chrono::milliseconds answerDelay() const;

    // The BMS's next measurement query not handed out yet, waiting up to
    // `timeout`; nullopt when none came. `stop`, when given, is asked every
    // few milliseconds and ends the wait early (nullopt) when it says so.
    // PortError once the port is lost or closed and nothing is left.
    std::optional<BmsQuery> waitQuery(std::chrono::milliseconds timeout, const std::function<bool()>& stop = {});
    // For a caller that waits by other means (a script's runtime): whether
    // waitQuery would return at once, and a function called on any thread
    // after a query arrived or the port's state changed (set it before open;
    // it must not call back into the session).
    bool queryOrEnd() const;
    void setOnChange(std::function<void()> fn);

    // The newest query seen, handed out or not.
    std::optional<BmsQuery> lastQuery() const;
    // Queries kept for waitQuery(); the oldest go past this many.
    static constexpr size_t queueLimit = 4096;
    uint64_t droppedQueries() const;

private:
    class Responder;
    class DelayedSink;

    void publish();  // holds mutex_
    void changed();  // after a change waiters look at; without mutex_
    void openWith(const std::function<void()>& start, const QString& name, std::chrono::milliseconds timeout);
    void checkIndex(int battery, int cell) const;

    int batteries_ = 1;
    int cells_ = 4;

    AppContext ctx_;
    std::shared_ptr<DelayedSink> sink_;
    std::unique_ptr<bus::BusSender> sender_;
    emulator::SnapshotStore store_;
    std::unique_ptr<Responder> responder_;

    mutable std::mutex mutex_;  // bank_, cells, faults, port state, queue
    std::condition_variable arrived_;
    emulator::EmulatedBank bank_{store_};
    std::vector<emulator::CellValues> cellsByBattery_;
    int silentBalancer_ = 0;
    double crcShare_ = 0;
    std::deque<BmsQuery> queue_;
    std::optional<BmsQuery> last_;
    uint64_t dropped_ = 0;
    std::function<void()> onChange_;
    enum class Port { Closed, Opening, Open, Failed, Lost } port_ = Port::Closed;
    QString portName_;
    QString portStatus_;
};

} // namespace station
