/*
 * Runs the capture writer and reader against real files in temporary folders, plus a few captures
 * held in memory. Most tests record chunks through CaptureWriter, stop it or make it fail, then
 * read the file back through CaptureReader and compare packets with what was sent. Others cut,
 * alter or hand-build files to check which are refused and how reading ends. The writer works
 * apart from the caller, so results are read after stop() or after waiting for a signal from it.
 * Some tests change process-wide settings, fork, or look in /proc, so they need a Linux system.
 */
#include "capture_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace capture;
using namespace capturetest;

namespace {

// Chunks and stamps run in parallel: the same index in both is the same packet. The end field
// tells a clean end from a cut file.
struct ReadBack {
    std::vector<Chunk> chunks;
    std::vector<int64_t> stamps;
    CaptureReader::Status end = CaptureReader::Status::End;
};

// Reads until the first status that is not a packet and keeps that status. Packet bytes are copied
// into vectors of their own, because the one view is filled again by each next().
ReadBack readAll(CaptureReader& r)
{
    ReadBack out;
    PacketView p;
    CaptureReader::Status s;
    while ((s = r.next(p)) == CaptureReader::Status::Packet) {
        out.chunks.push_back({p.direction, {p.data.begin(), p.data.end()}});
        out.stamps.push_back(p.timestampUs);
    }
    out.end = s;
    return out;
}

// Uses EXPECT because a function that returns a value cannot use gtest's ASSERT. A failed open
// therefore still returns a null pointer, and callers have to check it before use.
std::unique_ptr<CaptureReader> openOk(const std::filesystem::path& p)
{
    ReadError e;
    std::string msg;
    auto r = CaptureReader::openFile(p.string(), e, msg);
    EXPECT_TRUE(r) << msg;
    return r;
}

// Polls for about five seconds: 500 rounds of 10 ms. The condition is evaluated once more at the
// end, so it should be one that stays true once it has become true.
bool waitFor(const std::function<bool()>& cond)
{
    for (int i = 0; i < 500 && !cond(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return cond();
}

} // namespace

TEST(CaptureFile, RoundTripKeepsEveryByteDirectionAndOrder)
{
    TempDir dir;
    const auto path = dir.path / "session.pcapng";
    std::vector<Chunk> sent = goldenSession();
    // A write longer than a block may carry is split, not cut.
    std::vector<uint8_t> big(70000);
    // Mixing in the high part of the index makes neighbouring 256-byte runs differ: byte 0 is 0
    // but byte 256 is 1. A piece lost or repeated at the split would show.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i ^ (i >> 8));
    sent.push_back({Direction::Outbound, big});
    // A small packet in the other direction after the split write shows that order and direction
    // hold beyond it.
    sent.push_back({Direction::Inbound, {0xAA}});

    CaptureOptions o;
    o.path = path.string();
    o.portName = "/dev/ttyUSB7";
    std::string error;
    auto w = CaptureWriter::start(o, error);
    ASSERT_TRUE(w) << error;
    for (const Chunk& c : sent)
        w->record(c.direction, c.bytes);
    // Stopping comes before the counts and the file size are compared, since chunks may still be
    // waiting to be written until then.
    w->stop();
    EXPECT_EQ(w->packets(), sent.size() + 1);
    EXPECT_EQ(w->fileBytes(), std::filesystem::file_size(path));

    auto r = openOk(path);
    ASSERT_TRUE(r);
    ReadBack back = readAll(*r);
    EXPECT_EQ(back.end, CaptureReader::Status::End);
    // Join the split write again; everything else comes back one to one.
    ASSERT_EQ(back.chunks.size(), sent.size() + 1);
    // With N chunks sent, the large one is at N - 2 and its remainder at N - 1, which pushes the
    // final small chunk to N. Joining the two and erasing N - 1 lines the indices up with the sent
    // list again.
    Chunk& first = back.chunks[sent.size() - 2];
    const Chunk& second = back.chunks[sent.size() - 1];
    EXPECT_EQ(first.bytes.size(), snapLength);
    EXPECT_EQ(second.direction, Direction::Outbound);
    first.bytes.insert(first.bytes.end(), second.bytes.begin(), second.bytes.end());
    back.chunks.erase(back.chunks.begin() + static_cast<long>(sent.size()) - 1);
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(back.chunks[i].direction, sent[i].direction) << i;
        EXPECT_EQ(back.chunks[i].bytes, sent[i].bytes) << i;
    }
    // Equal stamps are allowed, as two chunks can fall within the same microsecond.
    for (size_t i = 1; i < back.stamps.size(); ++i)
        EXPECT_LE(back.stamps[i - 1], back.stamps[i]);
    // The stamps are microseconds on the system clock, so the limit is one minute. A stamp in
    // another unit or from another starting point would be far off.
    const int64_t now = CaptureWriter::systemClockUs();
    EXPECT_LT(now - back.stamps.front(), 60'000'000);

    // The port name and the tool's version are in the section header.
    const std::vector<uint8_t> file = readBytes(path);
    const std::string text(file.begin(), file.end());
    EXPECT_NE(text.find("/dev/ttyUSB7"), std::string::npos);
    EXPECT_NE(text.find("KVST " KVST_VERSION), std::string::npos);
}

TEST(CaptureFile, WriterIsByteExactAgainstTheGoldenCapture)
{
    TempDir dir;
    const auto path = dir.path / "golden.pcapng";
    std::string error;
    ASSERT_TRUE(writeGolden(path, error)) << error;
    const auto golden = std::filesystem::path(KVST_CAPTURE_DATA) / "golden.pcapng";
    // With this variable set, the fresh output is written to the golden path before the
    // comparison. Such a run cannot reveal a change of format; only a run without it can.
    if (std::getenv("KVST_REGEN_GOLDEN"))
        writeBytes(golden, readBytes(path));
    EXPECT_EQ(readBytes(path), readBytes(golden));
}

TEST(CaptureFile, NeverOverwritesAnExistingFile)
{
    TempDir dir;
    const auto path = dir.path / "taken.pcapng";
    writeBytes(path, {1, 2, 3});
    CaptureOptions o;
    o.path = path.string();
    std::string error;
    EXPECT_FALSE(CaptureWriter::start(o, error));
    EXPECT_NE(error.find("already exists"), std::string::npos);
    // The refusal alone is not enough: the three bytes must still be there, which shows the file
    // was not emptied before the check.
    EXPECT_EQ(readBytes(path), (std::vector<uint8_t>{1, 2, 3}));

    // The parent folder is missing as well, and the writer is expected to report that rather than
    // create it.
    o.path = (dir.path / "no such folder" / "x.pcapng").string();
    EXPECT_FALSE(CaptureWriter::start(o, error));
    EXPECT_NE(error.find("Cannot create"), std::string::npos);
}

TEST(CaptureFile, CutFilesYieldTheirWholeBlocks)
{
    TempDir dir;
    const auto full = dir.path / "full.pcapng";
    std::string error;
    ASSERT_TRUE(writeGolden(full, error)) << error;
    const std::vector<uint8_t> bytes = readBytes(full);
    const size_t packets = goldenSession().size();

    // Block ends, found by walking the lengths: SHB, IDB, then one per packet.
    std::vector<size_t> ends;
    // Each block holds its total length 4 bytes in, so adding it leads to the next block. At least
    // 8 bytes must remain for the length to be readable.
    for (size_t at = 0; at + 8 <= bytes.size();) {
        at += bus::getU32(&bytes[at + 4]);
        ends.push_back(at);
    }
    // The table below indexes this list directly, so the count is settled first. Entries 0 and 1
    // end the two header blocks and entry 2 ends the first packet; entry 4 therefore ends the
    // third, and a cut 9 bytes before it leaves 2 whole packets.
    ASSERT_EQ(ends.size(), packets + 2);

    struct Case {
        const char* what;
        size_t length;
        size_t wholePackets;
        bool opens;
        CaptureReader::Status end;
    };
    const Case cases[] = {
        {"inside the section header", 20, 0, false, CaptureReader::Status::End},
        {"inside the interface block", ends[0] + 10, 0, false, CaptureReader::Status::End},
        {"after the interface block", ends[1], 0, true, CaptureReader::Status::End},
        {"inside the first packet's header", ends[1] + 6, 0, true, CaptureReader::Status::Truncated},
        {"inside the third packet", ends[4] - 9, 2, true, CaptureReader::Status::Truncated},
        {"at the end of the fourth packet", ends[5], 4, true, CaptureReader::Status::End},
        {"inside the last packet", bytes.size() - 1, packets - 1, true, CaptureReader::Status::Truncated},
    };
    // A cut within the two leading blocks fails at opening, so the end status in those rows is not
    // looked at. A later cut opens normally and shows only when reading reaches it; a cut exactly
    // between blocks looks like a normal end.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = dir.path / "cut.pcapng";
        std::filesystem::remove(path);
        writeBytes(path, {bytes.begin(), bytes.begin() + static_cast<long>(c.length)});
        ReadError e;
        std::string msg;
        auto r = CaptureReader::openFile(path.string(), e, msg);
        ASSERT_EQ(static_cast<bool>(r), c.opens) << msg;
        if (!r) {
            EXPECT_EQ(e, ReadError::Truncated) << msg;
            continue;
        }
        ReadBack back = readAll(*r);
        EXPECT_EQ(back.chunks.size(), c.wholePackets);
        EXPECT_EQ(back.end, c.end) << r->message();
        const auto session = goldenSession();
        for (size_t i = 0; i < back.chunks.size(); ++i)
            EXPECT_EQ(back.chunks[i].bytes, session[i].bytes);
    }
}

namespace {

// A classic pcap file header and one record.
std::vector<uint8_t> classicPcap(uint32_t linkType, std::vector<uint8_t> packet)
{
    std::vector<uint8_t> f(24, 0);
    bus::putU32(&f[0], 0xA1B2C3D4);
    bus::putU16(&f[4], 2);
    bus::putU16(&f[6], 4);
    bus::putU32(&f[16], 65535);
    bus::putU32(&f[20], linkType);
    // The record header holds seconds, microseconds, then the captured and original lengths. Both
    // lengths are equal, so the packet counts as complete.
    std::vector<uint8_t> rec(16, 0);
    bus::putU32(&rec[0], 1767225600);
    bus::putU32(&rec[4], 250);
    bus::putU32(&rec[8], static_cast<uint32_t>(packet.size()));
    bus::putU32(&rec[12], static_cast<uint32_t>(packet.size()));
    return cat({f, rec, packet});
}

} // namespace

TEST(CaptureFile, RefusesWhatIsNotACaptureOfTheLoop)
{
    TempDir dir;
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::vector<uint8_t> noise(3000);
    for (auto& b : noise)
        b = static_cast<uint8_t>(rng());
    // pcapng of another link type: the golden file with its interface's link type changed.
    std::string error;
    ASSERT_TRUE(writeGolden(dir.path / "g.pcapng", error));
    std::vector<uint8_t> otherNg = readBytes(dir.path / "g.pcapng");
    // The first block's own length is the offset of the interface block, whose link type sits 8
    // bytes in, behind the block's type and length.
    const size_t idb = bus::getU32(&otherNg[4]);
    bus::putU16(&otherNg[idb + 8], 1);

    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        ReadError error;
    } cases[] = {
        {"empty", {}, ReadError::Empty},
        {"random bytes", noise, ReadError::NotCapture},
        {"text", {'h', 'e', 'l', 'l', 'o', '\n'}, ReadError::NotCapture},
        {"pcap of ethernet", classicPcap(1, {1, 2, 3}), ReadError::WrongLinkType},
        {"pcapng of ethernet", otherNg, ReadError::WrongLinkType},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = dir.path / "bad";
        std::filesystem::remove(path);
        writeBytes(path, c.bytes);
        ReadError e = ReadError::None;
        std::string msg;
        EXPECT_FALSE(CaptureReader::openFile(path.string(), e, msg));
        EXPECT_EQ(e, c.error) << msg;
        // Searching backwards from position 0 tests for a prefix: the message must begin with the
        // general description and may add detail after it.
        EXPECT_EQ(msg.rfind(describe(c.error), 0), 0u) << msg;
        // The same bytes go through the memory path too, so both ways of opening have to agree on
        // the reason.
        EXPECT_FALSE(CaptureReader::openMemory(c.bytes, e, msg));
        EXPECT_EQ(e, c.error) << msg;
    }
    ReadError e;
    std::string msg;
    EXPECT_FALSE(CaptureReader::openFile((dir.path / "missing").string(), e, msg));
    EXPECT_EQ(e, ReadError::Io);
}

// Opening a refused file must give back everything it took: a tool left
// open for a day refuses many drops. Thousands of refusals in one process
// would run out of descriptors (and leak the streams) if any were kept.
TEST(CaptureFile, RefusedFilesLeaveNoDescriptorOrStreamBehind)
{
    TempDir dir;
    const std::vector<uint8_t> text = {'n', 'o', 't', ' ', 'p', 'c', 'a', 'p', '\n'};
    const auto bad = dir.path / "bad.pcapng";
    writeBytes(bad, text);
    // Listing the folder itself takes a descriptor, but it does so in both counts, so the
    // comparison still holds.
    const auto openDescriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{});
    };
    const auto before = openDescriptors();
    for (int i = 0; i < 3000; ++i) {
        ReadError e = ReadError::None;
        std::string msg;
        ASSERT_FALSE(CaptureReader::openFile(bad.string(), e, msg));
        ASSERT_EQ(e, ReadError::NotCapture) << "attempt " << i << ": " << msg;
        ASSERT_FALSE(CaptureReader::openMemory(text, e, msg));
        ASSERT_EQ(e, ReadError::NotCapture) << "attempt " << i << ": " << msg;
    }
    EXPECT_EQ(openDescriptors(), before);
}

// Both direction bits set is no direction this tool knows: such packets come
// out as unknown, never as a value past the enum.
TEST(CaptureFile, BothDirectionBitsReadAsUnknown)
{
    const auto path = std::filesystem::path(KVST_CAPTURE_DATA) / "both_directions.pcapng";
    auto r = openOk(path);
    ASSERT_TRUE(r);
    const ReadBack back = readAll(*r);
    EXPECT_EQ(back.end, CaptureReader::Status::End);
    const auto session = goldenSession();
    ASSERT_EQ(back.chunks.size(), session.size());
    for (size_t i = 0; i < session.size(); ++i) {
        SCOPED_TRACE(i);
        // The file is the golden capture with the flags of packets 2 and 4 set to 3.
        EXPECT_EQ(back.chunks[i].direction, i == 1 || i == 3 ? Direction::Unknown : session[i].direction);
        EXPECT_EQ(back.chunks[i].bytes, session[i].bytes);
    }
    // The two direction bits give values 0 to 3; going up to 7 also sets the next bit, which must
    // not lead to a value outside the enum.
    for (uint32_t flags = 0; flags < 8; ++flags) {
        const Direction d = directionOfFlags(flags);
        EXPECT_TRUE(d == Direction::Unknown || d == Direction::Inbound || d == Direction::Outbound) << flags;
    }
}

TEST(CaptureFile, ClassicPcapOfTheLoopReadsWithoutDirections)
{
    const std::vector<uint8_t> file = classicPcap(linkTypeBus, {0xAA, 0x01});
    ReadError e;
    std::string msg;
    auto r = CaptureReader::openMemory(file, e, msg);
    ASSERT_TRUE(r) << msg;
    PacketView p;
    ASSERT_EQ(r->next(p), CaptureReader::Status::Packet);
    EXPECT_EQ(p.direction, Direction::Unknown);
    // Seconds and microseconds are joined into one number: 1767225600 times 1,000,000, plus 250.
    EXPECT_EQ(p.timestampUs, 1767225600000250);
    EXPECT_EQ(std::vector<uint8_t>(p.data.begin(), p.data.end()), (std::vector<uint8_t>{0xAA, 0x01}));
    EXPECT_EQ(r->next(p), CaptureReader::Status::End);
}

TEST(CaptureFile, RemovedFileStopsTheCaptureWithAReason)
{
    TempDir dir;
    const auto sub = dir.path / "sub";
    std::filesystem::create_directories(sub);
    CaptureOptions o;
    o.path = (sub / "c.pcapng").string();
    // A short poll lets the writer notice the removal well within the five seconds waitFor allows.
    o.pollMs = 5;
    std::string error;
    auto w = CaptureWriter::start(o, error);
    ASSERT_TRUE(w) << error;
    std::mutex m;
    std::string reason;
    w->setStopHandler([&](const std::string& r) {
        std::lock_guard lock(m);
        reason = r;
    });
    w->record(Direction::Inbound, std::vector<uint8_t>{1, 2, 3});
    // On Linux a removed file can still be written through its open descriptor, so no failing
    // write would tell the writer that it is gone.
    std::filesystem::remove_all(sub);
    // This waits for running() to turn false, not for the handler to finish. The reason is
    // therefore read only after stop(), and under the same lock the handler takes.
    ASSERT_TRUE(waitFor([&] { return !w->running(); }));
    w->record(Direction::Inbound, std::vector<uint8_t>{4}); // ignored, not a crash
    w->stop();
    std::lock_guard lock(m);
    EXPECT_NE(reason.find("removed"), std::string::npos) << reason;
}

TEST(CaptureFile, FailingWriteStopsTheCaptureAndKeepsWholeBlocks)
{
    // A file-size limit makes writes fail the way a full disk does.
    TempDir dir;
    const auto path = dir.path / "full.pcapng";
    CaptureOptions o;
    o.path = path.string();
    o.pollMs = 5;
    std::string error;
    auto w = CaptureWriter::start(o, error);
    ASSERT_TRUE(w) << error;
    std::atomic<bool> stopped{false};
    std::string reason;
    // The reason is stored before the atomic flag is set. A thread that has seen the flag can then
    // read the string without a lock; swapping the two lines would be a data race.
    w->setStopHandler([&](const std::string& r) {
        reason = r;
        stopped = true;
    });
    // By default this signal ends the process when the limit is hit. Ignoring it turns the event
    // into an ordinary failed write, so it has to be in place before the limit is set.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit lim = old;
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be put
    // back without extra rights.
    lim.rlim_cur = 4000;
    setrlimit(RLIMIT_FSIZE, &lim);
    const std::vector<uint8_t> chunk(100, 0x55);
    // Two hundred chunks of 100 bytes are 20,000 bytes, well past the 4000 allowed; the loop ends
    // early once the stop is seen.
    for (int i = 0; i < 200 && !stopped; ++i) {
        w->record(Direction::Inbound, chunk);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The outcome is stored instead of asserted here: a failed ASSERT would return at once and
    // leave the limit and signal setting in force for the tests that follow.
    const bool sawStop = waitFor([&] { return stopped.load(); });
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    w->stop();
    ASSERT_TRUE(sawStop);
    EXPECT_NE(reason.find("Writing the capture failed"), std::string::npos) << reason;

    auto r = openOk(path);
    ASSERT_TRUE(r);
    ReadBack back = readAll(*r);
    // Eleven payloads are only 1100 of the 4000 bytes, so this leaves ample room for block
    // overhead while still showing that earlier packets survived the failure.
    EXPECT_GT(back.chunks.size(), 10u);
    for (const Chunk& c : back.chunks)
        EXPECT_EQ(c.bytes, chunk);
}

TEST(CaptureFile, WriterThatFallsBehindGivesUpInsteadOfGrowing)
{
    TempDir dir;
    CaptureOptions o;
    o.path = (dir.path / "slow.pcapng").string();
    o.maxPending = 1000;
    // One minute is far longer than waitFor allows, so the stop can only come from the limit on
    // pending data: 20 chunks of 100 bytes are 2000, twice the maximum.
    o.pollMs = 60000; // the writer never comes round on its own
    std::string error;
    auto w = CaptureWriter::start(o, error);
    ASSERT_TRUE(w) << error;
    std::atomic<bool> stopped{false};
    std::string reason;
    w->setStopHandler([&](const std::string& r) {
        reason = r;
        stopped = true;
    });
    for (int i = 0; i < 20; ++i)
        w->record(Direction::Inbound, std::vector<uint8_t>(100, 1));
    ASSERT_TRUE(waitFor([&] { return stopped.load(); }));
    EXPECT_FALSE(w->running());
    EXPECT_NE(reason.find("keep up"), std::string::npos);
}

TEST(CaptureFile, ToolKilledMidCaptureLeavesAReadableFile)
{
    TempDir dir;
    const auto path = dir.path / "killed.pcapng";
    std::vector<uint8_t> chunk(700);
    for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<uint8_t>(i * 13);
    // The child never returns into the test. It leaves through _exit or is killed, so it does not
    // run the destructor of its copy of the temporary folder, nor the tests that follow.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CaptureOptions o;
        o.path = path.string();
        o.pollMs = 1;
        std::string error;
        auto w = CaptureWriter::start(o, error);
        if (!w)
            _exit(3);
        // Paced like a port, so a writer thread the scheduler keeps waiting
        // on a busy machine is not taken for one that cannot keep up.
        for (;;) {
            w->record(Direction::Inbound, chunk);
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    }
    // The file may not exist yet when polling starts. The error_code overload reports that as a
    // value, where the other one would throw.
    const bool grew = waitFor([&] {
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        return !ec && size > 2'000'000;
    });
    // The child is killed and reaped before any ASSERT can return; otherwise a failure would leave
    // it writing without end.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(grew);
    // A child that exited by itself, such as with code 3 when the writer did not start, fails
    // here.
    ASSERT_TRUE(WIFSIGNALED(status));

    auto r = openOk(path);
    ASSERT_TRUE(r);
    ReadBack back = readAll(*r);
    // At 700 bytes of payload, 2,000,000 bytes hold more than 2000 packets as long as overhead
    // stays below 300 bytes each. The end status is not checked, because the kill may have landed
    // in the middle of a block.
    EXPECT_GT(back.chunks.size(), 2000u);
    for (const Chunk& c : back.chunks)
        ASSERT_EQ(c.bytes, chunk);
}
