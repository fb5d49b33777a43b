#pragma once
// The line-based text and hex device protocol that shares the loop's port.
// Devices report in text blocks of "label<TAB>value" lines closed by a
// "Checksum<TAB>..." line and take register commands as hex lines.
//
// Threading: pushRx() may be called from any thread and rxHoldsLineEnd() is
// asked from the port thread; both only touch the character queue under its
// lock. Everything else is window thread only.
#include "bus/sender.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace textproto {

// What the protocol needs from the window that hosts it. Window thread only.
class TextProtocolHost {
public:
    enum class ResponseTimer { timer1, timer2 };
    virtual ~TextProtocolHost() = default;
    // (Re)starts a 250 ms response timer; its tick has nothing to do.
    virtual void startTimer(ResponseTimer timer) = 0;
    virtual void stopTimer(ResponseTimer timer) = 0;
    // Delivers one of the window's user messages (WM_USER ... WM_USER + 9).
    virtual void sendWindowMessage(int msg) = 0;
};

class TextProtocol {
public:
    using ResponseTimer = TextProtocolHost::ResponseTimer;

    static constexpr int WM_USER = 0x400;
    static constexpr int msgQueueRunner = WM_USER;         // queueRunner
    static constexpr int msgHandleQueue = WM_USER + 1;     // handleQueue
    static constexpr int msgWriteTimeout = WM_USER + 2;    // handleWriteTimeout
    static constexpr int responseTimeoutMs = 250;
    // A line that grows past this without a line end is garbage, not a line:
    // it is dropped up to its line end and counted in droppedLines().
    static constexpr std::size_t maxLineLength = 4096;
    // Text lines waiting for their "Checksum" line; beyond this the oldest
    // goes (counted in droppedLines()).
    static constexpr std::size_t maxTextLines = 256;
    static constexpr int32_t writeSequenceIdle = 255;

    // Register ids and values of the register writes.
    static constexpr uint16_t regSwitch = 0x0200;
    static constexpr uint16_t regRemote = 0x0202;
    static constexpr uint16_t regBle = 0x0090;

    TextProtocol(bus::FrameSink& port, TextProtocolHost& host);

    // ---- character queue (any thread) ----
    void pushRx(std::string_view chars);
    void pushRx(std::span<const uint8_t> bytes);
    // True when a CR or LF waits in the queue, i.e. queueRunner has work.
    bool rxHoldsLineEnd() const;
    // Port choice and disconnect: empties the queue and restarts the query
    // position. Window thread (it touches the query state).
    void clearRx();

    // ---- user messages (window thread) ----
    // Runs the handler of WM_USER ... WM_USER + 2; false for other messages.
    bool handleUserMessage(int msg);
    // Splits the queued characters into lines and handles each complete one.
    void queueRunner();
    // One received line; true when it is a hex line with a valid checksum.
    bool readerHex(std::string_view line);

    // ---- query sequencer ----
    // A query other than the active one restarts at its first register with
    // the new mode (nonzero = one pass, zero = repeat); a given query is then
    // started with a ping. std::nullopt ends the active query without a ping.
    void setQuery(std::optional<std::vector<uint16_t>> nextQuery, uint8_t newQueryMode);
    void handleQueue();

    // ---- write sequence ----
    void vHandleWriteSequence();
    void handleWriteTimeout();
    // Step of the write sequence; 0 starts a two-step write, 255 is idle.
    void setVregSequence(int32_t step) { vregSequence_ = step; }

    void setDeviceId(uint16_t id);
    // Message sent when handleQueue finds no query active; below WM_USER
    // means none.
    void setCalHelpCallback(int32_t msg) { m_cmdCalHelpCallback = msg; }

    // ---- sending ----
    void SendHex(uint8_t cmd, std::span<const uint8_t> data = {});
    void GetHexVar(uint16_t reg);
    void SetHexVarUn8(uint16_t reg, uint8_t value);
    void SetHexVarUn16(uint16_t reg, uint16_t value);
    void SetHexVarSn16(uint16_t reg, int16_t value);
    void SetHexVarUn32(uint16_t reg, uint32_t value);

    void cmdSwitchOn_Click() { SetHexVarUn8(regSwitch, 1); }
    void cmdSwitchOff_Click() { SetHexVarUn8(regSwitch, 4); }
    void cmdRemote_Click() { SetHexVarUn32(regRemote, 2); }
    void cmdEnableBle() { SetHexVarUn8(regBle, 1); }
    void cmdBootloader_Click();
    void cmdResetMicro_Click() { SendHex(6); }

    // ---- state (window thread) ----
    uint16_t deviceId() const { return deviceId_; }
    uint8_t hexLastRequest() const { return hexLastRequest_; }
    uint16_t vregLastRequested() const { return vregLastRequested_; }
    uint16_t vregLastWritten() const { return vregLastWritten_; }
    int32_t vregSequence() const { return vregSequence_; }
    const std::optional<std::vector<uint16_t>>& activeQuery() const { return activeQuery_; }
    std::size_t hexIndex() const { return hexIndex_; }
    uint8_t queryMode() const { return queryMode_; }
    int32_t customStateInfo() const { return customStateInfo_; }
    // Value of the last register answer that carried one (flags 0).
    std::optional<uint64_t> lastRegisterValue() const { return lastRegisterValue_; }
    const std::deque<std::string>& textQ() const { return textQ_; }
    int32_t textFrameCountOk() const { return textFrameCountOk_; }
    int32_t textFrameCountError() const { return textFrameCountError_; }
    int32_t textFrameCountIssue() const { return textFrameCountIssue_; }
    // Overlong partial lines and text lines pushed out of a full textQ (any thread).
    uint32_t droppedLines() const { return droppedLines_.load(); }

private:
    void handleLine(const std::string& line);
    // One line of an accepted text block; false when its value is unusable.
    bool readerText(std::string_view line);
    void readRegisterAnswer(uint8_t cmd, std::span<const uint8_t> data);
    void writeRegister(uint16_t reg, uint32_t value, std::size_t width);

    bus::FrameSink& port_;
    TextProtocolHost& host_;

    mutable std::mutex rxMutex_;
    std::deque<char> rxQ_;
    std::size_t rxLineEnds_ = 0;   // CR and LF in rxQ_
    std::size_t rxTail_ = 0;       // characters after the last line end
    bool rxDiscarding_ = false;    // inside an overlong line, until its end
    std::atomic<uint32_t> droppedLines_{0};

    std::deque<std::string> textQ_;
    uint8_t hexLastRequest_ = 0;
    uint16_t vregLastRequested_ = 0;
    uint16_t vregLastWritten_ = 0;
    int32_t vregSequence_ = writeSequenceIdle;
    std::optional<std::vector<uint16_t>> activeQuery_;
    std::size_t hexIndex_ = 0;
    uint8_t queryMode_ = 0;
    uint16_t deviceId_ = 0xFFFF;
    int32_t customStateInfo_ = 0;
    std::optional<uint64_t> lastRegisterValue_;
    int32_t textFrameCountOk_ = 0;
    int32_t textFrameCountError_ = 0;
    int32_t textFrameCountIssue_ = 0;
    int32_t m_cmdCalHelpCallback = -1;
    bool inCalHelpCallback_ = false;
};

} // namespace textproto
