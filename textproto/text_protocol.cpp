/*
 * Talks to a device over a line-based port that mixes hex lines with blocks of text lines.
 * Received characters are queued under a mutex, and queueRunner later takes them out line by line
 * and hands each to the hex reader first, then to the text block. Hex answers drive two sequences:
 * reading a list of registers, one request per answer, and a write sequence guarded by a timer.
 * Only the receive queue and its counters are locked; the rest of the state is used without the
 * lock, so those methods belong on one thread.
 */
#include "textproto/text_protocol.h"

#include "bus/bytes.h"
#include "common/numbers.h"
#include "textproto/hex_line.h"
#include "textproto/product_id.h"
#include "textproto/settings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>

namespace textproto {

namespace {

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

constexpr std::string_view checksumPrefix = "Checksum\t";

// A whole 64-bit decimal integer, optionally signed and padded with white space.
bool isInt64(std::string_view s)
{
    // isspace is undefined for negative values, so the character is cast to unsigned first.
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    // The plus sign is removed by hand. Without the check after it, "+-5" would pass as -5.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (s.empty() || s.front() == '-')
            return false;
    }
    return common::parseInteger<int64_t>(s).has_value();
}

std::string upper(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

TextProtocol::TextProtocol(bus::FrameSink& port, TextProtocolHost& host) : port_(port), host_(host) {}

// ---- character queue ----

void TextProtocol::pushRx(std::string_view chars)
{
    std::lock_guard lock(rxMutex_);
    for (char c : chars) {
        // The rest of an overlong line is swallowed up to and including its line end, so no
        // fragment of it is ever read as a line.
        if (rxDiscarding_) {
            if (isLineEnd(c))
                rxDiscarding_ = false;
            continue;
        }
        rxQ_.push_back(c);
        if (isLineEnd(c)) {
            ++rxLineEnds_;
            // rxTail_ counts the characters queued since the last line end. A line of exactly
            // maxLineLength is kept; one more character drops it.
            rxTail_ = 0;
        } else if (++rxTail_ > maxLineLength) {
            // Erases only the unfinished line at the back. Complete lines ahead of it stay queued,
            // and rxLineEnds_ stays right because the tail holds no line end.
            rxQ_.erase(rxQ_.end() - static_cast<std::ptrdiff_t>(rxTail_), rxQ_.end());
            rxTail_ = 0;
            rxDiscarding_ = true;
            ++droppedLines_;
        }
    }
}

void TextProtocol::pushRx(std::span<const uint8_t> bytes)
{
    pushRx(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool TextProtocol::rxHoldsLineEnd() const
{
    std::lock_guard lock(rxMutex_);
    return rxLineEnds_ > 0;
}

void TextProtocol::clearRx()
{
    {
        std::lock_guard lock(rxMutex_);
        rxQ_.clear();
        rxLineEnds_ = 0;
        rxTail_ = 0;
        rxDiscarding_ = false;
    }
    // This index belongs to the query sequence, not to the locked queue. Resetting it makes the
    // next step start again at the first register.
    hexIndex_ = 0;
}

// ---- receiving ----

bool TextProtocol::handleUserMessage(int msg)
{
    switch (msg) {
    case msgQueueRunner:
        queueRunner();
        return true;
    case msgHandleQueue:
        handleQueue();
        return true;
    case msgWriteTimeout:
        handleWriteTimeout();
        return true;
    default:
        return false;
    }
}

void TextProtocol::queueRunner()
{
    std::string line;
    for (;;) {
        bool complete = false;
        {
            // One line at a time, so the port thread is never held up by the
            // handling of a line.
            std::lock_guard lock(rxMutex_);
            // Without a line end in the queue nothing is taken out, so a half-received line waits
            // for its remainder.
            if (rxLineEnds_ == 0)
                return;
            while (!rxQ_.empty()) {
                const char c = rxQ_.front();
                rxQ_.pop_front();
                if (c == '\0') {
                    // A zero byte means the device restarted: nothing queued belongs to a line.
                    rxQ_.clear();
                    // The counters must match the queue: a count left above zero with an empty
                    // queue would keep this loop running forever.
                    rxLineEnds_ = 0;
                    rxTail_ = 0;
                    line.clear();
                    return;
                }
                if (isLineEnd(c)) {
                    --rxLineEnds_;
                    complete = true;
                    break;
                }
                line += c;
            }
        }
        // CR LF counts as two line ends, and the empty line between them is skipped here.
        if (complete && !line.empty()) {
            try {
                handleLine(line);
            } catch (...) {
                // A line that cannot be handled is dropped; the next one may be fine.
            }
        }
        line.clear();
    }
}

// Hex is tried first, so a valid hex line arriving in the middle of a text block does not become
// part of it. Text lines are only collected until a checksum line decides whether the block is
// read or dropped.
void TextProtocol::handleLine(const std::string& line)
{
    if (readerHex(line))
        return;
    if (line.starts_with(checksumPrefix)) {
        const std::string_view result = std::string_view(line).substr(checksumPrefix.size());
        if (result.size() < 2)
            return; // too short to tell: the block stays open
        // Only the second character after the tab is tested: '1' accepts the block and anything
        // else rejects it.
        if (result[1] == '1') {
            ++textFrameCountOk_;
            std::deque<std::string> block;
            // The queue is emptied before the lines are read, so the next block starts clean
            // whatever happens to this one.
            block.swap(textQ_);
            for (const auto& text : block) {
                bool ok = false;
                try {
                    ok = readerText(text);
                } catch (...) {
                }
                if (!ok)
                    ++textFrameCountIssue_;
            }
        } else {
            ++textFrameCountError_;
            textQ_.clear();
        }
        return;
    }
    // The oldest line makes room for the new one, which bounds the queue when no checksum line
    // arrives.
    if (textQ_.size() >= maxTextLines) {
        textQ_.pop_front();
        ++droppedLines_;
    }
    textQ_.push_back(line);
}

// Returns false only when one of the measurement labels carries something other than an integer.
// Unknown labels and malformed lines count as fine.
bool TextProtocol::readerText(std::string_view line)
{
    // label, one TAB, value: a label of at least one character before the
    // first TAB and a value of at least one character after it.
    const size_t tab = line.find('\t');
    if (tab == 0 || tab == std::string_view::npos || tab + 1 >= line.size())
        return true; // not a label-value line: nothing to take from it
    const std::string label = upper(line.substr(0, tab));
    const std::string_view value = line.substr(tab + 1);

    if (label == "PID") {
        // A PID that cannot be evaluated stores the unknown id, while an unlisted ZKT name leaves
        // the current id alone.
        setDeviceId(ProductID::getPID(value));
    } else if (label == "ZKT") {
        const uint16_t id = ProductID::fromModelName(value);
        if (id != settings::unknownProductId)
            setDeviceId(id);
    } else if (label == "V1" || label == "V2" || label == "IL" || label == "IH" || label == "T") {
        return isInt64(value);
    }
    return true;
}

// True means the line was valid hex, even if its command is ignored. The caller then keeps it out
// of the text block.
bool TextProtocol::readerHex(std::string_view line)
{
    const auto hex = parseHexLine(line);
    if (!hex)
        return false;
    const std::span<const uint8_t> data = hex->data;
    switch (hex->cmd) {
    case 1: // product id, the answer to command 4
        // The answer moves the query on only if command 4 was the last request, so an unexpected
        // id line cannot start an extra step.
        if (hexLastRequest_ == 4 && data.size() >= 2) {
            setDeviceId(bus::getU16(data.data()));
            handleQueue();
        }
        break;
    case 5: // pong
        if (hexLastRequest_ == 1)
            handleQueue();
        break;
    case 7:
    case 8:
    case 0xA:
        readRegisterAnswer(hex->cmd, data);
        break;
    default:
        break;
    }
    return true;
}

// The data is a register id, low byte first, a flags byte and then the value. A non-zero flags
// byte leaves the last value unchanged but still moves the sequence on, so one refused register
// does not stall a query.
void TextProtocol::readRegisterAnswer(uint8_t cmd, std::span<const uint8_t> data)
{
    if (data.size() < 3)
        return;
    const uint16_t reg = bus::getU16(data.data());
    const uint8_t flags = data[2];
    if (flags == 0 && data.size() > 3) {
        // At most 8 bytes fit the 64-bit value. Bytes 34 12 give 0x1234.
        const auto valueBytes = data.subspan(3, std::min<size_t>(data.size() - 3, 8));
        uint64_t value = 0;
        for (size_t i = 0; i < valueBytes.size(); ++i)
            value |= static_cast<uint64_t>(valueBytes[i]) << (8 * i);
        lastRegisterValue_ = value;
    }
    // The register must match the last request, otherwise a late answer would advance the query.
    // Command 0xA only updates the value.
    if (cmd == 7 && reg == vregLastRequested_) {
        handleQueue();
    } else if (cmd == 8 && reg == vregLastWritten_) {
        host_.stopTimer(ResponseTimer::timer2);
        if (vregSequence_ != writeSequenceIdle)
            vHandleWriteSequence();
    }
}

// ---- query sequencer ----

void TextProtocol::setQuery(std::optional<std::vector<uint16_t>> nextQuery, uint8_t newQueryMode)
{
    const bool given = nextQuery.has_value();
    // Setting the same query again keeps its position and its old mode.
    if (nextQuery != activeQuery_) {
        hexIndex_ = 0;
        queryMode_ = newQueryMode;
        activeQuery_ = std::move(nextQuery);
    }
    // Command 1 is a ping. Its pong reaches handleQueue, which requests the first register.
    // Passing no query stops the reading and sends nothing.
    if (given)
        SendHex(1);
}

// Takes one step per answer. With two registers, the pong requests the first, its answer requests
// the second, and the answer to that finds the list used up. Mode 0 then sends command 4 and
// starts over on its answer; any other mode drops the query and notifies the host's window.
void TextProtocol::handleQueue()
{
    if (activeQuery_) {
        if (hexIndex_ < activeQuery_->size()) {
            GetHexVar((*activeQuery_)[hexIndex_++]);
        } else {
            hexIndex_ = 0;
            if (queryMode_ != 0)
                activeQuery_.reset();
            else
                SendHex(4); // the answer starts the next pass
        }
    }
    // The callback may lead back here; one delivery at a time keeps that from
    // recursing without end.
    if (!activeQuery_ && m_cmdCalHelpCallback >= WM_USER && !inCalHelpCallback_) {
        inCalHelpCallback_ = true;
        try {
            host_.sendWindowMessage(m_cmdCalHelpCallback);
        } catch (...) {
            // Left set, the flag would block every later delivery.
            inCalHelpCallback_ = false;
            throw;
        }
        inCalHelpCallback_ = false;
    }
}

// ---- write sequence ----

void TextProtocol::vHandleWriteSequence()
{
    host_.stopTimer(ResponseTimer::timer2);
    // Step 0 moves to step 1 and waits on the timer again; any other step ends the sequence. Write
    // answers and timeouts both lead here, so a missing answer cannot hold it up.
    if (vregSequence_ == 0) {
        vregSequence_ = 1;
        host_.startTimer(ResponseTimer::timer2);
    } else {
        vregSequence_ = writeSequenceIdle;
    }
}

void TextProtocol::handleWriteTimeout()
{
    host_.stopTimer(ResponseTimer::timer2);
    vHandleWriteSequence();
}

void TextProtocol::setDeviceId(uint16_t id)
{
    if (id != deviceId_)
        deviceId_ = id;
}

// ---- sending ----

void TextProtocol::SendHex(uint8_t cmd, std::span<const uint8_t> data)
{
    // Noted before sending, because readerHex compares answers with it.
    hexLastRequest_ = cmd & 0x0F; // what goes on the wire is one digit
    const std::string line = buildHexLine(cmd, data);
    // The timer starts even when the port is closed, so the timeout still comes. Command 8 has its
    // own timer, which its answer stops.
    host_.startTimer(cmd == 8 ? ResponseTimer::timer2 : ResponseTimer::timer1);
    if (!port_.isOpen())
        return;
    constexpr size_t leadingZeros = 4;
    std::vector<uint8_t> bytes(bus::wakeupBuffer.begin(), bus::wakeupBuffer.begin() + leadingZeros);
    bytes.insert(bytes.end(), line.begin(), line.end());
    bytes.push_back('\n');
    port_.write(bytes);
}

void TextProtocol::GetHexVar(uint16_t reg)
{
    // Must be set before the request goes out, since the answer is matched against it.
    vregLastRequested_ = reg;
    // The third byte stays 0 as the flags. Register 0x0102 gives data 02 01 00 and the line
    // ":70201004B".
    std::array<uint8_t, 3> data{};
    bus::putU16(data.data(), reg);
    SendHex(7, data);
}

// Command 8: register id (low byte first), flags 0, then `width` value bytes, low byte first.
void TextProtocol::writeRegister(uint16_t reg, uint32_t value, std::size_t width)
{
    vregLastWritten_ = reg;
    // Room for 2 id bytes, 1 flags byte and at most 4 value bytes, so width must not exceed 4.
    std::array<uint8_t, 7> data{};
    bus::putU16(data.data(), reg);
    for (std::size_t i = 0; i < width; ++i)
        data[3 + i] = static_cast<uint8_t>(value >> (8 * i));
    // Writing 0x1234 to register 0x0102 with width 2 sends data 02 01 00 34 12.
    SendHex(8, std::span<const uint8_t>(data.data(), 3 + width));
}

void TextProtocol::SetHexVarUn8(uint16_t reg, uint8_t value) { writeRegister(reg, value, 1); }
void TextProtocol::SetHexVarUn16(uint16_t reg, uint16_t value) { writeRegister(reg, value, 2); }
// Negative values go out in two's complement: -2 becomes 0xFFFE, sent as FE FF.
void TextProtocol::SetHexVarSn16(uint16_t reg, int16_t value) { writeRegister(reg, static_cast<uint16_t>(value), 2); }
void TextProtocol::SetHexVarUn32(uint16_t reg, uint32_t value) { writeRegister(reg, value, 4); }

void TextProtocol::cmdBootloader_Click()
{
    std::array<uint8_t, settings::bootloaderEntryRepeats * 2> pattern{};
    for (int i = 0; i < settings::bootloaderEntryRepeats; ++i)
        bus::putU16(pattern.data() + 2 * i, settings::bootloaderEntryWord);
    // The word 0xB007 is laid out as 07 B0 five times. The bytes sum to 915, or 0x93 in the low
    // byte, so the line ends in checksum C2.
    SendHex(0, pattern);
}

} // namespace textproto
