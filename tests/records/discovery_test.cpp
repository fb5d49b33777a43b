// What discovery and the service tools put on record, from the tables.
#include "records/discovery.h"
#include "records/service_records.h"
#include "../tester/tables_fixture.h"

#include <gtest/gtest.h>

using namespace records;

TEST(SightingLog, EachBalancerOncePerConnectionAgainWhenItChanged)
{
    bus::BalancerTables t;
    testsupport::Balancer a;
    a.serial = "PACK-1";
    testsupport::putAll(t, {a, a, a});
    t.balInfo[2].status ^= 1;  // flags are not news
    SightingLog log;
    auto first = log.take(t.balInfo, 3, "st", 10);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[1].pack.serial, "PACK-1");
    // A balancer's serial is its pack's serial, a # and its position in three digits: position 2
    // in PACK-1 gives PACK-1#002.
    EXPECT_EQ(first[1].balancer.serial, "PACK-1#002");
    EXPECT_EQ(first[1].position, 2);
    EXPECT_EQ(first[1].pack.model, "100 Ah");
    EXPECT_EQ(first[1].balancer.hardware, 3);
    EXPECT_NE(first[0].uid, first[1].uid);

    // Entering the bootloader alone yields no new sighting, while the firmware change below yields
    // one, for that balancer only.
    t.balInfo[1].inBootloader = 1;
    EXPECT_TRUE(log.take(t.balInfo, 3, "st", 11).empty());
    t.balInfo[3].fwVersion = 0x000103FF;
    const auto news = log.take(t.balInfo, 3, "st", 12);
    ASSERT_EQ(news.size(), 1u);
    EXPECT_EQ(news[0].fwVersion, 0x000103FFu);
    // An id without a record (0) is skipped; counts past the table are clamped.
    t.balInfo[2] = {};
    // After reset() the log reports known balancers again: ids 1 and 3 make the two, since id 2
    // was just cleared.
    log.reset();
    EXPECT_EQ(log.take(t.balInfo, 1000, "st", 13).size(), 2u);
}

TEST(ServiceRecords, UpdatesAndParametersNameEveryPackOnTheLoop)
{
    bus::BalancerTables t;
    testsupport::Balancer a, b;
    a.serial = "PACK-A";
    b.serial = "PACK-B";
    b.fwVersion = 0x000101FF;
    testsupport::putAll(t, {a, a, b});
    // A snapshot taken before an update, from which updatesOf() gets each balancer's old version.
    const auto before = balancersNow(t);
    ASSERT_EQ(before.size(), 3u);
    const auto ups = updatesOf(before, 0x000103FF, false, "Updater Timeout");
    ASSERT_EQ(ups.size(), 3u);
    EXPECT_EQ(ups[2].balancerSerial, "PACK-B#003");
    EXPECT_EQ(ups[2].fromVersion, 0x000101FFu);
    EXPECT_EQ(ups[2].toVersion, 0x000103FFu);
    EXPECT_FALSE(ups[2].ok);

    // Parameters are recorded once per pack, not per balancer: three balancers in two packs give
    // two entries. The control byte in the serial is written out as the text \x01.
    const auto params = parametersSent(t, "NEW\x01", 120, 0xA602);
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[0].packSerial, "PACK-A");
    EXPECT_EQ(params[0].values, "capacity=120 Ah product=A602 serial=NEW\\x01");
    // With no balancer in the tables there is still one entry, filed under the new serial.
    EXPECT_EQ(parametersSent(bus::BalancerTables{}, "NEW", 1, 1)[0].packSerial, "NEW");

    const auto c = calibrationOf(t, 3, "voltage", "measured=3301 mV", false);
    EXPECT_EQ(c.packSerial, "PACK-B");
    EXPECT_EQ(c.balancerSerial, "PACK-B#003");
}
