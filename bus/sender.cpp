#include "bus/sender.h"

#include "bus/commands.h"
#include "bus/trace.h"

#include <vector>

namespace bus {

void BusSender::sendHexBmsCmd(std::span<const uint8_t> frame, std::string_view trace)
{
    // The trace says what was asked for, also when no port is open.
    if (!trace.empty())
        Trace::line(trace, TraceColour::DarkGrey);
    if (!sink_.isOpen())
        return;
    std::vector<uint8_t> out;
    out.reserve(wakeupPreambleSize + frame.size());
    out.insert(out.end(), wakeupBuffer.begin(), wakeupBuffer.begin() + wakeupPreambleSize);
    out.insert(out.end(), frame.begin(), frame.end());
    // Drop any partly received frame before the bytes leave: an answer that
    // comes back at once must find the assembly hunting for its start byte.
    state_.frameReceiving = false;
    sink_.write(out);
}

void BusSender::sendHexBms(std::span<const uint8_t> frame)
{
    if (sink_.isOpen())
        sink_.write(frame);
}

void BusSender::sendHexUpdaterCmd(std::span<const uint8_t> frame)
{
    if (sink_.isOpen())
        sink_.write(frame);
}

} // namespace bus
