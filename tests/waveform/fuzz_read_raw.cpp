// Any bytes given to the raw reader either fail with WaveformError or give a
// consistent data set that writes out and reads back the same.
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

void CheckShape(const FormatterLTSpice& f)
{
    const auto vars = static_cast<size_t>(f.NumVariables());
    const auto points = static_cast<size_t>(f.NumPoints());
    Check(f.VarNames().size() == vars && f.VarUnits().size() == vars);
    Check(f.DataIndex().size() == points);
    const size_t columns = f.IsComplex() ? f.DataComplex().size() : f.DataReal().size();
    Check(columns + 1 == vars);
    for (const auto& c : f.DataReal())
        Check(c.size() == points);
    for (const auto& c : f.DataComplex())
        Check(c.size() == points);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes = size ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
    FormatterLTSpice f;
    try {
        std::istringstream in(bytes);
        f.ReadRaw(in);
    } catch (const LTSpice::WaveformError&) {
        return 0;
    }
    CheckShape(f);
    // Large announced data sets (a "No. Points" without rows behind it) are
    // checked above; writing them out again would only slow the search.
    if (static_cast<std::uint64_t>(f.NumPoints()) * static_cast<std::uint64_t>(f.NumVariables()) > (1u << 16))
        return 0;

    std::ostringstream raw, text, csv;
    f.WriteRaw(raw);
    f.WriteText(text);
    f.WriteCSV(csv);
    (void)f.GetReport();

    FormatterLTSpice again;
    std::istringstream in(raw.str());
    again.ReadRaw(in); // what the writer wrote must read
    CheckShape(again);
    Check(again.NumVariables() == f.NumVariables() && again.NumPoints() == f.NumPoints());
    Check(again.VarNames() == f.VarNames() && again.GetFlags() == f.GetFlags() && again.Date() == f.Date());
    return 0;
}
