// Any byte stream: the decoder must neither crash nor file out of bounds,
// and its counters stay inside their limits.
#include "sniffer/sniffer_decoder.h"
#include "sniffer/sniffer_mailbox.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    bus::BusState state;
    bus::BalancerTables tables;
    sniffer::SnifferMailbox mailbox;
    sniffer::SnifferDecoder decoder(state, tables, mailbox);
    decoder.setTraceEnabled(false);
    // Split where the first byte says, as reads from the port split it.
    const size_t cut = size > 0 ? data[0] % (size + 1) : 0;
    decoder.feed(std::span(data, cut));
    mailbox.take();
    decoder.feed(std::span(data + cut, size - cut));
    const bool sane = state.numCells >= 0 && state.numCells <= 255 && decoder.byteCounter() >= 0 &&
                      decoder.byteCounter() < sniffer::SnifferDecoder::bufferSize;
    return sane ? 0 : 1;
}
