// The hand-over to the window coalesces: one wake per batch of news, the
// newest values win, and a list update is pending at most once.
#include "sniffer/sniffer_mailbox.h"

#include <gtest/gtest.h>

TEST(SnifferMailbox, CoalescesUntilTaken)
{
    int wakes = 0;
    sniffer::SnifferMailbox box([&] { ++wakes; });
    EXPECT_TRUE(box.take().empty());

    box.cellMeasurementsHeader({"0001", 3400, 53.0, -0.1});
    box.chainFinished();
    box.cellMeasurementsHeader({"0002", 3410, 53.1, 0.2});
    box.chainFinished();
    EXPECT_EQ(wakes, 1);

    auto p = box.take();
    ASSERT_TRUE(p.cells);
    EXPECT_EQ(p.cells->status, "0002");
    EXPECT_EQ(p.cells->setpointMv, 3410u);
    EXPECT_FALSE(p.info);
    EXPECT_TRUE(p.updateList);
    EXPECT_TRUE(box.take().empty());

    box.balancerInfoHeader({"E4A3", "BMS00012345"});
    EXPECT_EQ(wakes, 2) << "a take re-arms the wake";
    p = box.take();
    ASSERT_TRUE(p.info);
    EXPECT_EQ(p.info->serial, "BMS00012345");
    EXPECT_FALSE(p.updateList);
}
