#pragma once
// Byte fixtures shared by the waveform tests.
#include <cstdint>
#include <cstdlib>
#include <string>

// "00 00 80 3F" -> those four bytes; white space is only for the eye.
inline std::string Hex(const std::string& text)
{
    std::string digits;
    for (const char c : text)
        if (c != ' ')
            digits += c;
    std::string out;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out += static_cast<char>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

// A complex AC data set in exactly the form the writer produces: two rows of
// frequency, V(out) and I(R1).
inline std::string ComplexRawHeader()
{
    return "Title: ac\n"
           "Date: Sun Dec 13 21:45:04 2026\n"
           "Plotname: AC Analysis\n"
           "Flags: complex forward log\n"
           "No. Variables: 3\n"
           "No. Points:            2\n"
           "Offset:   0.0000000000000000e+000\n"
           "Command: sim\n"
           "Variables:\n"
           "\t0\tfrequency\tfrequency\n"
           "\t1\tV(out)\tvoltage\n"
           "\t2\tI(R1)\tcurrent\n"
           "Binary:\n";
}

inline std::string ComplexRawRows()
{
    // row 0: 1000 | 0 | (1.5, -0.25) | (0.001, 2)
    // row 1: 10000 | 0 | (0.5, 0.125) | (-3, 0)
    return Hex("00 00 00 00 00 40 8F 40  00 00 00 00 00 00 00 00"
               "00 00 00 00 00 00 F8 3F  00 00 00 00 00 00 D0 BF"
               "FC A9 F1 D2 4D 62 50 3F  00 00 00 00 00 00 00 40") +
           Hex("00 00 00 00 00 88 C3 40  00 00 00 00 00 00 00 00"
               "00 00 00 00 00 00 E0 3F  00 00 00 00 00 00 C0 3F"
               "00 00 00 00 00 00 08 C0  00 00 00 00 00 00 00 00");
}

inline std::string ComplexRaw() { return ComplexRawHeader() + ComplexRawRows(); }
