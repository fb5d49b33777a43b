// Any bytes given to the table reader either fail with WaveformError or give
// a consistent data set whose CSV form reads back with the same shape.
#include "waveform/formatter_ltspice.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

using LTSpice::FormatterLTSpice;

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes = size ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
    FormatterLTSpice f;
    try {
        std::istringstream in(bytes);
        f.ReadText(in);
    } catch (const LTSpice::WaveformError&) {
        return 0;
    }
    const auto vars = static_cast<size_t>(f.NumVariables());
    const auto points = static_cast<size_t>(f.NumPoints());
    Check(vars >= 1 && f.VarNames().size() == vars && f.VarUnits().size() == vars);
    Check(f.DataIndex().size() == points && f.DataReal().size() + 1 == vars);
    for (const auto& c : f.DataReal())
        Check(c.size() == points);
    // Large tables are checked above; writing them out again would only slow
    // the search.
    if (static_cast<std::uint64_t>(f.NumPoints()) * static_cast<std::uint64_t>(f.NumVariables()) > (1u << 16))
        return 0;

    std::ostringstream csv, text, raw;
    f.WriteCSV(csv);
    f.WriteText(text);
    f.WriteRaw(raw);

    FormatterLTSpice again;
    std::istringstream in(csv.str());
    again.ReadText(in);
    Check(again.NumVariables() == f.NumVariables() && again.NumPoints() == f.NumPoints());
    Check(again.VarNames() == f.VarNames());
    return 0;
}
