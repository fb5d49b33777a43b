/*
 * Plays the battery side of the bus: it assembles incoming bytes into frames and sends the
 * answers. byte() is a state machine in which frameRx_ says a frame is open and mCmdReceiving_
 * whether its header is still arriving. A finished header is answered at once, except a cell
 * measurement query, whose answer waits until the last following record is in. Both measurement
 * and balancer info answers work from one snapshot, so the preset and count within an answer agree
 * even if the window publishes meanwhile. Listener calls come after the sending in those answers.
 */
#include "emulator/responder.h"

#include "bus/bytes.h"
#include "bus/commands.h"
#include "bus/crc8.h"
#include "bus/trace.h"
#include "emulator/integer_text.h"
#include "emulator/number_text.h"

#include <algorithm>

namespace emulator {
namespace {

// The largest answer: a header at the buffer limit and 160 info records.
constexpr size_t maxAnswerSize =
    BmsResponder::bufferSize + static_cast<size_t>(maxBatteries * maxCellsPerBattery) * infoRecord::size;

} // namespace

std::string BmsIdentity::pidText() const { return hexText(productId, 4); }

std::string BmsMeasurement::voltageText(const NumberFormat& fmt) const { return plainDecimal(systemVoltage, 1, fmt); }

std::string BmsMeasurement::currentText(const NumberFormat& fmt) const { return groupedOneDecimal(current, fmt); }

BmsResponder::BmsResponder(bus::BusSender& sender, bus::BusState& state, bus::BalancerTables& tables,
                           const SnapshotStore& snapshots, ResponderListener* listener)
    : sender_(sender), state_(state), tables_(tables), snapshots_(snapshots), listener_(listener)
{
    // Reserved once so that answers up to this size do not reallocate the buffer while the BMS is
    // waiting.
    answer_.reserve(maxAnswerSize);
}

void BmsResponder::serialBMSdataParser(std::span<const uint8_t> bytes)
{
    // The position within a frame lives in members, so a frame may be split over several calls at
    // any byte.
    for (uint8_t b : bytes)
        byte(b);
}

void BmsResponder::byte(uint8_t b)
{
    // Between frames everything but the start byte is dropped. Inside a frame a byte of that value
    // is ordinary data and does not restart reception.
    if (!frameRx_) {
        if (b == bus::startByte)
            startFrame();
        return;
    }
    if (mCmdReceiving_)
        headerByte(b);
    else
        followingByte(b);
}

void BmsResponder::startFrame()
{
    rxBuffer_[0] = bus::startByte;
    byteCounter_ = 1;
    followingFrames_ = 0;
    // A provisional length until the command or its length field gives the real one.
    cmdSize_ = 18;
    frameRx_ = true;
    mCmdReceiving_ = true;
}

void BmsResponder::headerByte(uint8_t b)
{
    // A header that announces more than the buffer holds is abandoned here, and reception resumes
    // at the next start byte.
    if (byteCounter_ >= bufferSize) {
        bus::Trace::line(" OEPS ");
        frameRx_ = false;
        mCmdReceiving_ = false;
        followingFrames_ = 0;
        return;
    }
    rxBuffer_[static_cast<size_t>(byteCounter_)] = b;
    // The byte after the start byte selects the length rule used below, so it has to be stored
    // before the switch.
    if (byteCounter_ == 1)
        command_ = b;

    bool complete = false;
    switch (command_) {
    case bus::START_UPDATE:
    case bus::END_UPDATE:
    case bus::BALANCER_REPLY:
        cmdSize_ = 16;
        complete = byteCounter_ >= cmdSize_ - 1;
        break;
    case bus::WRITE_FLASH_BLOCK:
        // The length is a big-endian pair at offsets 4 and 5, to which 6 is added: 1 and 0 give
        // 262. It is evaluated at index 12, so a smaller announced size still takes 13 bytes.
        if (byteCounter_ == 12)
            cmdSize_ = rxBuffer_[4] * 256 + rxBuffer_[5] + 6;
        complete = byteCounter_ >= 12 && byteCounter_ >= cmdSize_ - 1;
        break;
    default:
        // Byte 3 plus 6 is the whole header: a value of 12 gives 18 bytes, complete at index 17.
        // The minimum of 6 keeps the accesses to cmdSize_ - 2 inside the header.
        if (byteCounter_ == 3)
            cmdSize_ = b + 6;
        complete = byteCounter_ >= 3 && byteCounter_ >= cmdSize_ - 1;
        break;
    }
    if (complete)
        headerComplete();
    else
        ++byteCounter_;
}

// Bytes past the end of a short header read as zero, never as leftovers of
// an earlier frame.
uint8_t BmsResponder::headerAt(int offset) const
{
    return offset < cmdSize_ ? rxBuffer_[static_cast<size_t>(offset)] : 0;
}

void BmsResponder::headerComplete()
{
    mCmdReceiving_ = false;
    bool traceLine = false;
    switch (command_) {
    case bus::START_UPDATE:
    case bus::END_UPDATE:
    case bus::BALANCER_REPLY:
        frameRx_ = false;
        followingFrames_ = 0;
        state_.ackReceived = command_;
        state_.flashBsy = false;
        break;
    case bus::WRITE_FLASH_BLOCK:
        frameRx_ = false;
        followingFrames_ = 0;
        break;
    default:
        // The byte before the CRC tells whether records follow. If so, frameRx_ stays set and the
        // counter restarts at 0, so followingByte overwrites the header in rxBuffer_ from its
        // beginning.
        followingFrames_ = rxBuffer_[static_cast<size_t>(cmdSize_ - 2)];
        if (followingFrames_ != 0)
            byteCounter_ = 0;
        else
            frameRx_ = false;
        state_.ackReceived = command_;
        traceLine = true;
        break;
    }
    // Remembered for the end of the chain, when the header that opened it is no longer in the
    // buffer.
    chainCommand_ = command_;

    switch (command_) {
    case bus::QUERY_BALANCER_INFO:
        answerBalancerInfo();
        break;
    case bus::QUERY_CELL_MEASUREMENTS:
        // The query is saved because the slot records will overwrite rxBuffer_; answerMeasurements
        // starts its answer with this copy. Nothing is sent yet.
        std::copy_n(rxBuffer_.begin(), cmdSize_, txBuffer_.begin());
        txBytesCntr_ = cmdSize_;
        if (listener_) {
            // Values are little-endian pairs. The one at offsets 6 and 7 is signed, so the bytes
            // 83 FF give -125.
            BmsMeasurement m{static_cast<uint16_t>(headerAt(8) | headerAt(9) << 8),
                             static_cast<int16_t>(headerAt(6) | headerAt(7) << 8),
                             static_cast<uint16_t>(headerAt(4) | headerAt(5) << 8),
                             static_cast<uint16_t>(headerAt(10) | headerAt(11) << 8),
                             {}};
            // At most 11 characters, ended by the first zero. Since headerAt gives zero past the
            // end, a short header ends the text too.
            for (int i = 12; i <= 22 && headerAt(i) != 0; ++i)
                m.serial.push_back(static_cast<char>(headerAt(i)));
            listener_->bmsMeasurementReceived(m);
        }
        break;
    default:
        returnHeader();
        break;
    }
    // After the answer, so that the console never delays it.
    if (traceLine)
        bus::Trace::line("");
}

void BmsResponder::followingByte(uint8_t b)
{
    rxBuffer_[static_cast<size_t>(byteCounter_)] = b;
    ++byteCounter_;
    // Checked after the store and increment, so the next byte always has room. An overlong record
    // ends the whole chain without an answer.
    if (byteCounter_ >= bufferSize) {
        followingFrames_ = 0;
        frameRx_ = false;
        byteCounter_ = 0;
        return;
    }
    const uint8_t type = rxBuffer_[0];
    if ((type != bus::RECORD_CALIBRATION && type != bus::RECORD_CELL_MEASUREMENT) ||
        byteCounter_ != bus::calibrationRecordSize)
        return;  // other record types have no known length: the buffer limit ends them

    if (type == bus::RECORD_CALIBRATION) {
        // The tables are shared and locked only while the record is stored, not during the
        // sending.
        std::lock_guard lock(tables_.mutex);
        tables_.storeCalibration(rxBuffer_.data());
    } else {
        // Each slot record overwrites this, so the answer uses the low four bits from the last
        // one.
        lastSlotIdHigh_ = rxBuffer_[3] & 0x0F;
    }
    // The chain goes by each record's own byte 10 and does not count down from the header's
    // number; the first zero ends it.
    followingFrames_ = rxBuffer_[10];
    byteCounter_ = 0;
    if (followingFrames_ != 0)
        return;
    frameRx_ = false;
    // Only a chain of slots behind a cell-measurement query is answered; any
    // other chain would send back a query the BMS did not just ask.
    if (type == bus::RECORD_CELL_MEASUREMENT && chainCommand_ == bus::QUERY_CELL_MEASUREMENTS)
        answerMeasurements();
}

bool BmsResponder::buildBalancerInfoAnswer(std::span<const uint8_t> query, const EmulatorSnapshot& snapshot,
                                           std::vector<uint8_t>& out, BatteryCountReading* count)
{
    // The answer is appended, so the offsets below are relative to what out already held.
    const size_t start = out.size();
    out.insert(out.end(), query.begin(), query.end());
    if (query.size() >= 2) {
        // Set before calcCRC runs, so that the checksum covers the changed byte.
        out[start + query.size() - 2] = 1;
        bus::calcCRC(out.data() + start, query.size() - 1);
    }
    const auto reading = readBatteryCount(snapshot.numBatText);
    // On false the query header is already in out, without records; answerBalancerInfo sends it in
    // that form.
    if (!reading || snapshot.presetRow < 0 || snapshot.presetRow >= presetCount)
        return false;
    const BatteryPresetInfo& preset = batteryInfoArray[static_cast<size_t>(snapshot.presetRow)];
    appendBalancerInfoRecords(out, preset, updateBattSerial(preset), reading->numbat);
    if (count)
        *count = BatteryCountReading{reading->numbat, reading->capped,
                                     reading->capped ? std::to_string(maxBatteries) : snapshot.numBatText};
    return true;
}

void BmsResponder::answerBalancerInfo()
{
    const EmulatorSnapshot snapshot = snapshots_.get();
    answer_.clear();
    BatteryCountReading count{};
    const bool complete = buildBalancerInfoAnswer(
        std::span<const uint8_t>(rxBuffer_.data(), static_cast<size_t>(cmdSize_)), snapshot, answer_, &count);
    send();
    // Only an answer with its records counts as given. The preset generation is kept with it
    // because a later preset change is to stop the measurements until the BMS asks for balancer
    // info again.
    if (complete) {
        numbat_ = count.numbat;
        infoAnswered_ = true;
        infoGeneration_ = snapshot.presetGeneration;
    }

    if (!listener_)
        return;
    BmsIdentity identity{static_cast<uint16_t>(headerAt(4) | headerAt(5) << 8), {}};
    for (int i = 8; i <= 18 && headerAt(i) != 0; ++i)
        identity.serial.push_back(static_cast<char>(headerAt(i)));
    listener_->bmsIdentityReceived(identity);
    if (complete) {
        listener_->batteryCountRead(count);
        if (snapshot.fwVersionIndex < 0)
            listener_->firmwareVersionDefaulted();
    }
}

void BmsResponder::answerMeasurements()
{
    const EmulatorSnapshot snapshot = snapshots_.get();
    // The saved query header comes first and goes out even if the count text or the preset row is
    // unusable, in which case no records follow.
    answer_.assign(txBuffer_.begin(), txBuffer_.begin() + txBytesCntr_);
    const auto reading = readBatteryCount(snapshot.numBatText);
    const bool rowValid = snapshot.presetRow >= 0 && snapshot.presetRow < presetCount;
    if (reading && rowValid) {
        numbat_ = reading->numbat;
        if (bmsTesterBalancersInfoReceived(snapshot)) {
            const int n = batteryInfoArray[static_cast<size_t>(snapshot.presetRow)].cellsInSeries;
            std::array<MeasurementSet, maxBatteries> batteries;
            // The count may be negative, as "-3" reads as -3; clamping makes that zero batteries
            // and keeps the index within the array.
            const int numbat = std::clamp(numbat_, 0, maxBatteries);
            for (int b = 0; b < numbat; ++b) {
                const auto i = static_cast<size_t>(b);
                batteries[i] = measurementsFrom(i < snapshot.batteryCells.size() ? snapshot.batteryCells[i] : snapshot.cells, n);
            }
            // Marks where the records begin, so that the CRC faults are applied from there on and
            // not to the header.
            const size_t recordsAt = answer_.size();
            appendCellMeasurementRecords(answer_,
                                         std::span<const MeasurementSet>(batteries.data(), static_cast<size_t>(numbat)),
                                         n, lastSlotIdHigh_, seqNum_, snapshot.silentBalancer);
            spoilCrcShare(answer_, recordsAt, cellRecord::size, snapshot.crcShare, crcCarry_);
        }
        // Runs 0 to 15 and wraps. It advances even when the records were withheld, provided the
        // count and the row were valid.
        seqNum_ = static_cast<uint8_t>((seqNum_ + 1) & 0x0F);
    }
    send();

    if (!listener_)
        return;
    listener_->measurementAnswered(snapshot);
    if (reading)
        listener_->batteryCountRead(BatteryCountReading{
            reading->numbat, reading->capped, reading->capped ? std::to_string(maxBatteries) : snapshot.numBatText});
}

void BmsResponder::returnHeader()
{
    answer_.assign(rxBuffer_.begin(), rxBuffer_.begin() + cmdSize_);
    // The last byte is left out of the calculation, being the place of the CRC itself.
    bus::calcCRC(answer_.data(), answer_.size() - 1);
    send();
}

void BmsResponder::send() { sender_.sendHexBmsCmd(answer_); }

} // namespace emulator
