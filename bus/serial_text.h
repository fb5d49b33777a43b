#pragma once
// A serial is a wire value: up to 11 bytes a pack sends, any bytes at all.
// Each place that shows or stores one has its own rule, and all of them are
// here, so no reader sees a serial written by another reader's rule.
//
//  list      serialText         what the lists, sniffer, recordings, plot legends and frame
//                               texts show: each byte the Latin-1 character it encodes (the
//                               tool sends a typed character's low 8 bits, so this is the way
//                               back), as UTF-8; control bytes (below 0x20, 0x7F-0x9F) become
//                               '?'; ends at the first NUL. One printable line, valid UTF-8;
//                               recordings and their golden files depend on it byte for byte.
//  terminal  terminalSerial     valid UTF-8 as it is; control bytes (C0, DEL, and C1 code
//                               points), bytes that are not UTF-8 and the backslash as \xNN, so
//                               nothing a pack sent can steer a terminal. Reversible:
//                               parseTerminalSerial reads it back (and what a user types).
//  file name fileNameSerial     ASCII letters, digits and '-' as they are, every other byte
//                               '_' (so '/', '..', blanks and controls cannot leave or hide in
//                               a folder); "unknown" for an empty serial.
//  XML       xmlSerial          the terminal form with & < > " ' as entities: an attribute
//                               value or element text of valid XML 1.0.
//  JSON      jsonSerial         the terminal form: valid UTF-8, non-printable bytes as \xNN;
//                               the JSON writer adds its own escapes for '"' and '\'.
//
// Free text in reports (plan and step names, messages) follows reportText:
// the terminal form except that tab and newline stay and a backslash is
// itself; xmlText adds the entities.
#include <cstddef>
#include <string>
#include <string_view>

namespace bus {

std::string serialText(std::string_view raw);
std::string terminalSerial(std::string_view bytes);
std::string parseTerminalSerial(std::string_view typed);
std::string fileNameSerial(std::string_view bytes);
std::string xmlSerial(std::string_view bytes);
std::string jsonSerial(std::string_view bytes);

std::string reportText(std::string_view text);
std::string xmlText(std::string_view text);

// Length of the valid UTF-8 sequence at s[i] (0 if there is none): overlong
// forms, surrogates and code points past U+10FFFF are not valid.
size_t utf8Length(std::string_view s, size_t i);

} // namespace bus
