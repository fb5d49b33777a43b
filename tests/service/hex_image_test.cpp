#include "service/hex_image.h"

#include "hex_files.h"
#include "tester/text_format.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using service::HexError;
using testsupport::firmwareBytes;
using testsupport::srecHex;

std::vector<uint8_t> paddedTo16(std::vector<uint8_t> v)
{
    v.resize((v.size() + 15) / 16 * 16, 0xFF);
    return v;
}

TEST(HexImage, LoadsWhatTheHexToolWrote)
{
    testsupport::TempDir dir;
    struct Case {
        size_t size;
        int blocks;
    };
    // Whole blocks, whole records past a block, a tail srec_cat pads, the full buffer.
    const Case cases[] = {{2048 * 3, 3}, {2048 * 3 + 80, 4}, {2048 * 2 + 100, 3}, {2048, 1}, {100000, 49}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const auto bin = firmwareBytes(c.size, static_cast<uint32_t>(c.size));
        const auto r = service::loadHexImage(srecHex(dir, bin));
        ASSERT_TRUE(r.ok()) << service::hexErrorText(r.error) << " line " << r.line;
        EXPECT_EQ(r.image.bytes(), paddedTo16(bin));
        EXPECT_EQ(r.image.blockCount(), c.blocks);
        EXPECT_EQ(r.image.version(), 0x00010203u);
        EXPECT_EQ(tester::versionToString(r.image.version()), "v01.02-beta03");
        // The last block is the tail of the image, then erased flash.
        const auto last = r.image.block(c.blocks - 1);
        const size_t from = static_cast<size_t>(c.blocks - 1) * 2048;
        for (size_t i = 0; i < 2048; ++i)
            ASSERT_EQ(last[i], r.image.at(from + i)) << i;
        EXPECT_EQ(last[2047], from + 2048 <= r.image.length() ? r.image.bytes()[from + 2047] : 0xFF);
    }
}

TEST(HexImage, LowerCaseDigitsAndCrLfLoadTheSameImage)
{
    testsupport::TempDir dir;
    const auto bin = firmwareBytes(2048 + 64);
    const std::string upper = srecHex(dir, bin);
    std::string lower = upper, crlf;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    for (char c : upper) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    ASSERT_NE(lower, upper);
    for (const std::string* text : {&lower, &crlf}) {
        const auto r = service::loadHexImage(*text);
        ASSERT_TRUE(r.ok()) << service::hexErrorText(r.error);
        EXPECT_EQ(r.image.bytes(), bin);
    }
}

TEST(HexImage, StartsAt7000AndThenTakesEveryRecordWhateverItsAddress)
{
    testsupport::TempDir dir;
    const auto before = firmwareBytes(64, 7), first = firmwareBytes(48, 8), after = firmwareBytes(32, 9);
    const auto r = service::loadHexImage(srecHex(dir, {{before, 0x6000}, {first, 0x7000}, {after, 0x9000}}));
    ASSERT_TRUE(r.ok());
    std::vector<uint8_t> expected = first;
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_EQ(r.image.bytes(), expected);
    // Too short for the version field: erased, whatever the buffer held before.
    EXPECT_EQ(r.image.version(), 0xFFFFFFFFu);
    EXPECT_EQ(tester::versionToString(r.image.version()), "---");
}

TEST(HexImage, DamagedFilesAreRefusedWithTheLine)
{
    const std::string header = ":020000040000FA\n";
    const std::string good = ":10700000A7A9C33CCF3D81A2B53485D6CA801ED086\n";
    const std::string good2 = ":107010006DB79245CC638D07E8644826A26530AE13\n";
    const std::string end = ":00000001FF\n";
    struct Case {
        const char* name;
        std::string text;
        HexError error;
        int line;
    };
    const Case cases[] = {
        {"checksum", header + good + ":107010006DB79245CC638D07E8644826A26530AE14\n" + end, HexError::Checksum, 3},
        {"short line", header + good + ":107010006DB79245CC638D07E8644826A26530AE\n" + end, HexError::MalformedRecord, 3},
        {"long line", header + good + ":107010006DB79245CC638D07E8644826A26530AE1300\n", HexError::MalformedRecord, 3},
        {"start line cut short", header + ":107000\n" + good2, HexError::MalformedRecord, 2},
        {"non-hex digit", header + good + ":107010006DB79245CC638D07E8644826A265G0AE13\n", HexError::MalformedRecord, 3},
        {"empty file", "", HexError::NoStartRecord, 0},
        {"no start record", header + ":106000006DB79245CC638D07E8644826A26530AE23\n" + end, HexError::NoStartRecord, 0},
        {"shorter data record inside", header + good + ":04701000A27AF21D5E\n" + good2, HexError::ShortDataRecord, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = service::loadHexImage(c.text);
        EXPECT_EQ(r.error, c.error) << service::hexErrorText(r.error);
        EXPECT_EQ(r.line, c.line);
        EXPECT_EQ(r.image.length(), 0u);
    }
    // Damage before the start record is not read; the file without a final line end loads.
    const auto skipped = service::loadHexImage(":10600000zz\n:04600000A27AF21D5E\n" + good + good2.substr(0, good2.size() - 1));
    ASSERT_TRUE(skipped.ok()) << service::hexErrorText(skipped.error);
    EXPECT_EQ(skipped.image.length(), 32u);
}

TEST(HexImage, MoreThanTheBufferIsRefused)
{
    testsupport::TempDir dir;
    const auto r = service::loadHexImage(srecHex(dir, firmwareBytes(100000 + 16)));
    EXPECT_EQ(r.error, HexError::TooLarge);
    EXPECT_EQ(r.bytesRead, 100000u);
    EXPECT_EQ(r.image.length(), 0u);
    // A giant line without line ends is cut off, not held.
    const auto huge = service::loadHexImage(":107000" + std::string(5'000'000, 'A'));
    EXPECT_EQ(huge.error, HexError::MalformedRecord);
}

TEST(HexImage, FileNameMustEndInHexAsWritten)
{
    EXPECT_TRUE(service::isUpdateFileName("/tmp/fw.hex"));
    EXPECT_TRUE(service::isUpdateFileName("/tmp/fwhex"));
    EXPECT_FALSE(service::isUpdateFileName("/tmp/fw.HEX"));
    EXPECT_FALSE(service::isUpdateFileName("/tmp/fw.hex.bak"));
}

} // namespace
