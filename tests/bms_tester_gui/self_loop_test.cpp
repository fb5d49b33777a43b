// The tool against itself over real pseudo-terminals: its battery tester as
// bus master on one line, its BMS tester on the other, and a relay in
// between that plays the cable. A pty has one openable device, so each side
// gets its own pair and the relay copies between the two master ends.
#include "bms_peer.h"
#include "bms_tester/bms_tester_page.h"

#include "tester/poll_cycle.h"

#include <QSlider>

#include <atomic>
#include <poll.h>
#include <thread>
#include <unistd.h>

using namespace bmstest;

namespace {

class Relay {
public:
    Relay(int a, int b) : a_(a), b_(b), thread_([this] { run(); }) {}
    ~Relay()
    {
        stop_ = true;
        thread_.join();
    }

private:
    void run()
    {
        while (!stop_) {
            pollfd p[2] = {{a_, POLLIN, 0}, {b_, POLLIN, 0}};
            if (::poll(p, 2, 10) <= 0)
                continue;
            copy(p[0], b_);
            copy(p[1], a_);
        }
    }
    static void copy(const pollfd& from, int to)
    {
        if (!(from.revents & POLLIN))
            return;
        uint8_t buf[4096];
        const ssize_t n = ::read(from.fd, buf, sizeof buf);
        for (ssize_t off = 0; off < n;) {
            const ssize_t w = ::write(to, buf + off, static_cast<size_t>(n - off));
            if (w > 0) {
                off += w;
            } else {
                pollfd out{to, POLLOUT, 0};
                ::poll(&out, 1, 10);
            }
        }
    }

    int a_, b_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string cellText(const tester::PollCycle& poll, int row, int column)
{
    return tester::formatInvariant(poll.lists().cellRows()[static_cast<size_t>(row)].cells[static_cast<size_t>(column)]);
}

int measuredMv(AppContext& ctx, int id)
{
    std::lock_guard lock(ctx.tables.mutex);
    const int32_t packed = ctx.tables.balancer[static_cast<size_t>(id)].packed;
    return packed == 0 ? 0 : bus::cellVoltageMv(packed);
}

TEST(SelfLoop, BatteryTesterDiscoversTheEmulatedBankAndFollowsItsSliders)
{
    testsupport::PtyPair lineA, lineB;
    Relay cable(lineA.masterFd(), lineB.masterFd());

    // The BMS tester's side.
    AppContext emu;
    emu.state.bConnectionTab = false;
    emu.state.bBatteryMode = true;
    QWidget tab;
    auto* page = new BmsTesterPage(emu, &tab);
    page->firstShown();
    page->selectDefaultFirmware();

    // The battery tester's side, its timer played by the test.
    AppContext master;
    master.state.bConnectionTab = false;
    tester::PollCycle poll(master.state, master.tables, master.sender);
    tester::TickControls controls;
    controls.testerTabSelected = true;

    ASSERT_TRUE(openOn(emu, lineA.slavePath()));
    ASSERT_TRUE(openOn(master, lineB.slavePath()));

    // Discovery: the info query, then the first measurement query.
    EXPECT_EQ(poll.timerBMS_Tick(controls).sent, tester::Query::BalancerInfo);
    ASSERT_TRUE(waitFor([&] { return master.state.balancersInfo && master.state.numCells == 4; }, 3000));
    EXPECT_EQ(poll.timerBMS_Tick(controls).sent, tester::Query::CellMeasurements);
    ASSERT_TRUE(waitFor([&] { return measuredMv(master, 4) != 0; }, 3000));
    poll.timerBMS_Tick(controls);

    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(cellText(poll, row, tester::colCellId), std::to_string(row + 1));
        EXPECT_EQ(cellText(poll, row, tester::colSerial), "ZR2200A6021");
        EXPECT_EQ(cellText(poll, row, tester::colVoltage), "3.300");
        EXPECT_EQ(cellText(poll, row, tester::colFirmware), "v01.02");
        EXPECT_EQ(cellText(poll, row, tester::colProdId), "A602");
    }
    EXPECT_EQ(cellText(poll, 4, tester::colCellId), "");

    // The user moves cell 2's slider on the emulator's side; the tester
    // shows it within two ticks.
    page->findChild<QSlider*>("mVTrackbarCell2")->setValue(3456);
    EXPECT_EQ(poll.timerBMS_Tick(controls).sent, tester::Query::CellMeasurements);
    ASSERT_TRUE(waitFor([&] { return measuredMv(master, 2) == 3456; }, 3000));
    poll.timerBMS_Tick(controls);
    EXPECT_EQ(cellText(poll, 1, tester::colVoltage), "3.456");
    EXPECT_EQ(cellText(poll, 0, tester::colVoltage), "3.300");

    master.shutdown();
    emu.shutdown();
}

} // namespace
