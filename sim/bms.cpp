/*
 * Acts as the battery management system that masters the bus and judges what the balancers answer.
 * due() sends an info query until balancers are known, then periodic measurement queries;
 * onTransaction() takes the answers back, checks them against an expectation, and stores them in
 * the shared tables. The stored readings feed decision(), whose setpoint, voltage and status go
 * out with the next measurement query, which closes the loop. Missed answers are counted per
 * balancer and for the whole bus, and enough of the latter start discovery again.
 */
#include "sim/bms.h"

#include "bus/bytes.h"
#include "bus/commands.h"
#include "bus/crc8.h"
#include "bus/records.h"
#include "bus/frames.h"
#include "emulator/answers.h"
#include "emulator/presets.h"
#include "sim/balancers.h"
#include "tester/battery_groups.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

// A row outside the table is pulled to its nearest end, so a wrong setting still yields a valid
// preset.
const emulator::BatteryPresetInfo& presetAt(int row)
{
    return emulator::batteryInfoArray[static_cast<size_t>(std::clamp(row, 0, emulator::presetCount - 1))];
}

} // namespace

// Works from the lowest and highest cell over all batteries and the mean of the battery sums. When
// the cells lie too far apart, the lowest becomes the setpoint, so those above it are discharged
// towards it. With no measured cell it returns early: the silent flag is kept and the division by
// the battery count is never reached.
BmsDecision bmsDecide(const BmsView& view)
{
    BmsDecision d;
    if (view.balancerSilent)
        d.status |= bmsStatusBalancerSilent;
    int lowest = 0, highest = 0;
    bool any = false;
    int64_t batterySumsMv = 0;
    int batteries = 0;
    for (const auto& cells : view.batteriesMv) {
        if (cells.empty())
            continue;
        int64_t sum = 0;
        for (const int mv : cells) {
            sum += mv;
            // The first cell sets both ends; starting from 0 would make the lowest stay at 0.
            lowest = any ? std::min(lowest, mv) : mv;
            highest = any ? std::max(highest, mv) : mv;
            any = true;
        }
        batterySumsMv += sum;
        ++batteries;
    }
    if (!any)
        return d;
    if (highest > bmsCellHighMv)
        d.status |= bmsStatusCellHigh;
    if (lowest < bmsCellLowMv)
        d.status |= bmsStatusCellLow;
    if (highest - lowest > bmsBalanceSpreadMv)
        d.setpointMv = static_cast<uint16_t>(lowest);
    // Rounded to the nearest 0.1 V; 16 cells of 5 V stay far below the word's end.
    const int64_t meanMv = batterySumsMv / batteries;
    // Adding 50 before the division rounds to the nearest step: 52760 mV becomes 528, or 52.8 V.
    d.systemDeciV = static_cast<uint16_t>(std::min<int64_t>((meanMv + 50) / 100, 0xFFFF));
    return d;
}

// Ten serial characters are compared and the last is left open, because it differs between
// batteries.
BmsExpectation expectEmulatedBank(int row, int batteries)
{
    const auto& p = presetAt(row);
    BmsExpectation e;
    e.balancers = p.cellsInSeries * std::clamp(batteries, 0, emulator::maxBatteries);
    e.productId = static_cast<uint16_t>(p.productId);
    e.capacityAh = static_cast<uint16_t>(std::max<int>(p.capacityAh, emulator::minReportedCapacityAh));
    const emulator::BatterySerial serial = emulator::updateBattSerial(p);
    e.serialPrefix.assign(serial.data(), 10);
    e.minMv = emulator::voltageRange.min;
    e.maxMv = emulator::voltageRange.max;
    e.minDeciC = emulator::temperatureRange.min;
    e.maxDeciC = emulator::temperatureRange.max;
    return e;
}

// The count uses the same limits as the BalancerBank constructor and must change together with it.
// Seven characters cover "SIM" and the product id; the battery number behind them varies.
BmsExpectation expectSimulatedBank(const Config& config)
{
    const auto& p = presetAt(config.presetRow);
    BmsExpectation e;
    e.balancers = std::min({std::max(config.batteries, 0) * p.cellsInSeries, config.balancerLimit, bus::maxBalancers});
    e.productId = static_cast<uint16_t>(p.productId);
    e.capacityAh = static_cast<uint16_t>(p.capacityAh);
    e.serialPrefix.assign(BalancerBank::serialFor(e.productId, 0).data(), 7);
    return e;
}

// Zero bytes go ahead of the header to wake the bus. Payload bytes 2 and 3 stay 0; the serial
// starts at 4.
std::vector<uint8_t> BmsMaster::infoQuery() const
{
    std::array<uint8_t, 16> payload{};
    bus::putU16(payload.data(), simBmsProductId);
    std::memcpy(payload.data() + 4, simBmsSerial.data(), simBmsSerial.size());
    std::vector<uint8_t> out(bus::wakeupPreambleSize, 0);
    const bus::Frame h = bus::buildHeader(bus::QUERY_BALANCER_INFO, payload, 0);
    out.insert(out.end(), h.begin(), h.end());
    return out;
}

// A balancer that has missed too many answers raises the silent flag and its cell is left out, so
// an old reading still in the table cannot steer the setpoint.
BmsDecision BmsMaster::decision() const
{
    BmsView view;
    for (const tester::BatteryRun& run : tester::batteryRuns(*tables_, known_)) {
        auto& cells = view.batteriesMv.emplace_back();
        for (int id = run.firstId; id <= run.lastId; ++id) {
            const auto i = static_cast<size_t>(id);
            if (i >= missed_.size())
                continue;
            if (missed_[i] >= bmsMissesBeforeSilent)
                view.balancerSilent = true;
            // A cell is measured once its record came; it counts until the
            // balancer is taken as silent.
            else if (tables_->balancer[i].id == id)
                cells.push_back(bus::cellVoltageMv(tables_->balancer[i].packed));
        }
    }
    return bmsDecide(view);
}

// Carries the decision in the header, then one slot per known balancer with its last stored
// values. The slot of the last id is marked as the end of the chain.
std::vector<uint8_t> BmsMaster::measurementQuery() const
{
    const BmsDecision d = decision();
    std::array<uint8_t, 20> payload{};
    bus::putU16(payload.data(), d.setpointMv);
    bus::putU16(payload.data() + 2, static_cast<uint16_t>(bmsCurrentDeciA));
    bus::putU16(payload.data() + 4, d.systemDeciV);
    bus::putU16(payload.data() + 6, d.status);
    std::memcpy(payload.data() + 8, simBmsSerial.data(), simBmsSerial.size());
    std::vector<uint8_t> out(bus::wakeupPreambleSize, 0);
    const bus::Frame h = bus::buildHeader(bus::QUERY_CELL_MEASUREMENTS, payload, bus::RECORD_CELL_MEASUREMENT);
    out.insert(out.end(), h.begin(), h.end());
    for (int id = 1; id <= known_; ++id) {
        const auto& m = tables_->balancer[static_cast<size_t>(id)];
        uint8_t body[6];
        bus::putU32(body, static_cast<uint32_t>(m.packed));
        bus::putU16(body + 4, static_cast<uint16_t>(m.temperature));
        const auto slot = bus::requestSlot(bus::RECORD_CELL_MEASUREMENT, m.status, id, body, id == known_);
        out.insert(out.end(), slot.begin(), slot.end());
    }
    return out;
}

// Returns the next query once its time has come, otherwise nothing. A negative nextAt_ means none
// was sent yet, so the first call sends at once. If the previous query is still awaited, it counts
// as a miss for every balancer; after enough in a row known_ drops to 0, and this same call
// already sends the info query.
std::vector<uint8_t> BmsMaster::due(Micros now)
{
    if (nextAt_ >= 0 && now < nextAt_)
        return {};
    if (awaiting_) {
        ++stats_.bmsTimeouts;
        for (int& m : missed_)
            ++m;
        if (++misses_ >= bmsMissesBeforeRediscovery) {
            known_ = 0;
            misses_ = 0;
        }
    }
    // Stepping from the planned time keeps late calls from shifting the rhythm. With a period of
    // 100 and 200 planned, a call at 230 plans 300. A call at 450 would plan 300 too, already
    // past, so it plans 550 and does not send a burst to catch up.
    nextAt_ = (nextAt_ < 0 ? now : nextAt_) + periodUs_;
    if (nextAt_ <= now)
        nextAt_ = now + periodUs_;
    awaiting_ = true;
    ++stats_.bmsQueries;
    return known_ ? measurementQuery() : infoQuery();
}

// An empty text means a good answer. The last problem stays readable after later good answers.
void BmsMaster::verdict(const std::string& problem)
{
    if (problem.empty()) {
        ++stats_.bmsAnswersGood;
    } else {
        ++stats_.bmsAnswersBad;
        stats_.bmsLastProblem = problem;
    }
}

void BmsMaster::onTransaction(const Transaction& t)
{
    if (t.command() == bus::UPDATED_BATTERY_PRESET) {
        // The batteries changed model: learn them again, and from now on
        // expect the model and count they report.
        known_ = 0;
        learn_ = true;
        return;
    }
    // An answer without records leaves awaiting_ set, so the next due() counts it as a timeout.
    if (t.recordCount() == 0)
        return;
    if (t.command() == bus::QUERY_BALANCER_INFO)
        checkInfo(t);
    else if (t.command() == bus::QUERY_CELL_MEASUREMENTS)
        checkMeasurements(t);
}

// Checks the list of balancers, then takes it over whatever the verdict, so measuring can go on
// with a bank that is not as expected.
void BmsMaster::checkInfo(const Transaction& t)
{
    awaiting_ = false;
    misses_ = 0;
    std::string problem;
    const int n = static_cast<int>(t.recordCount());
    // After a model change the first record sets the expectation, and the checks below then hold
    // the other records to it. If that record has the wrong size, learn_ stays set for the next
    // answer.
    if (learn_ && t.recordSize(0) == bus::balancerInfoRecordSize) {
        const uint8_t* r = t.record(0);
        learn_ = false;
        expect_.balancers = n;
        expect_.productId = bus::getU16(r + 16);
        expect_.capacityAh = bus::getU16(r + 18);
        // All batteries share the serial but for its last character.
        expect_.serialPrefix.assign(reinterpret_cast<const char*>(r + 4), 10);
    }
    for (int i = 0; i < n && problem.empty(); ++i) {
        const uint8_t* r = t.record(static_cast<size_t>(i));
        const std::string at = "info record " + std::to_string(i + 1) + ": ";
        // The size is tested first, because the checks after it read up to byte 31. An expected
        // product id or capacity of 0 switches that check off.
        if (t.recordSize(static_cast<size_t>(i)) != bus::balancerInfoRecordSize || r[0] != bus::RECORD_BALANCER_INFO)
            problem = at + "not a balancer info record";
        else if (bus::crc8(r, 31) != r[31])
            problem = at + "wrong CRC";
        else if (bus::recordId(r) != i + 1)
            problem = at + "id " + std::to_string(bus::recordId(r));
        else if (expect_.productId && bus::getU16(r + 16) != expect_.productId)
            problem = at + "product id";
        else if (expect_.capacityAh && bus::getU16(r + 18) != expect_.capacityAh)
            problem = at + "capacity";
        else if (std::memcmp(r + 4, expect_.serialPrefix.data(), std::min<size_t>(expect_.serialPrefix.size(), 11)) != 0)
            problem = at + "serial";
    }
    if (problem.empty() && expect_.balancers && n != expect_.balancers)
        problem = std::to_string(n) + " balancers, expected " + std::to_string(expect_.balancers);
    verdict(problem);
    known_ = std::min(n, bus::maxBalancers);
    tables_->clearData();
    for (int i = 0; i < n; ++i)
        if (t.recordSize(static_cast<size_t>(i)) == bus::balancerInfoRecordSize)
            tables_->storeBalancerInfo(t.record(static_cast<size_t>(i)));
    // Ids start at 1, so one extra entry lets them index directly; entry 0 is unused. Old miss
    // counts end here.
    missed_.assign(static_cast<size_t>(known_) + 1, 0);
}

// Reports the first problem but stores each sound record of a known id. A record of the wrong kind
// ends the loop, while a wrong CRC skips just that record.
void BmsMaster::checkMeasurements(const Transaction& t)
{
    awaiting_ = false;
    misses_ = 0;
    std::string problem;
    const auto note = [&problem](std::string p) {
        if (problem.empty())
            problem = std::move(p);
    };
    std::vector<bool> answered(missed_.size(), false);
    const int n = static_cast<int>(t.recordCount());
    // Every sound record is taken, even after a fault: a BMS keeps measuring
    // the balancers that still answer.
    for (int i = 0; i < n; ++i) {
        const uint8_t* r = t.record(static_cast<size_t>(i));
        const std::string at = "measurement record " + std::to_string(i + 1) + ": ";
        if (t.recordSize(static_cast<size_t>(i)) != bus::cellMeasurementRecordSize || r[0] != bus::RECORD_CELL_MEASUREMENT) {
            note(at + "not a cell measurement record");
            break;
        }
        if (bus::crc8(r, 11) != r[11]) {
            note(at + "wrong CRC");
            continue;
        }
        const int id = bus::recordId(r);
        const int mv = bus::cellVoltageMv(bus::getI32(r + 4));
        const int deci = bus::temperatureDeciC(bus::getI16(r + 8));
        // Records must come in id order without gaps. If balancer 3 of 4 is silent, the third
        // record carries id 4 and is reported, yet its reading is still stored under id 4.
        if (id != i + 1)
            note(at + "id " + std::to_string(id));
        else if (mv < expect_.minMv || mv > expect_.maxMv)
            note(at + std::to_string(mv) + " mV");
        else if (deci < expect_.minDeciC || deci > expect_.maxDeciC)
            note(at + "temperature");
        if (id >= 1 && id <= known_) {
            tables_->storeCellMeasurement(r);
            answered[static_cast<size_t>(id)] = true;
        }
    }
    // Counts misses in a row: one stored record sets the balancer back to 0, while a record with a
    // wrong CRC counts as a miss.
    for (size_t id = 1; id < missed_.size(); ++id)
        missed_[id] = answered[id] ? 0 : missed_[id] + 1;
    if (problem.empty() && n != known_)
        problem = std::to_string(n) + " measurements for " + std::to_string(known_) + " balancers";
    verdict(problem);
}

} // namespace sim
