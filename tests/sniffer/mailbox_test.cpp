// The hand-over to the window coalesces: one wake per batch of news, the
// newest values win, and a list update is pending at most once.
#include "sniffer/sniffer_decoder.h"
#include "sniffer/sniffer_mailbox.h"
#include "bus_streams.h"

#include <string>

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

// The copy taken at a chain's end is what the window renders: the next
// QUERY_BALANCER_INFO and part of the next chain, decoded before the window
// takes it, change neither its count nor its rows; a newer finished chain
// replaces it whole.
TEST(SnifferMailbox, HandsOverWhatTheFinishedChainLeft)
{
    using namespace teststreams;
    bus::BusState state;
    bus::BalancerTables tables;
    sniffer::SnifferMailbox box(tables, state, [] {});
    sniffer::SnifferDecoder decoder(state, tables, box);
    decoder.setTraceEnabled(false);

    auto chain = [](char tag, int n) {
        Bytes s = infoHeader(0xE4A3, "BMS00012345", bus::RECORD_BALANCER_INFO);
        for (int id = 1; id <= n; ++id)
            append(s, infoRecord(id, std::string(10, tag) + std::to_string(id), 0, id == n ? 0 : 1));
        return s;
    };
    const Bytes a = chain('A', 3);
    const Bytes b = chain('B', 2);
    decoder.feed(a);
    decoder.feed(std::span(b).first(b.size() - 32)); // the next header and its first record
    ASSERT_EQ(state.numCells, 1);

    auto p = box.take();
    ASSERT_TRUE(p.updateList);
    ASSERT_TRUE(p.chain);
    EXPECT_EQ(p.chain->numCells, 3);
    for (int id = 1; id <= 3; ++id)
        EXPECT_EQ(p.chain->tables.balInfo[static_cast<size_t>(id)].serialText(), "AAAAAAAAAA" + std::to_string(id));

    decoder.feed(std::span(b).last(32));
    decoder.feed(a);
    decoder.feed(b);
    p = box.take();
    ASSERT_TRUE(p.chain);
    EXPECT_EQ(p.chain->numCells, 2);
    EXPECT_EQ(p.chain->tables.balInfo[1].serialText(), "BBBBBBBBBB1");
    EXPECT_EQ(p.chain->tables.balInfo[2].serialText(), "BBBBBBBBBB2");
}
