#pragma once
// A set of sampled waveforms (one index column, usually time, and value
// columns) and its three file forms: the circuit-simulator "raw" layout (text
// header, little-endian binary values), a TAB-separated table and a CSV
// table. The raw layout and both tables read back.
//
// Numbers and dates are always written and read in the "en-US" forms
// (en_us.h), whatever the process locale.
//
// Errors: every operation that fails (file system, number or date parsing,
// malformed input, arguments that do not fit the data set) throws
// WaveformError and leaves the data set as it was. GrabData refuses a series
// collection of the wrong size by returning false.
//
// Threading: no shared state; one thread at a time per instance.
#include "waveform/date_time.h"
#include "waveform/en_us.h"
#include "waveform/waveform_error.h"

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace LTSpice {

enum class PlotType : int {
    TransientAnalysis = 0,
    ACAnalysis = 1,
    DCTransferCharacteristic = 2,
    OperatingPoint = 3,
};

enum class FileType : int {
    Values = 0, // "Values:", nothing follows
    Binary = 1, // "Binary:", little-endian rows follow
};

enum class RawFlags : std::uint32_t {
    None = 0,
    Real = 0x1,
    Complex = 0x2,
    Forward = 0x4,
    Reverse = 0x8,
    Linear = 0x10,
    Log = 0x20,
    Double = 0x40,
    Stepped = 0x80,
    Nocompression = 0x100,
    Fastaccess = 0x200,
};

constexpr RawFlags operator|(RawFlags a, RawFlags b)
{
    return static_cast<RawFlags>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr RawFlags operator&(RawFlags a, RawFlags b)
{
    return static_cast<RawFlags>(static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b));
}
constexpr bool HasFlag(RawFlags set, RawFlags flag) { return (set & flag) != RawFlags::None; }

struct Complex {
    double real = 0;
    double img = 0;
    friend bool operator==(const Complex&, const Complex&) = default;
};

// One point of a chart series; GrabData takes x of the first series as the
// index column and y of every series as its value column.
struct SeriesPoint {
    double x = 0;
    double y = 0;
};
using Series = std::vector<SeriesPoint>;

class FormatterLTSpice {
public:
    FormatterLTSpice();

    // --- Setting up a data set -------------------------------------------
    // Title "Quenlar Solutions", date now, transient, real forward, one
    // column "time"/"time", no rows, offset 0, command `name`, binary.
    void Init(std::string_view name);
    // Appends a value column; unit "V", "I" or "?" from the name's first letter.
    void AddChannel(std::string_view channel);
    // One series per value column, else false and nothing changes.
    bool GrabData(const std::vector<Series>& series);
    void CreateScopeBuffer(std::string_view headerName, int channels, int dataPoints, double sampleRate);
    void CreateSweepBuffer(std::string_view headerName, int channels, int dataPoints, std::string_view unitName);
    // `id` numbers columns as the raw header does: 0 is the index column,
    // value columns are 1 ... NumVariables() - 1. `data` may be shorter than
    // the data set (the rest of the column stays), not longer.
    void SetSampleData(int id, std::string_view channelName, std::string_view channelUnit,
                       std::span<const std::uint8_t> data, double Scale, double Offset);
    // Names value columns 1, 2, ... in order; fewer names than columns is fine.
    void SetChannelNames(std::span<const std::string> channelNames);
    // One whole row: `dataReal` holds exactly one value per value column.
    void SetData(int address, double dataIndex, std::span<const float> dataReal);
    void SetOffset(double timeOffset);

    // --- Output ----------------------------------------------------------
    // Each creates or replaces the file; a failed open, write or close
    // throws. WriteRaw remembers the file name once the file is written.
    void WriteRaw(const std::string& fileName);
    void WriteText(const std::string& fileName);
    void WriteCSV(const std::string& fileName);
    // The same bytes into a stream (no file name is remembered).
    void WriteRaw(std::ostream& out) const;
    void WriteText(std::ostream& out) const;
    void WriteCSV(std::ostream& out) const;

    const std::string& GetFileName() const { return m_fileName; }
    RawFlags GetFlags() const { return rawFlags; }
    std::string GetInstanceName() const; // the date in the date form
    std::string GetReport() const;       // header lines 1 to 10, CR LF

    // --- Input -----------------------------------------------------------
    // ReadRaw(fileName) remembers the file name once the file is read.
    void ReadRaw(const std::string& fileName);
    void ReadText(const std::string& fileName);
    void ReadRaw(std::istream& in);
    void ReadText(std::istream& in);

    // --- The data set, read-only ---------------------------------------
    const std::string& Title() const { return rawTitle; }
    const DateTime& Date() const { return rawDate; }
    PlotType Plottype() const { return rawPlottype; }
    int NumVariables() const { return rawNumVariables; }
    int NumPoints() const { return rawNumPoints; }
    double Offset() const { return rawOffset; }
    const std::string& Command() const { return rawCommand; }
    const std::string& Backannotation() const { return rawBackannotation; }
    FileType Filetype() const { return rawFiletype; }
    const std::vector<std::string>& VarNames() const { return rawVarNames; }
    const std::vector<std::string>& VarUnits() const { return rawVarUnits; }
    const std::vector<double>& DataIndex() const { return rawDataIndex; }
    // Filled for a real data set (no Complex flag), one array per value column.
    const std::vector<std::vector<float>>& DataReal() const { return rawDataReal; }
    // Filled for a complex data set (Complex flag).
    const std::vector<std::vector<Complex>>& DataComplex() const { return rawDataComplex; }
    bool IsComplex() const { return HasFlag(rawFlags, RawFlags::Complex); }

    static constexpr const Culture& culture = kEnUs;

    // Rows that a raw file announces without carrying them ("Values:",
    // fastaccess, no data section) are still held in memory; this caps
    // points x variables for them so that a count in a file cannot drive an
    // allocation on its own.
    static constexpr std::uint64_t kMaxUnbackedCells = std::uint64_t{1} << 22;

private:
    int ValueColumns() const { return rawNumVariables > 0 ? rawNumVariables - 1 : 0; }
    // Resizes every array to the counts, keeping what fits.
    void ResizeData();
    std::string Header(bool report) const;
    std::string RawBytes() const;
    std::string TableText(char separator) const;
    std::string CsvText() const;

    std::string rawTitle;
    DateTime rawDate;
    PlotType rawPlottype = PlotType::TransientAnalysis;
    RawFlags rawFlags = RawFlags::None;
    int rawNumVariables = 0;
    int rawNumPoints = 0;
    double rawOffset = 0;
    std::string rawCommand;
    std::string rawBackannotation;
    FileType rawFiletype = FileType::Binary;
    std::vector<std::string> rawVarNames;
    std::vector<std::string> rawVarUnits;
    std::vector<double> rawDataIndex;
    std::vector<std::vector<float>> rawDataReal;
    std::vector<std::vector<Complex>> rawDataComplex;
    std::string m_fileName;
};

// "Transient Analysis", "AC Analysis", "DC Transfer Characteristic", "Operating Point".
std::string_view PlotName(PlotType type);

} // namespace LTSpice
