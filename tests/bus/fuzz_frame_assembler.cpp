// Any byte stream: the assembly must neither crash nor store out of bounds.
#include "bus/frame_assembler.h"
#include "bus/trace.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        bus::Trace::setSink([](std::string_view, bus::TraceColour) {});
        return true;
    }();
    (void)quiet;
    bus::BusState state;
    bus::BalancerTables tables;
    bus::FrameAssembler assembler(state, tables);
    for (size_t i = 0; i < size; ++i) {
        // Every 97th byte, act as a send would and drop the frame in progress.
        if (size > 0 && data[i] == 0x61 && i % 97 == 0)
            state.frameReceiving = false;
        assembler.feed(data[i]);
    }
    return state.numCells > 255 ? 1 : 0;
}
