// In sniffer mode the receive handler writes each batch back in one write,
// pushed out at once, before any byte of it reaches the decoder.
#include "bus/receive_dispatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Journal : bus::FrameSink, bus::ByteConsumer {
    std::vector<std::string> events;
    bool isOpen() const override { return true; }
    void write(std::span<const uint8_t> b) override { events.push_back("write " + std::to_string(b.size())); }
    void writeNow(std::span<const uint8_t> b) override { events.push_back("writeNow " + std::to_string(b.size())); }
    void feed(std::span<const uint8_t> b) override { events.push_back("decode " + std::to_string(b.size())); }
};

} // namespace

TEST(SnifferPassThrough, WholeBatchLeavesBeforeItIsDecoded)
{
    bus::BusState state;
    bus::BalancerTables tables;
    bus::FrameAssembler assembler(state, tables);
    Journal j;
    bus::ReceiveDispatcher dispatcher(state, assembler, j);
    dispatcher.setSniffer(&j);
    state.bConnectionTab = false;
    state.bSniffer = true;

    const std::vector<uint8_t> batch(57, 0xAA);
    dispatcher.serialPort1_DataReceived(batch);
    dispatcher.serialPort1_DataReceived(std::span(batch).first(3));
    EXPECT_EQ(j.events, (std::vector<std::string>{"writeNow 57", "decode 57", "writeNow 3", "decode 3"}));

    dispatcher.setSniffer(nullptr); // no decoder yet: the traffic still passes
    dispatcher.serialPort1_DataReceived(batch);
    EXPECT_EQ(j.events.back(), "writeNow 57");
}
