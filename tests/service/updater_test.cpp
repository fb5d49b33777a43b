/*
 * Drives the firmware updater through whole update sequences without real timers or a real port.
 * The tests call the sequence tick and the block tick themselves, set the acknowledge and
 * flash-busy flags as a receive path would, and then compare the recorded writes, the updater
 * state and the log lines. Commands wait for ackReceived, and blocks wait for flashBsy to clear,
 * so the order of ticks and answers decides each result. Other tests cover resending, timeouts,
 * dropped files and the manual buttons. The last one closes the loop with a simulated bootloader
 * and the real frame assembly, so no flag is set by hand there.
 */
#include "service/updater.h"

#include "bus/commands.h"
#include "hex_files.h"
#include "service/bootloader_peer.h"
#include "updater_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using testsupport::firmwareBytes;
using testsupport::UpdaterRig;
// Bytes sent ahead of a frame that has to wake the receiver. Size checks add this to the frame
// length where a preamble is expected.
constexpr size_t pre = bus::wakeupPreambleSize;

TEST(Updater, StateTableTickByTick)
{
    // The balancer flag and id are set beforehand so that the first tick can be seen clearing
    // them. The image is 2053 bytes, one whole block plus 5 bytes, which forces a padded second
    // block.
    UpdaterRig rig;
    rig.state.balancersInfo = true;
    rig.tables->balInfo[3].id = 3;
    rig.updater.start(service::FirmwareImage(firmwareBytes(2048 + 5)));
    ASSERT_TRUE(rig.host.updaterTimer);

    enum class Do { Tick, FwTick, Ack, BlockAnswer };
    struct Step {
        Do action;
        int times;     // repetitions (Ack: the code)
        int state;     // updaterState after
        std::vector<uint8_t> sent; // codes written by this step
    };
    // Each row depends on the state left by the rows before it, so inserting or removing one also
    // shifts the step numbers tested in the loop below.
    const Step steps[] = {
        {Do::Tick, 1, 1, {bus::ENTER_BOOTLOADER}},
        {Do::Tick, 1, 1, {}},
        {Do::Ack, bus::ENTER_BOOTLOADER, 1, {}},
        {Do::Tick, 1, 2, {}},                         // "Start Update...", pause starts
        {Do::Tick, 10, 2, {}},                        // 10 ticks of settling
        {Do::Tick, 1, 3, {bus::START_UPDATE}},        // the 11th sends
        {Do::Tick, 1, 3, {}},
        {Do::Ack, bus::START_UPDATE, 3, {}},
        {Do::Tick, 1, 4, {}},
        {Do::Tick, 10, 4, {}},
        {Do::Tick, 1, 5, {}},                         // blocks start
        {Do::FwTick, 1, 5, {bus::WRITE_FLASH_BLOCK}}, // block 0
        {Do::FwTick, 3, 5, {}},                       // one block in flight
        {Do::Tick, 1, 5, {}},
        {Do::BlockAnswer, 1, 5, {}},
        {Do::FwTick, 1, 5, {bus::WRITE_FLASH_BLOCK}}, // block 1, padded
        {Do::BlockAnswer, 1, 5, {}},
        {Do::FwTick, 1, 5, {}},                       // 100 %
        {Do::Tick, 1, 6, {}},                         // "Update Ready"
        {Do::Tick, 1, 7, {bus::END_UPDATE}},
        {Do::Tick, 2, 7, {}},
        {Do::Ack, bus::END_UPDATE, 7, {}},
        {Do::Tick, 1, 7, {}},                         // "Firmware updated to ..."
    };
    size_t seen = 0;
    int n = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE("step " + std::to_string(n++));
        // An Ack row runs once, because its times field holds a command code and not a count.
        for (int i = 0; i < (s.action == Do::Ack ? 1 : s.times); ++i) {
            switch (s.action) {
            case Do::Tick: rig.updater.updaterTick(); break;
            case Do::FwTick: rig.updater.timerFw_Tick(); break;
            case Do::Ack: rig.state.ackReceived = s.times; break;
            case Do::BlockAnswer: rig.state.flashBsy = false; break;
            }
        }
        EXPECT_EQ(rig.updater.updaterState(), s.state);
        const auto codes = rig.codes();
        // codes() lists every write since the start, so the first `seen` entries belong to earlier
        // steps. Comparing the remainder also catches a write that a step should not have made.
        EXPECT_EQ(std::vector<uint8_t>(codes.begin() + static_cast<std::ptrdiff_t>(seen), codes.end()), s.sent);
        seen = codes.size();
        // n was already incremented for the trace, so n == 1 means the first row has just run. In
        // the same way 6 is the row that sends START_UPDATE and 20 the row that sends END_UPDATE.
        if (n == 1) {
            EXPECT_TRUE(rig.state.bInBootloaderMode);
            EXPECT_FALSE(rig.state.balancersInfo);
            EXPECT_EQ(rig.tables->balInfo[3].id, 0);
        }
        if (n == 6) {
            EXPECT_TRUE(rig.state.bUpdaterMode);
        }
        if (n == 20) {
            EXPECT_FALSE(rig.state.bUpdaterMode);
        }
    }
    // The state number stays at 7 after success, so the end of the run shows in the stopped timers
    // and in running(), not in the state.
    EXPECT_FALSE(rig.host.updaterTimer);
    EXPECT_FALSE(rig.host.fwTimer);
    EXPECT_FALSE(rig.updater.running());
    EXPECT_EQ(rig.host.lines, (std::vector<std::string>{"Version: v01.02-beta03", "Start BootLoaders", "Start Update...100%",
                                                        "Update Ready", "Firmware updated to v01.02-beta03"}));
    // Preamble only where the bootloader may still sleep.
    EXPECT_EQ(rig.sink.writes[0].size(), pre + 22);
    // A block frame is 2064 bytes: 2048 of data and 16 around them.
    EXPECT_EQ(rig.sink.writes[1].size(), 16u);
    EXPECT_EQ(rig.sink.writes[2].size(), 2064u);

    // The padded block: 5 bytes of image, erased flash after, all of it in the sum.
    const auto& block1 = rig.sink.writes[3];
    ASSERT_EQ(block1.size(), 2064u);
    // Byte 6 is the block number and byte 7 the force flag, which is 0 here because the host does
    // not ask for a forced update.
    EXPECT_EQ(block1[6], 1);
    EXPECT_EQ(block1[7], 0);
    // The frame carries the version with its highest byte first, while the image stores it lowest
    // byte first (0x03 at offset 1029).
    EXPECT_EQ(std::vector<uint8_t>(block1.begin() + 8, block1.begin() + 12), (std::vector<uint8_t>{0x00, 0x01, 0x02, 0x03}));
    const auto image = firmwareBytes(2048 + 5);
    // Data fills bytes 12 to 2059 and the sum follows, high byte first. The 2043 padding bytes
    // alone add up to 520965, more than 16 bits hold, so just the low 16 bits are compared.
    unsigned sum = 0;
    for (size_t i = 0; i < 2048; ++i) {
        const uint8_t want = i < 5 ? image[2048 + i] : 0xFF;
        ASSERT_EQ(block1[12 + i], want) << i;
        sum += want;
    }
    EXPECT_EQ(block1[2060], (sum >> 8) & 0xFF);
    EXPECT_EQ(block1[2061], sum & 0xFF);
}

// Runs the sequence with a bootloader that answers at once (the flags set as
// the receive path would), ten block ticks per sequence tick; `afterBlockTick`
// runs after each block tick.
void runAnswered(UpdaterRig& rig, int maxTicks = 300, const std::function<void()>& afterBlockTick = {})
{
    // The tick limit keeps a sequence that gets stuck from looping forever. Normally the updater
    // ends the loop by stopping its timer.
    for (int t = 0; t < maxTicks && rig.host.updaterTimer; ++t) {
        rig.updater.updaterTick();
        const auto codes = rig.codes();
        // The newest code in the log is the command waiting for an answer. A block is left out
        // because its answer is the cleared flashBsy flag and not an acknowledge code.
        if (!codes.empty() && codes.back() != bus::WRITE_FLASH_BLOCK)
            rig.state.ackReceived = codes.back();
        for (int f = 0; f < 10 && rig.host.fwTimer; ++f) {
            rig.updater.timerFw_Tick();
            // Clearing the flag after each block tick lets the next one send the following block,
            // so up to ten blocks go out per sequence tick.
            rig.state.flashBsy = false;
            // Calling an empty std::function would throw, and most callers pass none.
            if (afterBlockTick)
                afterBlockTick();
        }
    }
}

TEST(Updater, FortyBlocksReportProgressInSteps)
{
    UpdaterRig rig;
    rig.host.force = true;
    rig.updater.start(service::FirmwareImage(firmwareBytes(40 * 2048)));
    runAnswered(rig);
    std::vector<std::string> progress;
    // Progress messages are the ones logged without a new line. They are taken from the calls,
    // since the shown list keeps just the latest of them.
    for (const auto& [text, newline] : rig.host.calls)
        if (!newline)
            progress.push_back(text);
    std::vector<std::string> expected;
    // The figure grows by 2 per block, so 40 blocks reach 80 % and the closing line jumps straight
    // to 100 %.
    for (int k = 1; k <= 40; ++k)
        expected.push_back("Start Update..." + std::to_string(2 * k) + "%");
    expected.push_back("Start Update...100%");
    EXPECT_EQ(progress, expected);
    EXPECT_EQ(rig.host.lines.back(), "Firmware updated to v01.02-beta03");
    // The bar shows the figure of each line as it is written (0 before the first block).
    std::vector<int> figures{0};
    // stoi stops at the percent sign, so "Start Update...2%" yields 2.
    for (const auto& line : expected)
        figures.push_back(std::stoi(line.substr(std::string_view("Start Update...").size())));
    EXPECT_EQ(rig.host.progress, figures);

    // No padding block for whole blocks; numbered 0...39; "Force update" read into each.
    const auto codes = rig.codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), bus::WRITE_FLASH_BLOCK), 40);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), bus::EXIT_BOOTLOADER), 0);
    int block = 0;
    for (const auto& w : rig.sink.writes)
        if (w.size() == 2064) {
            // The frame length picks out the block writes, and their numbers must rise by one
            // without a gap or a repeat.
            EXPECT_EQ(w[6], block++);
            EXPECT_EQ(w[7], 1);
        }
}

TEST(Updater, UnansweredCommandsAreResentEvery12Ticks)
{
    UpdaterRig rig;
    rig.updater.start(service::FirmwareImage(firmwareBytes(4096)));
    std::vector<int> enterTicks, startTicks;
    for (int t = 1; t <= 60; ++t) {
        const size_t before = rig.sink.writes.size();
        // The acknowledge is set before tick 30 runs, so that same tick sees it and the resend
        // otherwise due on tick 37 does not happen.
        if (t == 30)
            rig.state.ackReceived = bus::ENTER_BOOTLOADER; // answered late
        rig.updater.updaterTick();
        // Any code other than ENTER_BOOTLOADER lands in startTicks, so an unexpected command would
        // also break the comparison below.
        for (size_t i = before; i < rig.sink.writes.size(); ++i)
            (rig.codes()[i] == bus::ENTER_BOOTLOADER ? enterTicks : startTicks).push_back(t);
    }
    EXPECT_EQ(enterTicks, (std::vector<int>{1, 13, 25}));
    // Acknowledged on tick 30, 11 ticks of settling, then every 12 ticks.
    EXPECT_EQ(startTicks, (std::vector<int>{41, 53}));
}

TEST(Updater, TimeoutInState1StillEndsUpdateModeOnce)
{
    UpdaterRig rig;
    rig.updater.start(service::FirmwareImage(firmwareBytes(4096)));
    int ticks = 0;
    // The bound of 1000 makes a missing timeout fail the test instead of hanging it.
    while (rig.host.updaterTimer && ticks < 1000) {
        rig.updater.updaterTick();
        ++ticks;
    }
    // Nothing is ever acknowledged, so the state stays at 1 until tick 201 gives up. That tick
    // sends END_UPDATE, moves to state 7 and stops the timer.
    EXPECT_EQ(ticks, 201);
    const auto codes = rig.codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), bus::END_UPDATE), 1);
    EXPECT_EQ(codes.back(), bus::END_UPDATE);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), bus::ENTER_BOOTLOADER), 17); // ticks 1, 13, ... 193
    EXPECT_EQ(rig.host.lines.back(), "Updater Timeout");
    EXPECT_EQ(rig.updater.updaterState(), 7);
    EXPECT_FALSE(rig.state.bUpdaterMode);
    EXPECT_FALSE(rig.updater.running());
}

TEST(Updater, BlockWithoutAnswerStallsUntilTheOverallLimit)
{
    UpdaterRig rig;
    rig.updater.start(service::FirmwareImage(firmwareBytes(3 * 2048)));
    for (int t = 0; t < 300 && rig.host.updaterTimer; ++t) {
        rig.updater.updaterTick();
        const auto codes = rig.codes();
        if (!codes.empty() && codes.back() != bus::WRITE_FLASH_BLOCK)
            rig.state.ackReceived = codes.back();
        // flashBsy is left set on purpose. Commands are acknowledged as usual, so the sequence
        // gets as far as the blocks, and the repeated block ticks must not send block 0 again or
        // go on to block 1.
        for (int f = 0; f < 10 && rig.host.fwTimer; ++f)
            rig.updater.timerFw_Tick(); // the first block is never answered
    }
    const auto codes = rig.codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), bus::WRITE_FLASH_BLOCK), 1);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), bus::END_UPDATE), 1);
    EXPECT_EQ(rig.host.lines.back(), "Updater Timeout");
    // The timeout has to stop the block timer as well, or block ticks would go on after
    // END_UPDATE.
    EXPECT_FALSE(rig.host.fwTimer);
}

TEST(Updater, DropsLoadTheFirstGoodFileAndNeverMixImages)
{
    testsupport::TempDir dir;
    const auto good = dir.path / "fw.hex";
    // The 3000 bytes are padded to 3008, the size expected in the log. That makes 188 data records
    // of 16 bytes.
    testsupport::writeBytes(good, testsupport::srecHex(dir, firmwareBytes(3000)));
    const auto upper = dir.path / "fw.HEX";
    // The content is the same as the good file, so a refusal can come from the extension alone.
    testsupport::writeBytes(upper, testsupport::readText(good));
    const auto noStart = dir.path / "nostart.hex";
    testsupport::writeBytes(noStart, testsupport::srecHex(dir, {{firmwareBytes(64), 0x6000}}));
    const auto damaged = dir.path / "damaged.hex";
    std::string text = testsupport::readText(good);
    text[text.find(":107010") + 20] = 'x';
    testsupport::writeBytes(damaged, text);
    const std::string missing = (dir.path / "missing.hex").string();
    const auto unpadded = dir.path / "unpadded.hex"; // ends in an 8-byte record, as most builds write it
    testsupport::writeBytes(unpadded, testsupport::srecHex(dir, firmwareBytes(3000), false));
    const auto badSum = dir.path / "badsum.hex";
    text = testsupport::readText(unpadded);
    char& digit = text[text.rfind(":08") + 10]; // a digit of the last data record
    digit = digit == '0' ? '1' : '0';
    testsupport::writeBytes(badSum, text);
    const std::string header(service::Updater::logHeader);

    struct Case {
        const char* name;
        std::vector<std::string> paths;
        std::vector<std::string> log;
        bool starts;
    };
    // The amount logged shows how far a file got. A wrong extension is refused before the header,
    // and a damaged file gets a header but no size. In the two-file case the second file is
    // damaged, yet it is merely counted as ignored.
    const Case cases[] = {
        {"good", {good.string()}, {"", header, "File:" + good.string(), "Image size: 3008 bytes", "Version: v01.02-beta03"}, true},
        {"upper-case extension", {upper.string()}, {"Invalid update file"}, false},
        {"no start record", {noStart.string()}, {"", header, "File:" + noStart.string(), "Image size: 0 bytes", "Invalid update file", "no data record at address 7000"}, false},
        {"damaged line", {damaged.string()}, {"", header, "File:" + damaged.string(), "Invalid update file", "line 3: malformed record"}, false},
        {"shorter last record", {unpadded.string()},
         {"", header, "File:" + unpadded.string(), "Image size: 3008 bytes", "Version: v01.02-beta03"}, true},
        {"checksum", {badSum.string()}, {"", header, "File:" + badSum.string(), "Invalid update file", "line 189: checksum"}, false},
        {"cannot be opened", {missing}, {"", header, "File:" + missing, "Invalid update file", "file cannot be read"}, false},
        {"two files", {good.string(), damaged.string()},
         {"", header, "File:" + good.string(), "Image size: 3008 bytes", "Version: v01.02-beta03", "Only the first file is used: 1 more ignored"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig for each case keeps an image or a running timer from carrying over into the
        // next one.
        UpdaterRig rig;
        rig.updater.OnDragDrop(c.paths);
        EXPECT_EQ(rig.host.lines, c.log);
        EXPECT_EQ(rig.host.updaterTimer, c.starts);
        EXPECT_EQ(rig.updater.fwImageValid(), c.starts);
        // A drop arms the timer but sends nothing; the first command waits for the first tick.
        EXPECT_TRUE(rig.sink.writes.empty());
    }

    // While an update runs a drop changes nothing; a rejected file leaves no image behind.
    UpdaterRig rig;
    rig.updater.OnDragDrop({good.string()});
    rig.updater.updaterTick();
    // auto makes a copy here, so the later comparison is against the bytes as they were before the
    // second drop.
    const auto image = rig.updater.image().bytes();
    rig.updater.OnDragDrop({noStart.string()});
    EXPECT_EQ(rig.host.asides.back(), "Update running: dropped file ignored");
    EXPECT_EQ(rig.updater.image().bytes(), image);
    EXPECT_EQ(rig.updater.updaterState(), 1);
    runAnswered(rig);
    ASSERT_FALSE(rig.updater.running());
    // The good image is still loaded from the finished run, so length 0 afterwards shows that the
    // failed load cleared it.
    rig.updater.OnDragDrop({damaged.string()});
    EXPECT_EQ(rig.updater.image().length(), 0u);
}

// A refusal is a line of its own: the progress that follows replaces its own
// line, so the finished log holds the refusal and no stale figure.
TEST(Updater, RefusedDropOutlivesTheProgressLines)
{
    testsupport::TempDir dir;
    const auto other = dir.path / "other.hex";
    // Another seed gives a different image of a valid file, so the refusal comes from the running
    // update and not from the file.
    testsupport::writeBytes(other, testsupport::srecHex(dir, firmwareBytes(3000, 7)));
    UpdaterRig rig;
    rig.updater.start(service::FirmwareImage(firmwareBytes(3 * 2048)));
    bool dropped = false;
    runAnswered(rig, 300, [&] {
        // The drop lands between two progress lines. The flag is needed because the block number
        // can still be 1 on a later block tick, which would drop the file again.
        if (!dropped && rig.updater.imageBlockNum() == 1) {
            rig.updater.OnDragDrop({other.string()});
            dropped = true;
        }
    });
    ASSERT_TRUE(dropped);
    // The refusal stands before the 100 % line: the next progress message erases the older one
    // above it and appends itself at the end, leaving the refusal in place.
    EXPECT_EQ(rig.host.lines,
              (std::vector<std::string>{"Version: v01.02-beta03", "Start BootLoaders", "Update running: dropped file ignored",
                                        "Start Update...100%", "Update Ready", "Firmware updated to v01.02-beta03"}));
}

// The bootloader answers ENTER_BOOTLOADER while the tick that sent it is still
// running: the first bytes of the answer reach the assembly inside the write,
// the rest right after. Nothing the tick does after the send may cut the answer.
TEST(Updater, BootloaderAnswerArrivingDuringTheSendIsRegistered)
{
    struct EarlyAnswerSink : bus::FrameSink {
        service::BootloaderPeer peer;
        // Not owned, and set after construction because the assembler is created later than the
        // sink. It has to point to an assembler before the first write.
        bus::FrameAssembler* assembler = nullptr;
        std::vector<uint8_t> rest;
        size_t early = 0; // bytes of the answer fed during the write
        bool isOpen() const override { return true; }
        void write(std::span<const uint8_t> bytes) override
        {
            const auto answer = peer.feed(bytes);
            // first(n) requires n to be within the span, so the requested count is capped at the
            // length of the answer.
            const size_t n = std::min(early, answer.size());
            assembler->feed(std::span(answer).first(n));
            rest.assign(answer.begin() + static_cast<std::ptrdiff_t>(n), answer.end());
        }
    };
    for (size_t early : {size_t{0}, size_t{1}, size_t{4}, size_t{10}}) {
        SCOPED_TRACE("answer bytes during the send: " + std::to_string(early));
        EarlyAnswerSink sink;
        sink.early = early;
        bus::BusState state;
        auto tables = std::make_unique<bus::BalancerTables>();
        bus::FrameAssembler assembler(state, *tables);
        sink.assembler = &assembler;
        bus::BusSender sender(sink, state);
        testsupport::FakeUpdaterHost host;
        service::Updater updater(state, *tables, sender, host);
        updater.start(service::FirmwareImage(firmwareBytes(2048)));

        updater.updaterTick(); // ENTER_BOOTLOADER
        // Bytes left over prove that the answer was really split, even with 10 of them delivered
        // during the send.
        ASSERT_FALSE(sink.rest.empty());
        // The answer becomes complete here, after the tick has returned. Had the tick reset the
        // assembly after its write, the early bytes would be lost and no acknowledge would be
        // registered.
        assembler.feed(sink.rest);
        EXPECT_EQ(state.ackReceived, bus::ENTER_BOOTLOADER);
        updater.updaterTick();
        EXPECT_EQ(updater.updaterState(), 2);
        EXPECT_EQ(host.lines.back(), "Start Update...");
    }
}

TEST(Updater, ManualButtons)
{
    UpdaterRig rig;
    rig.updater.start(service::FirmwareImage(firmwareBytes(2048)));
    // This changes just the host's flag; the updater still counts as started and keeps its image
    // for the buttons.
    rig.host.updaterTimer = false; // only the buttons drive it here
    rig.state.balancersInfo = true;
    rig.updater.buttonSendFw_Click(); // not in update mode: nothing
    EXPECT_FALSE(rig.host.fwTimer);
    rig.updater.buttonEnterBoot_Click();
    EXPECT_TRUE(rig.state.bInBootloaderMode);
    EXPECT_FALSE(rig.state.balancersInfo);
    rig.updater.buttonStartUpdate_Click();
    EXPECT_TRUE(rig.state.bUpdaterMode);
    rig.updater.buttonSendFw_Click();
    EXPECT_TRUE(rig.host.fwTimer);
    rig.updater.timerFw_Tick();
    rig.state.flashBsy = false;
    // The image is a single block, so this second block tick sends nothing and logs 100 %.
    rig.updater.timerFw_Tick();
    rig.updater.buttonEndUpdate_Click();
    EXPECT_FALSE(rig.state.bUpdaterMode);
    rig.updater.buttonExitBootClick();
    // No acknowledge was set in this test, so each button sends its command without waiting for
    // the one before.
    EXPECT_EQ(rig.codes(), (std::vector<uint8_t>{bus::ENTER_BOOTLOADER, bus::START_UPDATE, bus::WRITE_FLASH_BLOCK,
                                                 bus::END_UPDATE, bus::EXIT_BOOTLOADER}));
    EXPECT_EQ(rig.sink.writes.back().size(), pre + 16);
    EXPECT_EQ(rig.host.lines.back(), "Start Update...100%"); // the buttons log nothing else
}

// The updater's frames through the bootloader peer, its answers through the
// receive path's assembly: the image arrives whole and the flags drive the sequence.
TEST(Updater, ClosedLoopThroughTheBootloaderPeerAndTheAssembly)
{
    struct LoopSink : bus::FrameSink {
        service::BootloaderPeer peer;
        bus::FrameAssembler* assembler = nullptr;
        bool isOpen() const override { return true; }
        // The answer is fed back before write() returns, so the receive flags change while the
        // updater is still inside its send.
        void write(std::span<const uint8_t> bytes) override { assembler->feed(peer.feed(bytes)); }
    } sink;
    bus::BusState state;
    auto tables = std::make_unique<bus::BalancerTables>();
    bus::FrameAssembler assembler(state, *tables);
    sink.assembler = &assembler;
    bus::BusSender sender(sink, state);
    testsupport::FakeUpdaterHost host;
    service::Updater updater(state, *tables, sender, host);

    // 100252 bytes fill 48 blocks and 1948 bytes of the 49th, which leaves 100 bytes to be padded
    // with 0xFF.
    const auto bin = firmwareBytes(49 * 2048 - 100);
    updater.start(service::FirmwareImage(bin));
    int ticks = 0;
    for (; ticks < 300 && host.updaterTimer; ++ticks) {
        updater.updaterTick();
        // Unlike the other loops, this one sets no flags: each block tick can go on because the
        // peer's answer has already come through the assembly.
        for (int f = 0; f < 10 && host.fwTimer; ++f)
            updater.timerFw_Tick();
    }
    EXPECT_EQ(host.lines.back(), "Firmware updated to v01.02-beta03");
    EXPECT_EQ(sink.peer.blocksReceived(), 49);
    EXPECT_EQ(sink.peer.badCrc(), 0);
    EXPECT_EQ(sink.peer.badSum(), 0);
    EXPECT_EQ(sink.peer.outOfOrder(), 0);
    EXPECT_EQ(sink.peer.version(), 0x00010203u);
    auto expected = bin;
    expected.resize(49 * 2048, 0xFF);
    EXPECT_EQ(sink.peer.image(), expected);
    EXPECT_FALSE(sink.peer.inUpdateMode());
    // Staying below the overall limit shows that the run ended by success and not by the timeout.
    EXPECT_LT(ticks, service::Updater::overallTicks);
}

} // namespace
