// The protocol on a real pseudo-terminal: the tool writes through a FrameSink
// on the slave device, the test plays the device on the master side and
// answers; what the device answers is read back on the tool's side and goes
// through the character queue, as a receive handler would pass it on.
#include "textproto/hex_line.h"
#include "textproto/settings.h"
#include "textproto/text_protocol.h"
#include "tests/support/pty_pair.h"
#include "tests/textproto/host_log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using textproto::TextProtocol;
using textproto_test::HostLog;
using Bytes = std::vector<uint8_t>;

// The tool's end of the line.
class ToolPort : public bus::FrameSink {
public:
    explicit ToolPort(const std::string& path)
    {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0)
            throw std::runtime_error("cannot open " + path);
    }
    ~ToolPort() override { ::close(fd_); }

    bool isOpen() const override { return open; }
    void write(std::span<const uint8_t> bytes) override
    {
        size_t off = 0;
        while (off < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + off, bytes.size() - off);
            if (n > 0)
                off += static_cast<size_t>(n);
        }
    }
    // Passes what the device sent to the protocol until a line end is in,
    // then runs the queue as WM_USER would.
    void receiveInto(TextProtocol& proto)
    {
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (!proto.rxHoldsLineEnd() && std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            uint8_t buf[256];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0)
                proto.pushRx(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
        }
        ASSERT_TRUE(proto.rxHoldsLineEnd());
        proto.handleUserMessage(TextProtocol::msgQueueRunner);
    }

    bool open = true;

private:
    int fd_ = -1;
};

Bytes wire(const std::string& line)
{
    const std::string framed = std::string(4, '\0') + line + '\n';
    return Bytes(framed.begin(), framed.end());
}

std::string hexLine(uint8_t cmd, const Bytes& data) { return textproto::buildHexLine(cmd, data); }

class TextProtocolPty : public ::testing::Test {
protected:
    testsupport::PtyPair pty;
    ToolPort port{pty.slavePath()};
    HostLog host;
    TextProtocol proto{port, host};

    // The next line the device receives, framed as on the wire.
    Bytes deviceReads(size_t expectedSize) { return pty.read(expectedSize, 5s); }
    void deviceAnswers(const std::string& line)
    {
        const std::string text = line + "\r\n";
        pty.write(Bytes(text.begin(), text.end()));
        port.receiveInto(proto);
    }
    void expectRequest(const std::string& line) { EXPECT_EQ(deviceReads(line.size() + 5), wire(line)) << line; }
};

TEST_F(TextProtocolPty, WritesLinesByteExact)
{
    struct Case {
        const char* name;
        void (TextProtocol::*send)();
        std::string line;
    };
    const Case cases[] = {
        {"reset", &TextProtocol::cmdResetMicro_Click, ":64F"},
        {"switch on", &TextProtocol::cmdSwitchOn_Click, ":8000200014A"},
        {"switch off", &TextProtocol::cmdSwitchOff_Click, ":80002000447"},
        {"remote", &TextProtocol::cmdRemote_Click, ":80202000200000047"},
        {"enable BLE", &TextProtocol::cmdEnableBle, ":890000001BC"},
    };
    for (const auto& c : cases) {
        (proto.*c.send)();
        EXPECT_EQ(deviceReads(c.line.size() + 5), wire(c.line)) << c.name;
        EXPECT_EQ(host.take(), std::vector<std::string>{c.line[1] == '8' ? "start2" : "start1"}) << c.name;
    }

    proto.GetHexVar(0x0200);
    expectRequest(":70002004C");
    proto.SetHexVarSn16(0x0200, -2);
    expectRequest(":8000200FEFF4E");
    proto.SetHexVarUn16(0x1234, 0xBEEF);
    expectRequest(":8341200EFBE5A");

    proto.cmdBootloader_Click();
    const Bytes got = deviceReads(4 + 24 + 1);
    ASSERT_EQ(got.size(), 29u);
    const auto line = textproto::parseHexLine(std::string(got.begin() + 4, got.end() - 1));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->cmd, 0);
    ASSERT_EQ(line->data.size(), 10u);
    for (size_t i = 0; i < 10; i += 2)
        EXPECT_EQ(line->data[i] | line->data[i + 1] << 8, textproto::settings::bootloaderEntryWord);
}

TEST_F(TextProtocolPty, ClosedPortSendsNothingButStillWaitsForAnAnswer)
{
    port.open = false;
    proto.cmdSwitchOn_Click();
    EXPECT_EQ(proto.hexLastRequest(), 8);
    EXPECT_EQ(proto.vregLastWritten(), 0x0200);
    EXPECT_EQ(host.take(), std::vector<std::string>{"start2"});
    port.open = true;
    proto.cmdResetMicro_Click();
    // Only the line sent while open arrives.
    expectRequest(":64F");
}

TEST_F(TextProtocolPty, OnePassQueryStepsOnEachAnswer)
{
    proto.setQuery(std::vector<uint16_t>{0x0200, 0x0090}, 1);
    expectRequest(":154");
    deviceAnswers(":550");
    expectRequest(":70002004C");

    // An answer for another register does not step; the right one does, and
    // the device sees no request in between.
    deviceAnswers(hexLine(7, {0x01, 0x02, 0x00, 0x05}));
    deviceAnswers(hexLine(7, {0x00, 0x02, 0x00, 0x34, 0x12}));
    expectRequest(hexLine(7, {0x90, 0x00, 0x00}));
    EXPECT_EQ(proto.lastRegisterValue(), 0x1234u);
    EXPECT_EQ(proto.hexIndex(), 2u);

    deviceAnswers(hexLine(7, {0x90, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(proto.lastRegisterValue(), 0x0807060504030201u); // at most 64 bits
    EXPECT_FALSE(proto.activeQuery());
    EXPECT_EQ(proto.hexIndex(), 0u);
    EXPECT_EQ(proto.hexLastRequest(), 7);
}

TEST_F(TextProtocolPty, RepeatingQueryAsksForTheProductIdBetweenPasses)
{
    proto.setQuery(std::vector<uint16_t>{0x0200}, 0);
    expectRequest(":154");
    deviceAnswers(":550");
    expectRequest(":70002004C");
    deviceAnswers(hexLine(7, {0x00, 0x02, 0x00, 0x01}));
    expectRequest(":451");
    deviceAnswers(":102A6AC");
    EXPECT_EQ(proto.deviceId(), 0xA602);
    expectRequest(":70002004C"); // the next pass
    EXPECT_TRUE(proto.activeQuery());
}

TEST_F(TextProtocolPty, WriteSequenceStepsOnTheAnswerOrTheTimeout)
{
    proto.setVregSequence(0);
    proto.cmdSwitchOn_Click();
    expectRequest(":8000200014A");
    EXPECT_EQ(host.take(), std::vector<std::string>{"start2"});

    // Another register's answer leaves the sequence alone.
    deviceAnswers(hexLine(8, {0x02, 0x02, 0x00, 0x02, 0, 0, 0}));
    EXPECT_EQ(proto.vregSequence(), 0);
    EXPECT_TRUE(host.take().empty());

    deviceAnswers(":8000200014A");
    EXPECT_EQ(proto.vregSequence(), 1);
    EXPECT_EQ(host.take(), (std::vector<std::string>{"stop2", "stop2", "start2"}));
    deviceAnswers(":8000200014A");
    EXPECT_EQ(proto.vregSequence(), TextProtocol::writeSequenceIdle);
    EXPECT_EQ(host.take(), (std::vector<std::string>{"stop2", "stop2"}));

    // Idle: the answer only stops the timer.
    deviceAnswers(":8000200014A");
    EXPECT_EQ(proto.vregSequence(), TextProtocol::writeSequenceIdle);
    EXPECT_EQ(host.take(), std::vector<std::string>{"stop2"});

    // Without answers the timeout message walks the same steps.
    proto.setVregSequence(0);
    proto.handleUserMessage(TextProtocol::msgWriteTimeout);
    EXPECT_EQ(proto.vregSequence(), 1);
    EXPECT_EQ(host.take(), (std::vector<std::string>{"stop2", "stop2", "start2"}));
    proto.handleUserMessage(TextProtocol::msgWriteTimeout);
    EXPECT_EQ(proto.vregSequence(), TextProtocol::writeSequenceIdle);
}

} // namespace
