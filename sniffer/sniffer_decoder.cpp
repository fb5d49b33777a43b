/*
 * Turns a raw byte stream into filed records, header events and a hex trace by means of a small
 * state machine. serialSnifferDataParser picks the handler from frameRx_, mCmdReceiving_ and
 * followingFrames_, then advance moves byteCounter_, the index at which the next byte lands in
 * rxBuffer_. A handler must therefore leave the counter one below the index it wants next, hence
 * the -1 at a frame boundary. The header sets followingFrames_ first; after that the count byte of
 * each completed record decides whether the chain goes on.
 */
#include "sniffer/sniffer_decoder.h"

#include "bus/bytes.h"
#include "bus/commands.h"
#include "bus/crc8.h"
#include "bus/records.h"
#include "tester/text_format.h"

#include <algorithm>
#include <cstring>

namespace sniffer {
namespace {

std::string_view commandName(int code)
{
    switch (code) {
    case bus::QUERY_BALANCER_INFO: return "QUERY_BALANCER_INFO";
    case bus::QUERY_CELL_MEASUREMENTS: return "QUERY_CELL_MEASUREMENTS";
    case bus::REQUEST_METRICS: return "REQUEST_METRICS DATA";
    default: return "OTHER COMMAND";
    }
}

bool crcMatches(const uint8_t* frame, int size)
{
    // The CRC covers everything before the last byte: for an 18-byte header, bytes 0 to 16 are
    // summed and compared with byte 17. size must be at least 1.
    return bus::crc8(frame, static_cast<size_t>(size - 1)) == frame[size - 1];
}

} // namespace

void SnifferDecoder::feed(std::span<const uint8_t> bytes)
{
    for (uint8_t b : bytes)
        serialSnifferDataParser(b);
    // Writes out a line the batch ended in the middle of. A direct call of serialSnifferDataParser
    // has no such flush, so its text waits for a newline or a colour change.
    flushTrace();
}

void SnifferDecoder::reset() noexcept
{
    // rxBuffer_, command_ and the shared tables stay as they are. Trace text still gathered is
    // dropped here, so it must be flushed beforehand, as abandon does.
    frameRx_ = false;
    mCmdReceiving_ = false;
    followingFrames_ = 0;
    byteCounter_ = 0;
    cmdSize_ = 18;
    traceLen_ = 0;
}

void SnifferDecoder::serialSnifferDataParser(uint8_t data)
{
    if (!frameRx_) {
        if (data == bus::startByte)
            startHeader();
    } else if (mCmdReceiving_) {
        headerByte(data);
    } else if (followingFrames_ > 0) {
        followingByte(data);
    } else {
        frameRx_ = false;
        endChain();
    }
    advance();
}

// Every byte moves the counter on, hunting bytes too: a long run of noise
// ends in the same reset (and trace line) as an overlong frame.
void SnifferDecoder::advance()
{
    if (++byteCounter_ >= bufferSize)
        abandon();
}

void SnifferDecoder::abandon()
{
    flushTrace();
    reset();
    trace(" OEPS \n", bus::TraceColour::Default);
}

void SnifferDecoder::startHeader()
{
    rxBuffer_[0] = bus::startByte;
    byteCounter_ = 0;
    followingFrames_ = 0;
    frameRx_ = true;
    mCmdReceiving_ = true;
    cmdSize_ = 18;
}

void SnifferDecoder::headerByte(uint8_t b)
{
    rxBuffer_[static_cast<size_t>(byteCounter_)] = b;
    if (byteCounter_ == 1) {
        command_ = b;
        // The count restarts with each balancer query, so the info records that follow count up
        // from 0 again.
        if (b == bus::QUERY_BALANCER_INFO)
            state_.numCells = 0;
        trace(commandName(b), bus::TraceColour::DarkGrey);
        trace("\n", bus::TraceColour::DarkGrey);
        trace("DATA> ", bus::TraceColour::Green);
        traceHex(bus::startByte);
    }
    traceHex(b);

    switch (command_) {
    case bus::START_UPDATE:
    case bus::END_UPDATE:
    case bus::BALANCER_REPLY:
        cmdSize_ = 16;
        // These commands have a fixed length: index 15 is the last byte. They end without a CRC
        // check, an event or a chain.
        if (byteCounter_ >= 15) {
            frameRx_ = false;
            mCmdReceiving_ = false;
            followingFrames_ = 0;
        }
        break;
    case bus::WRITE_FLASH_BLOCK:
        // The extended length is big-endian, and the block behind it is far
        // longer than the buffer: such a header always ends in the reset.
        if (byteCounter_ == 12)
            cmdSize_ = rxBuffer_[4] * 256 + rxBuffer_[5] + 6;
        if (byteCounter_ >= cmdSize_ - 1) {
            frameRx_ = false;
            mCmdReceiving_ = false;
            followingFrames_ = 0;
        }
        break;
    default:
        // The length byte at index 3 leaves out 6 bytes of the frame: 12 gives 18, so index 17
        // completes the header. Until it arrives, the 18 set by startHeader keeps the test below
        // false. A length of 250 gives 256, which the buffer cannot hold, so advance abandons the
        // frame.
        if (byteCounter_ == 3)
            cmdSize_ = b + 6;
        if (byteCounter_ >= cmdSize_ - 1)
            completeHeader();
        break;
    }
}

void SnifferDecoder::completeHeader()
{
    const uint8_t* f = rxBuffer_.data();
    // The count of following frames sits just before the CRC, at index 16 of an 18-byte header.
    // With a count of 0 the decoder goes straight back to hunting and chainFinished is not called.
    followingFrames_ = f[cmdSize_ - 2];
    if (followingFrames_ != 0)
        byteCounter_ = -1; // the first following frame starts at index 0
    else
        frameRx_ = false;
    mCmdReceiving_ = false;
    traceCrcAndBreak(crcMatches(f, cmdSize_));

    if (command_ == bus::QUERY_BALANCER_INFO) {
        BalancerInfoHeader h;
        h.pid = tester::ConvertHex1(bus::getU16(f + 4), 4);
        const auto* serial = reinterpret_cast<const char*>(f + 8);
        // The serial ends at the first zero byte or after 11 characters, so text without a
        // terminator stays bounded.
        h.serial = bus::serialText({serial, strnlen(serial, 11)});
        events_.balancerInfoHeader(h);
    } else if (command_ == bus::QUERY_CELL_MEASUREMENTS) {
        CellMeasurementsHeader h;
        h.status = tester::ConvertHex1(bus::getU16(f + 10), 4);
        h.setpointMv = bus::getU16(f + 4);
        // Voltage and current arrive in tenths: 132 becomes 13.2 V. The current is read as signed,
        // so -25 becomes -2.5 A.
        h.systemVbat = bus::getU16(f + 8) / 10.0;
        h.bmsCurrent = bus::getI16(f + 6) / 10.0;
        events_.cellMeasurementsHeader(h);
    }
}

void SnifferDecoder::fileBalancerInfo(const uint8_t* rec)
{
    {
        std::lock_guard lock(tables_.mutex);
        tables_.storeBalancerInfo(rec); // ids of 256 and more are not stored
    }
    // Every info record counts, as on the tester's receive path, up to the
    // tables' limit.
    if (state_.numCells.load(std::memory_order_relaxed) < bus::maxBalancers)
        ++state_.numCells;
}

void SnifferDecoder::fileCellMeasurement(const uint8_t* rec)
{
    const int id = bus::recordId(rec);
    // Checked before the lock and the table access, since id indexes balInfo below.
    if (id >= bus::tableSize)
        return;
    {
        std::lock_guard lock(tables_.mutex);
        tables_.storeCellMeasurement(rec);
        tables_.balInfo[static_cast<size_t>(id)].id = static_cast<uint16_t>(id);
    }
    // Raises the count to the highest id seen and never lowers it: with a count of 3, id 5 makes
    // it 5, while id 2 changes nothing.
    if (id > state_.numCells.load(std::memory_order_relaxed))
        state_.numCells = id;
}

void SnifferDecoder::followingByte(uint8_t b)
{
    if (byteCounter_ == 0)
        trace("DATA> ", bus::TraceColour::Green);
    rxBuffer_[static_cast<size_t>(byteCounter_)] = b;
    traceHex(b);

    // Types that cannot be delimited never complete: they end at the buffer limit.
    const uint8_t* rec = rxBuffer_.data();
    // The type in byte 0 fixes the record's length, so it is looked up anew at each byte, once
    // index 0 has been written.
    const int size = static_cast<int>(bus::recordSizeOfType(rec[0]));
    if (size != 0 && byteCounter_ == size - 1) {
        if (rec[0] == bus::RECORD_BALANCER_INFO)
            fileBalancerInfo(rec);
        else if (rec[0] == bus::RECORD_CELL_MEASUREMENT)
            fileCellMeasurement(rec); // calibration records are not kept
        traceCrcAndBreak(crcMatches(rec, size));
        // The record's own count replaces the previous one instead of decrementing it, so a chain
        // ends when a record says 0, whatever the header announced.
        followingFrames_ = rec[size - 2];
        byteCounter_ = -1;
    }
    if (followingFrames_ == 0) {
        frameRx_ = false;
        endChain();
    }
}

void SnifferDecoder::endChain() { events_.chainFinished(); }

// ---- trace ----

void SnifferDecoder::trace(std::string_view text, bus::TraceColour colour)
{
    if (!traceOn_)
        return;
    // One write carries one colour, so gathered text must leave before traceColour_ changes. The
    // same flush makes room when the new text would not fit.
    if (traceLen_ > 0 && (colour != traceColour_ || traceLen_ + text.size() > traceBuf_.size()))
        flushTrace();
    traceColour_ = colour;
    const size_t n = std::min(text.size(), traceBuf_.size());
    std::memcpy(traceBuf_.data() + traceLen_, text.data(), n);
    traceLen_ += n;
    if (!text.empty() && text.back() == '\n')
        flushTrace();
}

void SnifferDecoder::traceHex(uint8_t b)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    const char hex[2] = {digits[b >> 4], digits[b & 0xF]};
    trace(std::string_view(hex, 2), bus::TraceColour::Default);
}

void SnifferDecoder::traceCrcAndBreak(bool good)
{
    if (!good)
        trace(" CRC", bus::TraceColour::Red);
    trace("\n", bus::TraceColour::Default);
}

void SnifferDecoder::flushTrace()
{
    if (traceLen_ == 0)
        return;
    bus::Trace::write(std::string_view(traceBuf_.data(), traceLen_), traceColour_);
    traceLen_ = 0;
}

} // namespace sniffer
