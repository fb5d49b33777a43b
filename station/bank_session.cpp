/*
 * Runs an emulated battery bank that answers a BMS over a serial or simulated port, and hands the
 * BMS's measurement queries to a script. Received bytes go from the link through the dispatcher to
 * the responder on the port thread, and answers go back out through a sink that can hold them for
 * a set delay. Setters change cell values and faults under one mutex and publish them to the
 * snapshot store the responder answers from. Decoded queries pass through a bounded queue guarded
 * by that same mutex, and a condition variable wakes callers waiting for a query or for the
 * outcome of an open. A port must be opened before queries can arrive, and the change callback has
 * to be set before that.
 */
#include "station/bank_session.h"

#include "bus/serial_text.h"
#include "common/numbers.h"
#include "emulator/presets.h"
#include "link/simulation_control.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace station {
namespace {

// The top is 1000 + 4095 = 5095 mV, the largest offset 12 bits hold.
constexpr int minVoltageMv = 1000, maxVoltageMv = 1000 + 0xFFF;  // 12 bits above 1 V
constexpr int minDeciC = -1024, maxDeciC = 1023;                 // 11 bits with sign
constexpr int maxCurrentA = 500;
constexpr auto maxAnswerDelay = std::chrono::milliseconds(1000);
constexpr auto stopAskInterval = std::chrono::milliseconds(20);

std::string numberText(double v) { return common::shortestNumber(v); }

// A value as a whole count of `step`, or nullopt when it is not finite.
std::optional<long long> steps(double value, double perUnit)
{
    // NaN and infinity stop here, because neither can be rounded to a count.
    if (!std::isfinite(value))
        return std::nullopt;
    // Rounds to the nearest step, halves away from zero: 25.37 at 10 steps per unit gives 253.7
    // and so 254.
    const double scaled = std::round(value * perUnit);
    // Bounds the value before the cast, since converting a double outside the range of long long
    // is undefined behaviour.
    if (std::abs(scaled) > 1e12)
        return std::nullopt;
    return static_cast<long long>(scaled);
}

} // namespace

// Writes the responder's answers to the port, at once or after the delay
// set. A delayed answer waits in a timer on the port thread (the responder
// writes there), so it keeps its place among the answers.
class BankSession::DelayedSink final : public bus::FrameSink, public std::enable_shared_from_this<DelayedSink> {
public:
    explicit DelayedSink(SerialLink& link) : link_(link) {}
    bool isOpen() const override { return link_.isOpen(); }
    void write(std::span<const uint8_t> bytes) override
    {
        // Read once per write from an atomic, so a script thread can change the delay while the
        // port thread is answering.
        const auto delay = std::chrono::milliseconds(delayMs_.load());
        // A single-shot timer fires in the event loop of the thread that starts it, so a write
        // from any other thread goes straight out instead of relying on a loop that may not exist
        // there.
        if (delay.count() <= 0 || !link_.onPortThread()) {
            link_.write(bytes);
            return;
        }
        // The bytes are copied because the span is only borrowed for the duration of the call. The
        // weak pointer lets a timer that outlives the sink do nothing instead of touching a dead
        // link reference.
        QTimer::singleShot(delay, Qt::PreciseTimer,
                           [weak = weak_from_this(), copy = std::vector<uint8_t>(bytes.begin(), bytes.end())] {
                               if (auto self = weak.lock())
                                   self->link_.write(copy);
                           });
    }
    std::atomic<int> delayMs_{0};

private:
    SerialLink& link_;
};

// The port thread's side: the emulator's responder, and what it learns of
// the BMS turned into queries for the session.
class BankSession::Responder final : public bus::ByteConsumer, private emulator::ResponderListener {
public:
    // Dereferences the session's sender, so that must exist before the responder is built.
    Responder(BankSession& s) : s_(s), responder_(*s.sender_, s.ctx_.state, s.ctx_.tables, s.store_, this) {}
    void feed(std::span<const uint8_t> bytes) override { responder_.feed(bytes); }
    void reset() noexcept override { responder_.reset(); }

private:
    // Only remembered here; a second measurement before the answer replaces the first, so one
    // answer yields at most one query.
    void bmsMeasurementReceived(const emulator::BmsMeasurement& m) override { pending_ = m; }
    void measurementAnswered(const emulator::EmulatorSnapshot&) override
    {
        // The query is whole once its last request slot is in: that is when
        // the answer goes out, and when it is handed to the script.
        if (!pending_)
            return;
        BmsQuery q;
        // Two clocks on purpose: the steady one cannot jump and suits latency figures, the system
        // one gives a calendar time.
        q.received = std::chrono::steady_clock::now();
        q.time = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        // Raw counts become units here: a setpoint of 3450 mV is 3.45 V, and a current of 125
        // tenths is 12.5 A.
        q.setpoint = pending_->setpointMv / 1000.0;
        q.current = pending_->current / 10.0;
        q.systemVoltage = pending_->systemVoltage / 10.0;
        q.status = pending_->status;
        q.serial = bus::serialText(pending_->serial);  // any bytes: always valid UTF-8
        pending_.reset();
        {
            std::lock_guard lock(s_.mutex_);
            // A script that doesn't read its queries loses the oldest ones, so memory stays
            // bounded and the port thread never waits for a reader.
            if (s_.queue_.size() >= queueLimit) {
                s_.queue_.pop_front();
                ++s_.dropped_;
            }
            // Copied before the move on the next line empties q.
            s_.last_ = q;
            s_.queue_.push_back(std::move(q));
        }
        // Notified after the lock is released, so a woken waiter can take the mutex at once.
        s_.arrived_.notify_all();
        if (s_.onChange_)
            s_.onChange_();
    }

    BankSession& s_;
    emulator::BmsResponder responder_;
    std::optional<emulator::BmsMeasurement> pending_;
};

BankSession::BankSession(const Options& options)
{
    // Stays -1 when no preset matches; if several share the product id, the last one is used.
    int row = -1;
    for (int r = 0; r < emulator::presetCount; ++r)
        if (static_cast<uint16_t>(emulator::batteryInfoArray[static_cast<size_t>(r)].productId) == options.productId)
            row = r;
    if (row < 0) {
        char pid[8];
        std::snprintf(pid, sizeof pid, "%04X", options.productId);
        throw std::invalid_argument(std::string("no battery model has the product id 0x") + pid);
    }
    if (options.batteries < 1 || options.batteries > emulator::maxBatteries)
        throw std::invalid_argument("a bank has 1 to " + std::to_string(emulator::maxBatteries) + " batteries, not " +
                                    std::to_string(options.batteries));
    batteries_ = options.batteries;
    cells_ = emulator::batteryInfoArray[static_cast<size_t>(row)].cellsInSeries;

    // The order matters: the sender writes to the sink, and the responder takes the sender, so
    // each must exist before the next.
    sink_ = std::make_shared<DelayedSink>(ctx_.link);
    sender_ = std::make_unique<bus::BusSender>(*sink_, ctx_.state);
    responder_ = std::make_unique<Responder>(*this);

    // The "BMS tester" tab's mode: the emulator's branch of the receive path.
    ctx_.state.bConnectionTab = false;
    ctx_.state.bSniffer = false;
    ctx_.state.bTestMode = false;
    ctx_.state.bBatteryMode = true;
    ctx_.dispatcher.setEmulator(responder_.get());

    {
        std::lock_guard lock(mutex_);
        // The bank picks a preset by its position in the selection list, which is a different
        // index from the preset's row, so the model number is looked up there.
        const auto listIndex = std::find(emulator::selectedIndexToBattery.begin(), emulator::selectedIndexToBattery.end(),
                                         emulator::batteryInfoArray[static_cast<size_t>(row)].modelNumber) -
                               emulator::selectedIndexToBattery.begin();
        bank_.setUpBatteryPreset(static_cast<int>(listIndex));
        bank_.setNumBatText(std::to_string(batteries_));
        bank_.setFirmwareSelection(2);
        // Each battery starts as its own copy of the preset's cell values, which is what lets the
        // setters change one cell of one battery.
        cellsByBattery_.assign(static_cast<size_t>(batteries_), bank_.cells().values());
        publish();
    }

    // Outcomes come on the port thread; nothing here waits for an event loop.
    QObject::connect(&ctx_.link, &SerialLink::portStatus, [this](const QString&, const QString& text) {
        // Connected without a receiver object, so this runs directly on the emitting thread and
        // needs the lock. It only stores the text that openWith() puts in its error.
        std::lock_guard lock(mutex_);
        portStatus_ = text;
    });
    QObject::connect(&ctx_.link, &SerialLink::opened, [this](const QString&) {
        {
            // The inner block releases the mutex before changed(), which runs the caller's
            // callback and must not do so under the lock.
            std::lock_guard lock(mutex_);
            port_ = Port::Open;
        }
        changed();
    });
    QObject::connect(&ctx_.link, &SerialLink::openFailed, [this](const QString&) {
        {
            std::lock_guard lock(mutex_);
            port_ = Port::Failed;
        }
        changed();
    });
    QObject::connect(&ctx_.link, &SerialLink::lost, [this](const QString&) {
        {
            std::lock_guard lock(mutex_);
            port_ = Port::Lost;
        }
        changed();
    });
}

BankSession::~BankSession()
{
    // The port thread has to stop first, because the dispatcher uses the responder on it; only
    // then can the pointer be cleared and the responder destroyed.
    ctx_.shutdown();
    ctx_.dispatcher.setEmulator(nullptr);
}

// The caller must hold mutex_. Hands over all cells and both answer faults each time, so a setter
// only has to update its own field first.
void BankSession::publish()
{
    bank_.setBatteryCells(cellsByBattery_);
    bank_.setAnswerFaults(silentBalancer_, crcShare_);
}

// Shared by both kinds of port: marks the state as Opening, starts the link, then sleeps until a
// link signal changes that state or the timeout passes.
void BankSession::openWith(const std::function<void()>& start, const QString& name, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // After Closed, Failed or Lost a new attempt is allowed.
    if (port_ == Port::Open || port_ == Port::Opening)
        throw PortError("the bank already has " + portName_.toStdString() + " open");
    port_ = Port::Opening;
    portName_ = name;
    portStatus_.clear();
    // Queries left from an earlier connection are discarded, while the newest query and the
    // dropped count carry over.
    queue_.clear();
    // Released while the link starts, because the signal handlers that report the outcome take
    // this mutex.
    lock.unlock();
    start();
    lock.lock();
    // The state is tested before sleeping, so an outcome that arrived before the wait began is not
    // missed.
    if (!arrived_.wait_for(lock, timeout, [this] { return port_ != Port::Opening; })) {
        // Leaves Opening, so that a later open is not refused as already in progress.
        port_ = Port::Failed;
        lock.unlock();
        ctx_.link.close();
        throw PortError(name.toStdString() + ": no answer from the port within " + std::to_string(timeout.count()) +
                        " ms");
    }
    // Also reached when close() is called from another thread during the wait, since Closed ends
    // it too.
    if (port_ != Port::Open) {
        const std::string why = portStatus_.isEmpty() ? "cannot be opened" : portStatus_.toStdString();
        throw PortError(name.toStdString() + ": " + why);
    }
}

void BankSession::open(const QString& port, std::chrono::milliseconds timeout)
{
    openWith([this, port] { ctx_.link.open(port); }, port, timeout);
}

void BankSession::openSimulated(sim::Config config, std::chrono::milliseconds timeout)
{
    config.role = sim::Role::Bms;
    // The simulated BMS takes the bank it finds, as a BMS set up for it would.
    config.bmsLearnsBank = true;
    ports::simulation::setConfig(config);
    ports::simulation::setWiring(sim::Role::Bms);
    openWith([this] { ctx_.link.open(ports::simulatedPortName); }, ports::simulatedPortName, timeout);
}

void BankSession::close()
{
    {
        std::lock_guard lock(mutex_);
        // A failed or lost port is not yet Closed, so it still goes through the link's close
        // below.
        if (port_ == Port::Closed)
            return;
        // Set before the link closes, so waiters woken later already find the final state.
        port_ = Port::Closed;
    }
    ctx_.link.close();
    ctx_.link.sync();
    changed();
}

void BankSession::changed()
{
    // The callback runs on whichever thread made the change: the port thread for link signals, the
    // caller's for close().
    arrived_.notify_all();
    if (onChange_)
        onChange_();
}

bool BankSession::queryOrEnd() const
{
    std::lock_guard lock(mutex_);
    // Mirrors the exits of waitQuery(): a queued query returns, a port neither open nor opening
    // throws, and anything else would wait.
    return !queue_.empty() || (port_ != Port::Open && port_ != Port::Opening);
}

// Stored without the mutex, and the port thread reads it without one too, which is why it has to
// be set before a port is opened.
void BankSession::setOnChange(std::function<void()> fn) { onChange_ = std::move(fn); }

bool BankSession::isOpen() const
{
    std::lock_guard lock(mutex_);
    return port_ == Port::Open;
}

QString BankSession::portName() const
{
    std::lock_guard lock(mutex_);
    return portName_;
}

void BankSession::checkIndex(int battery, int cell) const
{
    // Needs no lock, as both counts are fixed once the constructor has finished.
    if (battery < 0 || battery >= batteries_)
        throw std::out_of_range("battery " + std::to_string(battery) + " is not in the bank (0..." +
                                std::to_string(batteries_ - 1) + ")");
    if (cell < 0 || cell >= cells_)
        throw std::out_of_range("cell " + std::to_string(cell) + " is not in a battery (0..." +
                                std::to_string(cells_ - 1) + ")");
}

void BankSession::setVoltage(int battery, int cell, double volts)
{
    checkIndex(battery, cell);
    // The range is checked after rounding: 3.3456 V becomes 3346 mV, and 0.9996 V is accepted as
    // 1000 mV.
    const auto mv = steps(volts, 1000);
    if (!mv || *mv < minVoltageMv || *mv > maxVoltageMv)
        throw std::invalid_argument("a cell voltage of " + numberText(volts) + " V cannot be sent (1.000...5.095 V)");
    std::lock_guard lock(mutex_);
    cellsByBattery_[static_cast<size_t>(battery)].voltageMv[static_cast<size_t>(cell)] = static_cast<int>(*mv);
    publish();
}

void BankSession::setTemperature(int battery, int cell, double celsius)
{
    checkIndex(battery, cell);
    const auto deci = steps(celsius, 10);
    // Also checked after rounding: -102.44 degC becomes -1024 tenths and passes, while -102.46
    // becomes -1025 and is refused.
    if (!deci || *deci < minDeciC || *deci > maxDeciC)
        throw std::invalid_argument("a temperature of " + numberText(celsius) +
                                    " degC cannot be sent (-102.4...102.3 degC)");
    std::lock_guard lock(mutex_);
    cellsByBattery_[static_cast<size_t>(battery)].temperatureDeciC[static_cast<size_t>(cell)] = static_cast<int>(*deci);
    publish();
}

void BankSession::setCurrent(double amperes)
{
    const auto a = steps(amperes, 1);
    // Comparing the rounded count with the input refuses fractions instead of rounding them: 12.5
    // rounds to 13, which differs.
    if (!a || static_cast<double>(*a) != amperes || std::abs(*a) > maxCurrentA)
        throw std::invalid_argument("the bank sends whole amperes from -500 to 500, not " + numberText(amperes));
    std::lock_guard lock(mutex_);
    // The same figure goes to every battery; it is not divided among them.
    for (auto& c : cellsByBattery_)
        c.currentA = static_cast<int>(*a);
    publish();
}

double BankSession::voltage(int battery, int cell) const
{
    checkIndex(battery, cell);
    std::lock_guard lock(mutex_);
    // Returns the stored step, not the number passed in: after setting 3.3456 V this gives 3.346.
    return cellsByBattery_[static_cast<size_t>(battery)].voltageMv[static_cast<size_t>(cell)] / 1000.0;
}

double BankSession::temperature(int battery, int cell) const
{
    checkIndex(battery, cell);
    std::lock_guard lock(mutex_);
    return cellsByBattery_[static_cast<size_t>(battery)].temperatureDeciC[static_cast<size_t>(cell)] / 10.0;
}

double BankSession::current() const
{
    std::lock_guard lock(mutex_);
    // Reading the first battery is enough, because setCurrent() gives them all the same value, and
    // a bank has at least one.
    return cellsByBattery_.front().currentA;
}

void BankSession::setSilentBalancer(int id)
{
    // Ids count through the whole bank: two batteries of 4 cells accept 1 to 8, and 0 clears the
    // fault.
    if (id < 0 || id > batteries_ * cells_)
        throw std::out_of_range("balancer " + std::to_string(id) + " is not in the bank (1..." +
                                std::to_string(batteries_ * cells_) + ", 0 for none)");
    std::lock_guard lock(mutex_);
    silentBalancer_ = id;
    publish();
}

void BankSession::setCrcShare(double share)
{
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!(share >= 0 && share <= 1))
        throw std::invalid_argument("a CRC error share is 0...1, not " + numberText(share));
    std::lock_guard lock(mutex_);
    crcShare_ = share;
    publish();
}

void BankSession::setAnswerDelay(std::chrono::milliseconds delay)
{
    if (delay.count() < 0 || delay > maxAnswerDelay)
        throw std::invalid_argument("an answer delay is 0...1000 ms, not " + std::to_string(delay.count()));
    // Applies to answers written from now on; a timer already running keeps its old delay.
    sink_->delayMs_ = static_cast<int>(delay.count());
}

int BankSession::silentBalancer() const
{
    std::lock_guard lock(mutex_);
    return silentBalancer_;
}

double BankSession::crcShare() const
{
    std::lock_guard lock(mutex_);
    return crcShare_;
}

std::chrono::milliseconds BankSession::answerDelay() const { return std::chrono::milliseconds(sink_->delayMs_.load()); }

std::optional<BmsQuery> BankSession::waitQuery(std::chrono::milliseconds timeout, const std::function<bool()>& stop)
{
    // One deadline for the whole call, so repeated slices and early wake-ups don't extend it.
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    for (;;) {
        // Looked at before the port state, so queries that arrived before a loss or close are
        // still handed out ahead of the error.
        if (!queue_.empty()) {
            BmsQuery q = std::move(queue_.front());
            queue_.pop_front();
            return q;
        }
        if (port_ == Port::Lost)
            throw PortError(portName_.toStdString() + ": the port went away");
        if (port_ != Port::Open && port_ != Port::Opening)
            throw PortError("the bank has no port open");
        const auto now = std::chrono::steady_clock::now();
        // With a zero timeout the call takes a queued query or returns at once, without sleeping.
        if (now >= end)
            return std::nullopt;
        // The queue's notice wakes the wait at once; the slices only bound
        // how long a stop request waits to be seen.
        const auto slice = stop ? std::min<std::chrono::steady_clock::duration>(end - now, stopAskInterval) : end - now;
        // The result is ignored because the loop checks everything again. With a stop function and
        // 50 ms left, the slices are at most 20, 20 and 10 ms.
        arrived_.wait_for(lock, slice);
        // Asked only while the queue is empty, so a query that has just arrived wins over a stop.
        // The mutex is released meanwhile, so a slow stop function doesn't hold up the port
        // thread; a query arriving during it stays queued for the next call.
        if (stop && queue_.empty()) {
            lock.unlock();
            const bool stopped = stop();
            lock.lock();
            if (stopped)
                return std::nullopt;
        }
    }
}

std::optional<BmsQuery> BankSession::lastQuery() const
{
    std::lock_guard lock(mutex_);
    return last_;
}

uint64_t BankSession::droppedQueries() const
{
    std::lock_guard lock(mutex_);
    return dropped_;
}

} // namespace station
