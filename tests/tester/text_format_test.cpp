#include "tester/text_format.h"

#include <gtest/gtest.h>

namespace {

TEST(ConvertHex1, PadsToEvenDigitsAndMinimumWidth)
{
    struct Case {
        uint64_t value;
        int minDigits;
        const char* text;
    };
    const Case cases[] = {
        {0x5, 2, "05"},
        {0x123, 4, "0123"},
        {0x12345, 0, "012345"},  // odd digit count gets one leading zero
        {0xA3, 4, "00A3"},
        {0xA602, 4, "A602"},
        {0x80, 2, "80"},
        {0x5, 3, "0005"},        // an odd minimum still ends even
        {0x0, 0, "00"},
        {0xabcdef, 2, "ABCDEF"}, // upper case
        {0xFFFFFFFFFFFFFFFFull, 2, "FFFFFFFFFFFFFFFF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tester::ConvertHex1(c.value, c.minDigits), c.text) << std::hex << c.value << " min " << c.minDigits;
}

TEST(VersionToString, MajorMinorAndBeta)
{
    struct Case {
        uint32_t word;
        const char* text;
    };
    const Case cases[] = {
        {0x000102FF, "v01.02"},
        {0x00020006, "v02.00-beta06"},
        {0x12345678, "v34.56-beta78"},  // top byte ignored
        {0xFFFFFFFF, "---"},
        {0x00FFFFFF, "---"},
        {0xAAFFFFFF, "---"},            // erased low 24 bits, whatever the top byte
        {0x00FFFFFE, "vFF.FF-betaFE"},
        {0x00000000, "v00.00-beta00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tester::versionToString(c.word), c.text) << std::hex << c.word;
}

} // namespace
