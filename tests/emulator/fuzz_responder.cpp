// Arbitrary bytes from the BMS side. The first bytes choose the bank (preset,
// battery count, edit flags); the rest is fed in chunks whose sizes come from
// the input too. Every write must be a preamble followed by a frame.
#include "bus/bus_state.h"
#include "bus/records.h"
#include "bus/sender.h"
#include "bus/trace.h"
#include "emulator/bank.h"
#include "emulator/responder.h"

#include <cstdlib>
#include <span>
#include <string>

namespace {

class CheckingSink : public bus::FrameSink {
public:
    bool isOpen() const override { return true; }
    void write(std::span<const uint8_t> bytes) override
    {
        if (bytes.size() < 10 + 6 || bytes[10] != 0xAA)
            std::abort();
        for (size_t i = 0; i < 10; ++i)
            if (bytes[i] != 0)
                std::abort();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        bus::Trace::setSink([](std::string_view, bus::TraceColour) {});
        return true;
    }();
    (void)quiet;

    CheckingSink sink;
    bus::BusState state;
    bus::BalancerTables tables;
    emulator::SnapshotStore store;
    emulator::EmulatedBank bank(store);
    bus::BusSender sender(sink, state);
    emulator::BmsResponder responder(sender, state, tables, store);

    size_t pos = 0;
    if (size >= 3) {
        bank.setUpBatteryPreset(data[0] % 15);
        static const char* counts[] = {"1", "2", "10", "12", "0", "-1", "abc", "3.5"};
        bank.setNumBatText(counts[data[1] % 8]);
        bank.setEditAllCells(data[2] & 1);
        bank.sliderMoved({emulator::Quantity::Voltage, data[2] % 16}, 1800 + data[2] * 8);
        pos = 3;
    }
    while (pos < size) {
        const size_t chunk = 1 + data[pos] % 64;
        ++pos;
        const size_t n = std::min(chunk, size - pos);
        responder.feed(std::span<const uint8_t>(data + pos, n));
        pos += n;
    }
    return 0;
}
