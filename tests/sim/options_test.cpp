/*
 * Checks how option texts become a Config and a Faults. Model and battery texts are applied to one
 * Config in that order, because the battery text is read in the light of the model. A fault list
 * is parsed, written out as text and parsed back. The parsers return an error text, empty on
 * success, and a refused fault list must leave its target as it was.
 */
#include "sim/options.h"

#include <gtest/gtest.h>

using namespace sim;

TEST(SimOptions, BatteriesAndModels)
{
    struct Case {
        const char* batteries;
        const char* model;  // nullptr: none given
        int batteriesOut;
        int rowOut;
        bool ok;
    };
    const Case cases[] = {
        {"2x16", nullptr, 2, 11, true},
        {"3x4", nullptr, 3, 0, true},
        {"1x8", nullptr, 1, 6, true},
        {"2", "A60D", 2, 11, true},
        {"2x16", "0xa612", 2, 12, true},
        {"2x4", "A60D", 0, 0, false},  // the model has 16 cells
        {"2x5", nullptr, 0, 0, false},
        {"0x16", nullptr, 0, 0, false},
        {"x", nullptr, 0, 0, false},
        {"2", "Korvane Battery 25,6V/100Ah (0xA607)", 2, 6, true},
        {"2", "4", 2, 4, true},  // list position
        {"2", "ABCD", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.batteries) + " / " + (c.model ? c.model : "-"));
        Config cfg;
        std::string err = c.model ? applyModel(c.model, cfg) : std::string();
        // The last argument says whether a model has already fixed the row: "2x16" alone gives row
        // 11, but after "0xa612" row 12 stays.
        if (err.empty())
            err = applyBatteries(c.batteries, cfg, c.model != nullptr);
        EXPECT_EQ(err.empty(), c.ok) << err;
        if (c.ok) {
            EXPECT_EQ(cfg.batteries, c.batteriesOut);
            EXPECT_EQ(cfg.presetRow, c.rowOut);
        }
    }
}

TEST(SimOptions, FaultsRoundTripAndRefuseBadInput)
{
    Faults f;
    // Given without a number, noise and cut take their default rates. Both numbers of break are
    // seconds: 10:4 starts at 10 s and lasts 4 s.
    ASSERT_EQ(applyFaults("crc=0.02,noise,silent=3,break=10:4,stuck=7,cut,cell=5:4300,oldfw=9", f), "");
    EXPECT_DOUBLE_EQ(f.crcRate, 0.02);
    EXPECT_DOUBLE_EQ(f.noiseRate, defaultNoiseRate);
    EXPECT_EQ(f.silentBalancer, 3);
    EXPECT_EQ(f.stuckBalancer, 7);
    EXPECT_EQ(f.breakAtUs, 10'000'000);
    EXPECT_EQ(f.breakForUs, 4'000'000);
    EXPECT_DOUBLE_EQ(f.cutRate, defaultCutRate);
    EXPECT_EQ(f.oddCell, 5);
    EXPECT_EQ(f.oddCellMv, 4300);
    EXPECT_EQ(f.oldFirmware, 9);
    Faults back;
    ASSERT_EQ(applyFaults(faultsText(f), back), "");
    EXPECT_EQ(back, f);
    EXPECT_EQ(faultsText(Faults{}), "none");

    for (const char* bad : {"crc=2", "crc=x", "silent", "silent=0", "stuck=256", "break=5", "break=-1:2", "smoke",
                            "cell=5", "cell=0:3300", "cell=5:7000", "cell=5:x", "oldfw", "oldfw=300"}) {
        // A fresh copy for each text, so one refused input cannot affect the next.
        Faults keep = f;
        EXPECT_NE(applyFaults(bad, keep), "") << bad;
        EXPECT_EQ(keep, f) << bad;  // refused input changes nothing
    }
    EXPECT_EQ(parseRole("bms+balancers"), Role::BmsWithBalancers);
    EXPECT_FALSE(parseRole("master"));
}
