/*
 * Holds one waveform data set, an index column plus value columns, and writes it as a raw file,
 * tab-separated text or CSV. Init or one of the Create calls sets the shape, the setters and
 * GrabData fill names and samples, and the Write calls build the whole output in memory before
 * sending it to a file or stream. Samples are stored per column, as real or complex values
 * depending on IsComplex(), but are written row by row. The counts, the name and unit lists and
 * the sample arrays must agree, because the writers index by the counts without checking.
 */
#include "waveform/formatter_ltspice.h"

#include "waveform/byte_order.h"
#include "waveform/raw_words.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <ostream>
#include <utility>

namespace LTSpice {

namespace {

// Line end of the report, text and CSV forms; the raw header uses a bare "\n".
constexpr std::string_view kCrLf = "\r\n";

std::string_view UnitFromLetter(std::string_view name)
{
    // The match is case-sensitive: "V(out)" gives voltage, but "v(out)" and an empty name give
    // unknown.
    switch (name.empty() ? '\0' : name.front()) {
    case 'V': return "voltage";
    case 'I': return "current";
    case 'P': return "power";
    case 'F': return "frequency";
    case 'R': case 'X': case 'Z': return "impedance";
    case 'G': case 'B': case 'Y': return "conductance";
    case 'C': return "capacitance";
    case 'M': case 'L': return "inductance";
    case 'N': case 'Q': case 'D': return "none";
    case 'T': return "phase";
    default: return "unknown";
    }
}

void WriteFile(const std::string& fileName, const std::string& bytes)
{
    // Binary mode keeps the line ends and sample bytes exactly as built. An existing file is
    // emptied at this point, so its old content is gone even if the write fails later.
    std::ofstream f(fileName, std::ios::binary | std::ios::trunc);
    if (!f)
        throw WaveformError("cannot create " + fileName);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    f.close(); // flushes; a full disk shows here at the latest
    if (f.fail())
        throw WaveformError("cannot write " + fileName);
}

void WriteStream(std::ostream& out, const std::string& bytes)
{
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing before the test brings out errors that buffering would hide until after the return.
    // The stream stays open and belongs to the caller.
    out.flush();
    if (!out)
        throw WaveformError("cannot write the waveform data");
}

std::string E6(double v) { return FormatExponential(v, 6); }

} // namespace

std::string_view PlotName(PlotType type)
{
    const auto i = static_cast<size_t>(type);
    // A value outside the table falls back to the first name; a negative one becomes a huge size_t
    // and takes the same path.
    return i < detail::kPlotNames.size() ? detail::kPlotNames[i] : detail::kPlotNames[0];
}

FormatterLTSpice::FormatterLTSpice() = default;

// Fits the arrays to the current counts, so callers set rawNumVariables and rawNumPoints first.
// Samples already in the kept representation survive, new real cells start at zero, and the other
// representation is emptied so that just one holds data.
void FormatterLTSpice::ResizeData()
{
    const auto points = static_cast<size_t>(rawNumPoints);
    const auto columns = static_cast<size_t>(ValueColumns());
    rawDataIndex.resize(points);
    if (IsComplex()) {
        rawDataReal.clear();
        rawDataComplex.resize(columns);
        for (auto& c : rawDataComplex)
            c.resize(points);
    } else {
        rawDataComplex.clear();
        rawDataReal.resize(columns);
        for (auto& c : rawDataReal)
            c.resize(points);
    }
}

// Resets to a data set with the index column alone and no rows. rawNumVariables counts that index
// column, which is why it starts at 1. m_fileName is left as it was.
void FormatterLTSpice::Init(std::string_view name)
{
    rawTitle = "Quenlar Solutions";
    rawDate = DateTime::Now();
    rawPlottype = PlotType::TransientAnalysis;
    rawFlags = RawFlags::Real | RawFlags::Forward;
    rawNumVariables = 1;
    rawNumPoints = 0;
    rawOffset = 0;
    rawCommand = std::string(name);
    rawBackannotation.clear();
    rawFiletype = FileType::Binary;
    rawVarNames = {"time"};
    rawVarUnits = {"time"};
    rawDataIndex.clear();
    rawDataReal.clear();
    rawDataComplex.clear();
}

void FormatterLTSpice::AddChannel(std::string_view channel)
{
    // Guards the increment below against overflow.
    if (rawNumVariables == INT_MAX)
        throw WaveformError("too many columns");
    const char first = channel.empty() ? '\0' : channel.front();
    rawVarNames.emplace_back(channel);
    rawVarUnits.emplace_back(first == 'V' ? "V" : first == 'I' ? "I" : "?");
    // The count must grow before ResizeData, which derives the number of value columns from the
    // data set's shape. Earlier columns keep their samples.
    ++rawNumVariables;
    ResizeData();
}

// Replaces all samples at once. The first series decides the number of rows and supplies the index
// values; the x values of the others are not read. A wrong number of series returns false and
// changes nothing, while too many points throws.
bool FormatterLTSpice::GrabData(const std::vector<Series>& series)
{
    if (series.size() != static_cast<size_t>(ValueColumns()))
        return false;
    const size_t points = series.empty() ? 0 : series.front().size();
    if (points > static_cast<size_t>(INT_MAX))
        throw WaveformError("too many points");

    // Built aside so that a failed allocation leaves the data set untouched.
    std::vector<double> index(points);
    for (size_t k = 0; k < points; ++k)
        index[k] = series.front()[k].x;
    std::vector<std::vector<float>> real;
    std::vector<std::vector<Complex>> complex;
    if (IsComplex())
        complex.assign(series.size(), std::vector<Complex>(points));
    else
        real.assign(series.size(), std::vector<float>(points));
    for (size_t j = 0; j < series.size(); ++j) {
        // With series of 100, 80 and 120 points there are 100 rows: the second column keeps zeros
        // in its last 20 rows if real, and the third loses its last 20 points.
        const size_t n = std::min(points, series[j].size());
        for (size_t k = 0; k < n; ++k) {
            if (IsComplex())
                complex[j][k] = Complex{series[j][k].y, 0};
            else
                real[j][k] = static_cast<float>(series[j][k].y);
        }
    }
    // From here on there are just an assignment and moves, so the count and the arrays change
    // together.
    rawNumPoints = static_cast<int>(points);
    rawDataIndex = std::move(index);
    rawDataReal = std::move(real);
    rawDataComplex = std::move(complex);
    return true;
}

void FormatterLTSpice::CreateScopeBuffer(std::string_view headerName, int channels, int dataPoints,
                                         double sampleRate)
{
    // INT_MAX channels is refused because the index column adds one to the count.
    if (channels < 0 || channels == INT_MAX || dataPoints < 0)
        throw WaveformError("channel or point count out of range");
    if (!std::isfinite(sampleRate) || sampleRate <= 0)
        throw WaveformError("sample rate must be a positive number");
    // The new data set is built in a temporary, so a failed allocation leaves this object as it
    // was. The file name is carried over just before the final move.
    FormatterLTSpice t;
    t.Init(headerName);
    t.rawNumVariables = channels + 1;
    t.rawNumPoints = dataPoints;
    t.rawVarNames.resize(static_cast<size_t>(t.rawNumVariables));
    t.rawVarUnits.resize(static_cast<size_t>(t.rawNumVariables));
    t.ResizeData();
    // The index is time in seconds from zero if sampleRate is per second: at 1000 the rows start
    // 0, 0.001, 0.002. Column 0 keeps the name "time" from Init, and the value columns have empty
    // names until they are set.
    for (int k = 0; k < dataPoints; ++k)
        t.rawDataIndex[static_cast<size_t>(k)] = k / sampleRate;
    t.m_fileName = std::move(m_fileName);
    *this = std::move(t);
}

void FormatterLTSpice::CreateSweepBuffer(std::string_view headerName, int channels, int dataPoints,
                                         std::string_view unitName)
{
    if (channels < 0 || channels == INT_MAX || dataPoints < 0)
        throw WaveformError("channel or point count out of range");
    FormatterLTSpice t;
    t.Init(headerName);
    t.rawPlottype = PlotType::ACAnalysis;
    t.rawNumVariables = channels + 1;
    t.rawNumPoints = dataPoints;
    t.rawVarNames.resize(static_cast<size_t>(t.rawNumVariables));
    t.rawVarUnits.resize(static_cast<size_t>(t.rawNumVariables));
    // unitName serves as both name and unit of the index column. The index values stay zero until
    // SetData or GrabData supplies them.
    t.rawVarNames[0] = std::string(unitName);
    t.rawVarUnits[0] = std::string(unitName);
    t.ResizeData();
    t.m_fileName = std::move(m_fileName);
    *this = std::move(t);
}

// Stores one channel of raw sample bytes. id is the variable number as listed in the header, so 0
// is the index column and is refused, and value column id is found at array position id - 1. Rows
// beyond the given data keep their former values.
void FormatterLTSpice::SetSampleData(int id, std::string_view channelName, std::string_view channelUnit,
                                     std::span<const std::uint8_t> data, double Scale, double Offset)
{
    if (id < 1 || id >= rawNumVariables)
        throw WaveformError("no value column " + FormatInteger(id));
    if (data.size() > static_cast<size_t>(rawNumPoints))
        throw WaveformError("more samples than points");

    std::string_view prefix;
    if (channelUnit == "voltage")
        prefix = "V(";
    else if (channelUnit == "current")
        prefix = "I(";
    else if (channelUnit == "power")
        prefix = "P(";
    else if (channelUnit == "frequency")
        prefix = "F(";
    const auto col = static_cast<size_t>(id);
    // Channel "CH1" with unit "voltage" becomes "V(CH1)". For a unit outside the four above, the
    // column keeps its old name and unit, but its samples are still stored.
    if (!prefix.empty()) {
        rawVarNames[col] = std::string(prefix) + std::string(channelName) + ")";
        rawVarUnits[col] = std::string(channelUnit);
    }
    for (size_t k = 0; k < data.size(); ++k) {
        // The byte is read as a signed number, and Offset is subtracted before scaling. Byte 0xCD
        // is -51, which gives -2; with Offset 0.5 and Scale 2 the stored value is -5.
        const double sample = static_cast<std::int8_t>(data[k]);
        const double value = (sample / 25.5 - Offset) * Scale;
        if (IsComplex())
            rawDataComplex[col - 1][k] = Complex{value, 0};
        else
            rawDataReal[col - 1][k] = static_cast<float>(value);
    }
}

void FormatterLTSpice::SetChannelNames(std::span<const std::string> channelNames)
{
    if (channelNames.size() > static_cast<size_t>(ValueColumns()))
        throw WaveformError("more names than value columns");
    for (size_t j = 0; j < channelNames.size(); ++j) {
        // Position 0 belongs to the index column, so names start at 1. Columns beyond the given
        // names keep theirs.
        rawVarNames[j + 1] = channelNames[j];
        rawVarUnits[j + 1] = std::string(UnitFromLetter(channelNames[j]));
    }
}

void FormatterLTSpice::SetData(int address, double dataIndex, std::span<const float> dataReal)
{
    // address is a zero-based row. Both checks run before the first store, so a refused row
    // changes nothing.
    if (address < 0 || address >= rawNumPoints)
        throw WaveformError("no row " + FormatInteger(address));
    if (dataReal.size() != static_cast<size_t>(ValueColumns()))
        throw WaveformError("a row needs one value per value column");
    const auto k = static_cast<size_t>(address);
    rawDataIndex[k] = dataIndex;
    for (size_t j = 0; j < dataReal.size(); ++j) {
        if (IsComplex())
            rawDataComplex[j][k] = Complex{dataReal[j], 0};
        else
            rawDataReal[j][k] = dataReal[j];
    }
}

// The offset is only recorded for the header; the index values are neither shifted here nor when
// written.
void FormatterLTSpice::SetOffset(double timeOffset) { rawOffset = timeOffset; }

// Builds the header for the raw file or, with report set, for people to read. The raw form pads
// the point count and prints the offset with 17 significant digits, enough to restore the exact
// double; the report shortens both.
std::string FormatterLTSpice::Header(bool report) const
{
    const std::string_view eol = report ? kCrLf : std::string_view("\n");
    std::string h;
    h += "Title: " + rawTitle;
    h += eol;
    h += "Date: " + FormatDate(rawDate);
    h += eol;
    h += "Plotname: ";
    h += PlotName(rawPlottype);
    h += eol;
    h += "Flags:";
    // Words appear in table order, whatever order the flags were combined in.
    for (const auto& [flag, word] : detail::kFlagWords) {
        if (HasFlag(rawFlags, flag)) {
            h += ' ';
            h += word;
        }
    }
    h += eol;
    h += "No. Variables: " + FormatInteger(rawNumVariables);
    h += eol;
    std::string points = FormatInteger(rawNumPoints);
    // Right-aligns the count in 12 characters: 1000 gets eight leading spaces.
    if (!report && points.size() < 12)
        points.insert(0, 12 - points.size(), ' ');
    h += "No. Points: " + points;
    h += eol;
    h += report ? "Offset: " + FormatExponential(rawOffset, 6) : "Offset:   " + FormatExponential(rawOffset, 16);
    h += eol;
    h += "Command: " + rawCommand;
    h += eol;
    h += "Variables:";
    h += eol;
    // The loop runs over the names and reads the unit at the same position, so both lists must
    // have equal length.
    for (size_t i = 0; i < rawVarNames.size(); ++i) {
        h += '\t' + FormatInteger(static_cast<std::int64_t>(i)) + '\t' + rawVarNames[i] + '\t' + rawVarUnits[i];
        h += eol;
    }
    return h;
}

std::string FormatterLTSpice::RawBytes() const
{
    std::string out = Header(false);
    if (rawFiletype != FileType::Binary) {
        out += "Values:\n";
        return out;
    }
    out += "Binary:\n";
    const auto points = static_cast<size_t>(rawNumPoints);
    out.reserve(out.size() + points * detail::RawRowSize(rawFlags, static_cast<std::uint64_t>(ValueColumns())));
    const bool doubles = HasFlag(rawFlags, RawFlags::Double);
    // The index is a double in each row, whatever the flags say. Three real columns stored as
    // singles make a row of 8 + 3 * 4 = 20 bytes; three complex ones make 16 + 3 * 16 = 64, since
    // the index then gets an imaginary part too.
    for (size_t k = 0; k < points; ++k) {
        le::AppendDouble(out, rawDataIndex[k]);
        if (IsComplex()) {
            le::AppendDouble(out, 0.0);
            for (const auto& column : rawDataComplex) {
                le::AppendDouble(out, column[k].real);
                le::AppendDouble(out, column[k].img);
            }
        } else {
            for (const auto& column : rawDataReal) {
                if (doubles)
                    le::AppendDouble(out, column[k]);
                else
                    le::AppendSingle(out, column[k]);
            }
        }
    }
    return out;
}

std::string FormatterLTSpice::TableText(char separator) const
{
    std::string out;
    for (size_t i = 0; i < rawVarNames.size(); ++i) {
        if (i > 0)
            out += separator;
        out += rawVarNames[i];
    }
    out += kCrLf;
    for (size_t k = 0; k < static_cast<size_t>(rawNumPoints); ++k) {
        out += E6(rawDataIndex[k]);
        if (IsComplex()) {
            // A complex value is one cell of the form "real,imaginary", with a comma whatever the
            // separator is. CsvText therefore writes complex data itself.
            for (const auto& column : rawDataComplex)
                out += separator + E6(column[k].real) + ',' + E6(column[k].img);
        } else {
            for (const auto& column : rawDataReal)
                out += separator + E6(column[k]);
        }
        out += kCrLf;
    }
    return out;
}

std::string FormatterLTSpice::CsvText() const
{
    if (!IsComplex())
        return TableText(',');
    std::string out;
    for (size_t i = 0; i < rawVarNames.size(); ++i) {
        if (i > 0)
            out += ',';
        out += rawVarNames[i];
    }
    out += kCrLf;
    for (size_t k = 0; k < static_cast<size_t>(rawNumPoints); ++k) {
        // The index's imaginary part keeps the columns in step with the raw layout.
        out += E6(rawDataIndex[k]) + ',' + E6(0.0);
        for (const auto& column : rawDataComplex)
            out += ',' + E6(column[k].real) + ',' + E6(column[k].img);
        out += kCrLf;
    }
    return out;
}

void FormatterLTSpice::WriteRaw(const std::string& fileName)
{
    WriteFile(fileName, RawBytes());
    // Reached only when the write succeeded, so a failed one keeps the previous name. The text,
    // CSV and stream writers leave the name alone.
    m_fileName = fileName;
}

void FormatterLTSpice::WriteText(const std::string& fileName) { WriteFile(fileName, TableText('\t')); }
void FormatterLTSpice::WriteCSV(const std::string& fileName) { WriteFile(fileName, CsvText()); }
void FormatterLTSpice::WriteRaw(std::ostream& out) const { WriteStream(out, RawBytes()); }
void FormatterLTSpice::WriteText(std::ostream& out) const { WriteStream(out, TableText('\t')); }
void FormatterLTSpice::WriteCSV(std::ostream& out) const { WriteStream(out, CsvText()); }

// The name is just the formatted date, so data sets dated to the same second share it.
std::string FormatterLTSpice::GetInstanceName() const { return FormatDate(rawDate); }

std::string FormatterLTSpice::GetReport() const { return Header(true); }

} // namespace LTSpice
