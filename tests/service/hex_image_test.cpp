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

// What editors and other systems make of the same file: lower case, CR LF,
// CR alone (old Mac tools), a UTF-8 byte-order mark in front.
TEST(HexImage, TextVariantsLoadTheSameImage)
{
    testsupport::TempDir dir;
    const auto bin = firmwareBytes(2048 + 64);
    const std::string upper = srecHex(dir, bin);
    std::string lower = upper, crlf, cr;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    for (char c : upper) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
        cr += c == '\n' ? '\r' : c;
    }
    std::string bom = "\xEF\xBB\xBF" + crlf;
    ASSERT_NE(lower, upper);
    for (const std::string* text : {&lower, &crlf, &cr, &bom}) {
        SCOPED_TRACE(text == &cr ? "CR only" : text == &bom ? "byte-order mark" : text == &crlf ? "CR LF" : "lower case");
        const auto r = service::loadHexImage(*text);
        ASSERT_TRUE(r.ok()) << service::hexErrorText(r.error) << " line " << r.line;
        EXPECT_EQ(r.image.bytes(), bin);
        // Fed one character at a time, a CR LF split between pieces is still one line end.
        service::HexLoader loader;
        for (char c : *text)
            loader.feed(std::string_view(&c, 1));
        EXPECT_EQ(loader.finish().image.bytes(), bin);
    }
    // Line numbers count CR-only line ends too.
    std::string damaged = cr;
    damaged[damaged.find(":107010") + 20] = 'x';
    const auto r = service::loadHexImage(damaged);
    EXPECT_EQ(r.error, HexError::MalformedRecord);
    EXPECT_EQ(r.line, 3);
}

// Compilers and srec_cat without padding end an image with a shorter record
// (":08..." for 5000 bytes): every record lands at its own address, and the
// image is the one the padded file gives.
TEST(HexImage, ShorterRecordsLandAtTheirAddresses)
{
    testsupport::TempDir dir;
    for (const size_t size : {size_t{5000}, size_t{2048 * 2 + 100}, size_t{17}, size_t{2048}}) {
        SCOPED_TRACE(size);
        const auto bin = firmwareBytes(size, static_cast<uint32_t>(size));
        const std::string plain = srecHex(dir, bin, false);
        const auto r = service::loadHexImage(plain);
        ASSERT_TRUE(r.ok()) << service::hexErrorText(r.error) << " line " << r.line;
        EXPECT_EQ(r.image.bytes(), paddedTo16(bin));
        EXPECT_EQ(r.image.bytes(), service::loadHexImage(srecHex(dir, bin)).image.bytes());
    }
    // Records out of order and short records mid-image still land where they say.
    const std::string hex = ":020000040000FA\n"
                            ":08700000010203040506070864\n"
                            ":08701000A27AF21D5E6DB79239\n"
                            ":04700800A0B0C0D0A4\n"
                            ":00000001FF\n";
    const auto r = service::loadHexImage(hex);
    ASSERT_TRUE(r.ok()) << service::hexErrorText(r.error) << " line " << r.line;
    std::vector<uint8_t> expected = {1, 2, 3, 4, 5, 6, 7, 8, 0xA0, 0xB0, 0xC0, 0xD0, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xA2, 0x7A, 0xF2, 0x1D, 0x5E, 0x6D, 0xB7, 0x92};
    expected.resize(32, 0xFF);
    EXPECT_EQ(r.image.bytes(), expected);
}

TEST(HexImage, StartsAt7000AndPlacesLaterRecordsAtTheirAddresses)
{
    testsupport::TempDir dir;
    const auto before = firmwareBytes(64, 7), first = firmwareBytes(48, 8), after = firmwareBytes(32, 9);
    const auto r = service::loadHexImage(srecHex(dir, {{before, 0x6000}, {first, 0x7000}, {after, 0x9000}}));
    ASSERT_TRUE(r.ok());
    // The gap between the parts stays erased flash.
    std::vector<uint8_t> expected = first;
    expected.resize(0x2000, 0xFF);
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_EQ(r.image.bytes(), expected);
    // The version field falls in the gap: erased, whatever the buffer held before.
    EXPECT_EQ(r.image.version(), 0xFFFFFFFFu);
    EXPECT_EQ(tester::versionToString(r.image.version()), "---");
    // Past 64 KiB the extended address record carries the upper address.
    const auto big = firmwareBytes(0x10000, 10);
    const auto far = service::loadHexImage(srecHex(dir, big));
    ASSERT_TRUE(far.ok()) << service::hexErrorText(far.error) << " line " << far.line;
    EXPECT_EQ(far.image.bytes(), big);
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
        {"short record's checksum", header + good + ":04701000A27AF21D52\n", HexError::Checksum, 3},
        {"overlap", header + good + ":04700C00A27AF21D55\n", HexError::Overlap, 3},
        {"same record twice", header + good + good, HexError::Overlap, 3},
        {"before the image", header + good + ":04600000A27AF21D71\n", HexError::OutsideImage, 3},
        {"past the buffer", header + good + ":020000040002F8\n" + good2, HexError::TooLarge, 4},
        {"32-byte record", header + good + ":20701000" + std::string(64, '0') + "60\n", HexError::LongDataRecord, 3},
        {"count and length disagree", header + good + ":0870100001020304\n", HexError::MalformedRecord, 3},
        {"address record of wrong size", header + good + ":0100000400FB\n", HexError::MalformedRecord, 3},
        {"unknown record type", header + good + ":00000009F7\n" + good2, HexError::MalformedRecord, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = service::loadHexImage(c.text);
        EXPECT_EQ(r.error, c.error) << service::hexErrorText(r.error);
        EXPECT_EQ(r.line, c.line);
        EXPECT_EQ(r.image.length(), 0u);
    }
    // Every reason has its own words for the updater's log.
    std::vector<std::string_view> texts;
    for (const auto& c : cases)
        texts.push_back(service::hexErrorText(c.error));
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(std::unique(texts.begin(), texts.end()) - texts.begin(), 7);
    EXPECT_EQ(service::hexErrorText(HexError::Checksum), "checksum");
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
