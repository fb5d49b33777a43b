/*
 * Turns serial bytes and free text into the form each output needs, with no shared state. The
 * terminal, JSON, XML and report forms all pass through escaped(), which asks utf8Length() whether
 * a sequence may stay; the XML forms then run entities() over that result. serialText() and
 * fileNameSerial() judge each byte on its own, without the UTF-8 check.
 */
#include "bus/serial_text.h"

namespace bus {

// i must be below s.size(), because the lead byte is read before any length check.
size_t utf8Length(std::string_view s, size_t i)
{
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned c = b(i);
    if (c < 0x80)
        return 1;
    size_t n;
    unsigned cp;
    // C0 and C1 could only start overlong pairs and F5 upward would exceed U+10FFFF, so none of
    // them counts as a lead byte.
    if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
    else return 0;
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // A value must need its length: E0 80 AF decodes to 0x2F, below 0x800, and is refused.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

namespace {

void appendEscaped(std::string& out, unsigned char c)
{
    static const char hex[] = "0123456789ABCDEF";
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 0xF];
}

// The terminal form, with tab and newline kept and the backslash left alone
// for free text.
std::string escaped(std::string_view s, bool freeText)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t n = utf8Length(s, i);
        // C1 controls arrive as C2 80..C2 9F; a terminal may act on them.
        const bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0;
        const bool kept = freeText && (c == '\t' || c == '\n' || c == '\\');
        // An invalid byte is escaped alone and the scan resumes right after it, so a valid
        // sequence that follows survives. A C1 pair is escaped whole: C2 9B becomes \xC2\x9B.
        if (!kept && (n == 0 || c < 0x20 || c == 0x7F || c == '\\' || c1)) {
            for (size_t k = 0; k < (c1 ? 2u : 1u); ++k)
                appendEscaped(out, static_cast<unsigned char>(s[i + k]));
            i += c1 ? 2 : 1;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

// One pass over the input, so the ampersand of an added entity is not escaped again.
std::string entities(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

std::string serialText(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    for (const char ch : raw) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == 0)
            break;
        if (c >= 0x20 && c < 0x7F) {
            out += ch;
        } else if (c >= 0xA0) {
            // Values up to 0xFF fit two UTF-8 bytes: 0xE9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += '?';
        }
    }
    return out;
}

std::string terminalSerial(std::string_view bytes) { return escaped(bytes, false); }

std::string parseTerminalSerial(std::string_view t)
{
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
        // A backslash that does not start a full \xNN stays literal. After a match the index skips
        // all four characters, so the backslash decoded from \x5C cannot begin another escape.
        if (t[i] == '\\' && i + 3 < t.size() && (t[i + 1] == 'x' || t[i + 1] == 'X') && hex(t[i + 2]) >= 0 &&
            hex(t[i + 3]) >= 0) {
            out += static_cast<char>(hex(t[i + 2]) * 16 + hex(t[i + 3]));
            i += 3;
        } else {
            out += t[i];
        }
    }
    return out;
}

std::string fileNameSerial(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        // A two-byte UTF-8 letter fails on both bytes and becomes two underscores.
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        out += plain ? c : '_';
    }
    return out.empty() ? std::string("unknown") : out;
}

// Escaping comes first, so control bytes that XML forbids are already plain \xNN text when the
// entities are added.
std::string xmlSerial(std::string_view bytes) { return entities(terminalSerial(bytes)); }

std::string jsonSerial(std::string_view bytes) { return terminalSerial(bytes); }

std::string reportText(std::string_view text) { return escaped(text, true); }

std::string xmlText(std::string_view text) { return entities(reportText(text)); }

} // namespace bus
