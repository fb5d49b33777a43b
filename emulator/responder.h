#pragma once
// The emulated battery bank's side of the bus: assembles the BMS's frames
// byte by byte and answers at once, each answer built in one buffer and
// written as one piece (wake-up preamble, the returned query, then every
// record), so that nothing written from the window can land inside it.
//
// Threading: BmsResponder runs on the port thread only, one feed at a time.
// It reads the window's state only through a SnapshotStore copy taken once
// per answer, and touches the record tables only under their mutex. The
// listener is called on the port thread after the answer has been written;
// it must hand anything meant for widgets to the window thread.
#include "bus/receive_dispatcher.h"
#include "bus/records.h"
#include "bus/sender.h"
#include "emulator/answers.h"
#include "emulator/snapshot.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace emulator {

// What the BMS says about itself ("Received BMS info").
struct BmsIdentity {
    uint16_t productId;  // QUERY_BALANCER_INFO bytes 4-5
    std::string serial;  // bytes 8-18, up to the first zero byte
    std::string pidText() const;  // tbBmsPid: four upper-case hex digits
};
struct BmsMeasurement {
    uint16_t systemVoltage; // QUERY_CELL_MEASUREMENTS bytes 8-9, 0.1 V
    int16_t current;        // bytes 6-7, 0.1 A
    uint16_t setpointMv = 0; // bytes 4-5
    uint16_t status = 0;     // bytes 10-11
    std::string serial{};    // bytes 12-22, up to the first zero byte
    std::string voltageText(const NumberFormat& fmt = {}) const;  // tbBmsVoltage: "13.2", "13"
    std::string currentText(const NumberFormat& fmt = {}) const;  // tbBmsCurrent: "-12.5", "1,234.5"
};

// How the battery count was read for an answer.
struct BatteryCountReading {
    int numbat;             // what the answer used, 10 at most
    bool capped;            // tbNumBat held more than 10: set it to "10"
    std::string numBatText; // tbNumBat after capping: tbSentBMSInfoBattInParallel shows it
};

class ResponderListener {
public:
    virtual ~ResponderListener() = default;
    // tbBmsPid and tbBmsSerial.
    virtual void bmsIdentityReceived(const BmsIdentity&) {}
    // tbBmsVoltage and tbBmsCurrent.
    virtual void bmsMeasurementReceived(const BmsMeasurement&) {}
    // tbNumBat (only when capped) and tbSentBMSInfoBattInParallel.
    virtual void batteryCountRead(const BatteryCountReading&) {}
    // A balancer-info query arrived while cbFwVersion had no selection:
    // select its third entry ("v1.02").
    virtual void firmwareVersionDefaulted() {}
    // A measurement answer went out: rewrite the cell and current fields that
    // are not being edited from their sliders (refreshFieldText). The
    // snapshot is the one the answer used; the page should test its own
    // being-edited flags at the time it writes.
    virtual void measurementAnswered(const EmulatorSnapshot&) {}
};

class BmsResponder final : public bus::ByteConsumer {
public:
    static constexpr int bufferSize = 3000;

    BmsResponder(bus::BusSender& sender, bus::BusState& state, bus::BalancerTables& tables,
                 const SnapshotStore& snapshots, ResponderListener* listener = nullptr);

    void feed(std::span<const uint8_t> bytes) override { serialBMSdataParser(bytes); }
    void reset() noexcept override
    {
        frameRx_ = false;
        mCmdReceiving_ = false;
        byteCounter_ = 0;
        followingFrames_ = 0;
    }
    void serialBMSdataParser(std::span<const uint8_t> bytes);

    // State, for tests and diagnostics.
    int seqNum() const { return seqNum_; }
    int numbat() const { return numbat_; }
    // The BMS has been answered a balancer-info query since the last preset
    // set-up in `now` (or in the store's current snapshot).
    bool bmsTesterBalancersInfoReceived(const EmulatorSnapshot& now) const
    {
        return infoAnswered_ && infoGeneration_ == now.presetGeneration;
    }
    bool bmsTesterBalancersInfoReceived() const { return bmsTesterBalancersInfoReceived(snapshots_.get()); }
    bool frameRx() const { return frameRx_; }

    // The complete balancer-info answer to `query` (a whole header) without
    // the preamble: the query with following-frames byte 1 and a new CRC,
    // then the records. Appends to `out`; false when the battery count could
    // not be read (only the query is appended then).
    static bool buildBalancerInfoAnswer(std::span<const uint8_t> query, const EmulatorSnapshot& snapshot,
                                        std::vector<uint8_t>& out, BatteryCountReading* count = nullptr);

private:
    void byte(uint8_t b);
    void startFrame();
    void headerByte(uint8_t b);
    void followingByte(uint8_t b);
    void headerComplete();
    void answerBalancerInfo();
    void answerMeasurements();
    void returnHeader();
    void send();
    uint8_t headerAt(int offset) const;

    bus::BusSender& sender_;
    bus::BusState& state_;
    bus::BalancerTables& tables_;
    const SnapshotStore& snapshots_;
    ResponderListener* listener_;

    // Reception state; lives for the whole run, only a start byte resets it.
    std::array<uint8_t, bufferSize> rxBuffer_{};
    int byteCounter_ = 0;
    int cmdSize_ = 18;
    int command_ = 0;
    bool frameRx_ = false;
    bool mCmdReceiving_ = false;
    int followingFrames_ = 0;
    int chainCommand_ = 0;          // header code of the chain being received

    std::array<uint8_t, bufferSize> txBuffer_{};  // the kept QUERY_CELL_MEASUREMENTS header
    int txBytesCntr_ = 0;
    uint8_t lastSlotIdHigh_ = 0;    // byte 3 of the last request slot, low nibble

    int numbat_ = 1;
    uint8_t seqNum_ = 0;
    bool infoAnswered_ = false;     // with infoGeneration_: bmsTesterBalancersInfoReceived
    uint32_t infoGeneration_ = 0;

    std::vector<uint8_t> answer_;   // reused: no allocation per answer
    double crcCarry_ = 0;           // spoilCrcShare's fraction between answers
};

} // namespace emulator
