// Every form a serial takes, over serials a pack could send to break out of
// its place: terminal escapes, line breaks, NUL, bytes that are not UTF-8,
// quotes and markup, path pieces.
#include "bus/serial_text.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace {

bool validUtf8(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        const size_t n = bus::utf8Length(s, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

bool printable(const std::string& s)
{
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F || (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0))
            return false;
    }
    return true;
}

struct Case {
    std::string serial, list, terminal, fileName, xml;
};

const Case hostile[] = {
    {"A\x1B[2J", "A?[2J", "A\\x1B[2J", "A__2J", "A\\x1B[2J"},
    {"CR\rLF\n", "CR?LF?", "CR\\x0DLF\\x0A", "CR_LF_", "CR\\x0DLF\\x0A"},
    {"NUL\0IN"s, "NUL", "NUL\\x00IN", "NUL_IN", "NUL\\x00IN"},
    {"\xFF\x80Z", "\xC3\xBF?Z", "\\xFF\\x80Z", "__Z", "\\xFF\\x80Z"},
    {"\"q'", "\"q'", "\"q'", "_q_", "&quot;q&#39;"},
    {"<b>&x", "<b>&x", "<b>&x", "_b__x", "&lt;b&gt;&amp;x"},
    {"../etc/pw", "../etc/pw", "../etc/pw", "___etc_pw", "../etc/pw"},
    {"a\\x41", "a\\x41", "a\\x5Cx41", "a_x41", "a\\x5Cx41"},
    // U+009B, a C1 control some terminals take as the start of a sequence.
    {"C1\xC2\x9B" "2J", "C1\xC3\x82?2J", "C1\\xC2\\x9B2J", "C1__2J", "C1\\xC2\\x9B2J"},
    {"\xC3\xA9t\xC3\xA9-1", "\xC3\x83\xC2\xA9t\xC3\x83\xC2\xA9-1", "\xC3\xA9t\xC3\xA9-1", "__t__-1", "\xC3\xA9t\xC3\xA9-1"},
    {"", "", "", "unknown", ""},
};

TEST(SerialText, EachOutputHasItsRule)
{
    for (const Case& c : hostile) {
        SCOPED_TRACE(bus::terminalSerial(c.serial));
        EXPECT_EQ(bus::serialText(c.serial), c.list);
        EXPECT_EQ(bus::terminalSerial(c.serial), c.terminal);
        EXPECT_EQ(bus::fileNameSerial(c.serial), c.fileName);
        EXPECT_EQ(bus::xmlSerial(c.serial), c.xml);
        EXPECT_EQ(bus::jsonSerial(c.serial), c.terminal);

        // What every form promises, whatever the bytes.
        EXPECT_EQ(bus::parseTerminalSerial(bus::terminalSerial(c.serial)), c.serial);
        for (const std::string& shown : {bus::serialText(c.serial), bus::terminalSerial(c.serial), bus::xmlSerial(c.serial)}) {
            EXPECT_TRUE(validUtf8(shown)) << shown;
            EXPECT_TRUE(printable(shown)) << shown;
        }
        EXPECT_EQ(bus::xmlSerial(c.serial).find_first_of("<>\"'"), std::string::npos);
        EXPECT_EQ(bus::fileNameSerial(c.serial).find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
    }
}

TEST(SerialText, EveryByteSurvivesTheTerminalForm)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    const std::string shown = bus::terminalSerial(all);
    EXPECT_TRUE(validUtf8(shown));
    EXPECT_TRUE(printable(shown));
    EXPECT_EQ(bus::parseTerminalSerial(shown), all);
    // What a user types: lower-case escapes too; a lone backslash stays one.
    EXPECT_EQ(bus::parseTerminalSerial("a\\x1bb\\"), "a\x1B" "b\\");
}

TEST(SerialText, ReportTextKeepsLinesAndBackslashes)
{
    EXPECT_EQ(bus::reportText("step \"1\"\tok\nC:\\plans\r\x1B[0m"), "step \"1\"\tok\nC:\\plans\\x0D\\x1B[0m");
    EXPECT_EQ(bus::reportText("bad \xFF\xC2\x85 end"), "bad \\xFF\\xC2\\x85 end");
    EXPECT_EQ(bus::xmlText("a<b & 'c'\n"), "a&lt;b &amp; &#39;c&#39;\n");
    // A serial already in its terminal form passes free-text cleaning unchanged.
    for (const Case& c : hostile)
        EXPECT_EQ(bus::reportText(c.terminal), c.terminal);
}

} // namespace
