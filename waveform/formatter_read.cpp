// Reading raw files and text/CSV tables back. Both readers parse into a
// separate data set and take it over only when the whole file was good, so a
// failed read leaves the formatter as it was.
#include "waveform/formatter_ltspice.h"

#include "waveform/byte_order.h"
#include "waveform/raw_words.h"

#include <climits>
#include <fstream>
#include <istream>
#include <iterator>
#include <utility>

namespace LTSpice {

namespace {

// The prefix test is safe on short lines: substr clamps to the line's length, so "Ti" compared
// with "Title:" is simply unequal. Matching is case-sensitive and only at the very start of the
// line.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The text after a fixed-width label; a line too short for it has none.
std::string Rest(std::string_view line, size_t width)
{
    return line.size() > width ? std::string(line.substr(width)) : std::string();
}

bool IsSeparator(char c, std::string_view separators) { return separators.find(c) != std::string_view::npos; }

// Runs of separators count as one, and leading or trailing ones yield nothing, so no returned
// field is empty: "1,,2" split at commas gives two fields, not three. The fields are views into
// the caller's text, which must outlive them; a caller that keeps a field copies it into a string.
std::vector<std::string_view> Split(std::string_view line, std::string_view separators)
{
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsSeparator(line[i], separators))
            ++i;
        const size_t start = i;
        while (i < line.size() && !IsSeparator(line[i], separators))
            ++i;
        if (i > start)
            fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

// Counts what Split would return, without building the vector. ReadText relies on the two
// agreeing: rows that pass this count are later indexed without another size check.
size_t CountFields(std::string_view line, std::string_view separators)
{
    size_t n = 0;
    bool inField = false;
    for (const char c : line) {
        const bool sep = IsSeparator(c, separators);
        if (!sep && !inField)
            ++n;
        inField = !sep;
    }
    return n;
}

// The count lines and "Offset:" are split at these; column lines only at
// white space, so that names such as I(R1:1) stay whole.
constexpr std::string_view kHeaderSeparators = " ,:\t";
constexpr std::string_view kColumnSeparators = " \t";
// The colon is left out here, so a table heading such as I(R1:1) stays one field. The comma and
// the TAB together let one reader take both table forms.
constexpr std::string_view kTableSeparators = " ,\t";

// The label itself makes up the first two fields: "No. Points: 1000" splits into "No.", "Points"
// and "1000", so the count is the third. The caller checks the range.
std::int32_t CountField(std::string_view line, const char* what)
{
    const auto fields = Split(line, kHeaderSeparators);
    if (fields.size() < 3)
        throw WaveformError(std::string("no count in the ") + what + " line");
    return ParseInteger(fields[2]);
}

// A first table line whose first field starts like a number (2, 0.1, -1.5,
// .5) carries data, not names.
bool StartsLikeNumber(std::string_view field)
{
    // A sign and then a point may come before the deciding digit, so "-.5" counts as a number
    // while "-" or "V(out)" does not. Each index is checked against the size, so an empty field
    // gives false.
    size_t i = 0;
    if (i < field.size() && (field[i] == '+' || field[i] == '-'))
        ++i;
    if (i < field.size() && field[i] == '.')
        ++i;
    return i < field.size() && field[i] >= '0' && field[i] <= '9';
}

std::string_view UnitFromTableName(std::string_view name)
{
    if (name == "time")
        return "time";
    if (name == "frequency")
        return "frequency";
    switch (name.empty() ? '\0' : name.front()) {
    case 'V': return "voltage";
    case 'I': return "current";
    case 'P': return "power";
    default: return "unknown";
    }
}

// Lines end at CR LF, LF or a lone CR; a final line end opens no empty line.
std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\n' || text[i] == '\r') {
            lines.push_back(text.substr(start, i - start));
            // The second half of a CR LF pair is skipped here; otherwise "a\r\nb" would give an
            // empty line between a and b.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

} // namespace

void FormatterLTSpice::ReadRaw(const std::string& fileName)
{
    // Binary mode keeps the library from translating line ends, which would put the byte count in
    // dataStart out of step with real file positions.
    std::ifstream f(fileName, std::ios::binary);
    if (!f)
        throw WaveformError("cannot open " + fileName);
    ReadRaw(f);
    // Reached only when the stream overload did not throw, so a failed read keeps the earlier
    // name.
    m_fileName = fileName;
}

void FormatterLTSpice::ReadRaw(std::istream& in)
{
    FormatterLTSpice s;
    s.rawFiletype = FileType::Values; // until a "Binary:" line says otherwise
    bool haveVariables = false;
    bool havePoints = false;
    bool inColumns = false;
    bool binaryMarker = false;
    std::int32_t variables = 0;
    std::int32_t points = 0;
    // Counted in bytes as they are in the file, so the data starts right
    // whatever the line ends and characters of the header.
    std::uint64_t dataStart = 0;

    std::string line;
    while (std::getline(in, line)) {
        // Must run before the CR is removed below. getline drops the LF from the string, so one
        // byte is added for it unless the line ended at the end of the file: "Binary:\r\n" counts
        // 8 + 1 = 9.
        dataStart += line.size() + (in.eof() ? 0 : 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();

        // Column lines are tried before the header labels. Each has three fields, as in "1 V(out)
        // voltage"; the leading number is not checked, so the order in the file decides the column
        // order.
        if (inColumns) {
            const auto fields = Split(line, kColumnSeparators);
            if (fields.size() == 3) {
                s.rawVarNames.emplace_back(fields[1]);
                s.rawVarUnits.emplace_back(fields[2]);
                // Leaves the section as soon as the announced number of columns is in, so the next
                // line is read as a header line again.
                inColumns = s.rawVarNames.size() < static_cast<size_t>(variables);
                continue;
            }
            inColumns = false; // and the line is read as a header line
        }

        if (StartsWith(line, "Title:")) {
            // The widths passed to Rest cover the label, its colon and one blank: 6 + 1 for
            // "Title:", 8 + 1 for "Command:".
            s.rawTitle = Rest(line, 7);
        } else if (StartsWith(line, "Date:")) {
            s.rawDate = ParseDate(Rest(line, 6));
        } else if (StartsWith(line, "Plotname:")) {
            for (size_t i = 0; i < detail::kPlotNames.size(); ++i) {
                if (line.find(detail::kPlotNames[i]) != std::string::npos) {
                    // The position in kPlotNames is cast straight to PlotType, so that array must
                    // stay in the order of the enum. An unknown plot name leaves the type
                    // unchanged.
                    s.rawPlottype = static_cast<PlotType>(i);
                    break;
                }
            }
        } else if (StartsWith(line, "Flags:")) {
            s.rawFlags = RawFlags::None;
            // Words are found anywhere in the line, in whatever order. A new flag word that
            // contains an existing one would set both flags.
            for (const auto& [flag, word] : detail::kFlagWords)
                if (line.find(word) != std::string::npos)
                    s.rawFlags = s.rawFlags | flag;
        } else if (StartsWith(line, "No. Variables:")) {
            variables = CountField(line, "No. Variables");
            if (variables < 1)
                throw WaveformError("a raw file needs at least the index column");
            haveVariables = true;
        } else if (StartsWith(line, "No. Points:")) {
            points = CountField(line, "No. Points");
            if (points < 0)
                throw WaveformError("negative point count");
            havePoints = true;
        } else if (StartsWith(line, "Offset:")) {
            const auto fields = Split(line, kHeaderSeparators);
            if (fields.size() < 2)
                throw WaveformError("no value in the Offset line");
            s.rawOffset = ParseNumber(fields[1]);
        } else if (StartsWith(line, "Command:")) {
            s.rawCommand = Rest(line, 9);
        } else if (StartsWith(line, "Backannotation:")) {
            s.rawBackannotation = Rest(line, 16);
        } else if (StartsWith(line, "Variables:")) {
            // The column section ends by comparing with this count, so the count has to come
            // first.
            if (!haveVariables)
                throw WaveformError("column lines before the column count");
            s.rawVarNames.clear();
            s.rawVarUnits.clear();
            inColumns = true;
        } else if (StartsWith(line, "Binary:")) {
            s.rawFiletype = FileType::Binary;
            binaryMarker = true;
            break;
        } else if (StartsWith(line, "Values:")) {
            s.rawFiletype = FileType::Values;
            // binaryMarker stays false here, so the rows are sized from the header but no values
            // are read.
            break;
        }
    }
    if (in.bad())
        throw WaveformError("cannot read the raw file");
    if (!haveVariables || !havePoints)
        throw WaveformError("raw header without its counts");
    // Also catches a section cut short by another line, and a column count that changed after the
    // section was read.
    if (s.rawVarNames.size() != static_cast<size_t>(variables))
        throw WaveformError("raw header without its column lines");

    s.rawNumVariables = variables;
    s.rawNumPoints = points;
    const auto valueColumns = static_cast<std::uint64_t>(variables - 1);
    // With 3 variables there are 2 value columns: a real row takes 8 + 2 * 4 = 16 bytes, one with
    // the double flag 24, a complex one 48.
    const std::uint64_t rowSize = detail::RawRowSize(s.rawFlags, valueColumns);
    const auto rows = static_cast<std::uint64_t>(points);
    const bool readRows = binaryMarker && !HasFlag(s.rawFlags, RawFlags::Fastaccess);

    if (readRows) {
        // A marker line without a line end leaves the end-of-file bit set, which would make tellg
        // fail. The positions below are absolute, so the stream must have been handed over at its
        // beginning.
        in.clear();
        in.seekg(0, std::ios::end);
        const std::streamoff end = in.tellg();
        // tellg reports failure as -1, as on a stream that cannot seek; this has to be tested
        // before the cast to unsigned.
        if (end < 0 || static_cast<std::uint64_t>(end) < dataStart)
            throw WaveformError("cannot position in the raw file");
        const std::uint64_t available = static_cast<std::uint64_t>(end) - dataStart;
        // Dividing instead of multiplying avoids overflow with huge counts. With 100 bytes
        // available and 3 rows the limit is 33 bytes per row: 32 passes, 34 would need 102 and
        // fails.
        if (rows > 0 && rowSize > available / rows)
            throw WaveformError("raw data shorter than its header announces");
        in.seekg(static_cast<std::streamoff>(dataStart));
        if (!in)
            throw WaveformError("cannot position in the raw file");
    } else if (rows * static_cast<std::uint64_t>(variables) > kMaxUnbackedCells) {
        // Both factors fit in 31 bits, so their 64-bit product cannot overflow. With 2 variables
        // the cap of 4194304 cells allows 2097152 points.
        throw WaveformError("point count too large for a raw file without its data");
    }

    // Allocation waits until the counts have been checked against the real data size or the cap,
    // so a false header cannot cause a huge one.
    s.ResizeData();
    if (readRows) {
        const bool complex = s.IsComplex();
        const bool doubles = HasFlag(s.rawFlags, RawFlags::Double);
        std::vector<unsigned char> row(static_cast<size_t>(rowSize));
        for (size_t k = 0; k < static_cast<size_t>(rows); ++k) {
            in.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(rowSize));
            // The size was checked beforehand, but a read can still come up short; without this
            // test the row would keep bytes of the previous one.
            if (static_cast<std::uint64_t>(in.gcount()) != rowSize)
                throw WaveformError("raw data shorter than its header announces");
            const unsigned char* p = row.data();
            s.rawDataIndex[k] = le::LoadDouble(p);
            p += 8;
            if (complex) {
                p += 8; // the index's imaginary part
                for (auto& column : s.rawDataComplex) {
                    column[k] = Complex{le::LoadDouble(p), le::LoadDouble(p + 8)};
                    p += 16;
                }
            } else {
                for (auto& column : s.rawDataReal) {
                    if (doubles) {
                        // Values are held as float, so a file with the double flag loses precision
                        // here; the index column stays double.
                        column[k] = static_cast<float>(le::LoadDouble(p));
                        p += 8;
                    } else {
                        column[k] = le::LoadSingle(p);
                        p += 4;
                    }
                }
            }
        }
    }

    // The move below replaces every member, the file name included, so the current name is carried
    // over first. Nothing after this point may throw, or the formatter would be left without its
    // name.
    s.m_fileName = std::move(m_fileName);
    *this = std::move(s);
}

void FormatterLTSpice::ReadText(const std::string& fileName)
{
    std::ifstream f(fileName, std::ios::binary);
    if (!f)
        throw WaveformError("cannot open " + fileName);
    // Unlike ReadRaw, the name is not recorded; GetFileName keeps reporting the earlier one.
    ReadText(f);
}

void FormatterLTSpice::ReadText(std::istream& in)
{
    // The extra parentheses keep this from being parsed as a function declaration. The lines and
    // fields below are views into this string, so it has to live until the end of the read.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw WaveformError("cannot read the table");
    const auto lines = SplitLines(text);
    if (lines.empty())
        throw WaveformError("empty table");
    const auto first = Split(lines.front(), kTableSeparators);
    if (first.empty())
        throw WaveformError("the first table line has no fields");
    // Both counts are later stored as int, so larger ones are refused before the casts.
    if (first.size() > static_cast<size_t>(INT_MAX) || lines.size() > static_cast<size_t>(INT_MAX))
        throw WaveformError("table too large");

    const bool headerRow = !StartsLikeNumber(first.front());
    const size_t columns = first.size();
    const size_t firstRow = headerRow ? 1 : 0;
    // Every row is checked before anything is allocated for it.
    for (size_t i = firstRow; i < lines.size(); ++i) {
        // Fields beyond the first line's count are ignored, but too few are an error. A blank line
        // has no fields and therefore fails too.
        if (CountFields(lines[i], kTableSeparators) < columns)
            throw WaveformError("table line " + FormatInteger(static_cast<std::int64_t>(i + 1)) +
                                " has fewer fields than the first line");
    }

    FormatterLTSpice s;
    // Init supplies the title, date, flags and other header values a table does not carry; its
    // default column is cleared below.
    s.Init("CSV/Text file importer");
    s.rawNumVariables = static_cast<int>(columns);
    s.rawNumPoints = static_cast<int>(lines.size() - firstRow);
    s.rawVarNames.clear();
    s.rawVarUnits.clear();
    for (size_t i = 0; i < columns; ++i) {
        if (headerRow) {
            s.rawVarNames.emplace_back(first[i]);
            s.rawVarUnits.emplace_back(UnitFromTableName(first[i]));
        } else {
            std::string number = FormatInteger(static_cast<std::int64_t>(i));
            // Pads to three digits: column 7 becomes "signal007", while 1000 stays as it is. The
            // index column is numbered too, as "signal000".
            if (number.size() < 3)
                number.insert(0, 3 - number.size(), '0');
            s.rawVarNames.push_back("signal" + number);
            s.rawVarUnits.emplace_back("unknown");
        }
    }
    s.ResizeData();
    for (size_t k = 0; k < static_cast<size_t>(s.rawNumPoints); ++k) {
        const auto fields = Split(lines[firstRow + k], kTableSeparators);
        s.rawDataIndex[k] = ParseNumber(fields[0]);
        // Field 0 is the index, so field j + 1 goes to value column j. A number that does not
        // parse throws while only the separate data set has been touched.
        for (size_t j = 0; j + 1 < columns; ++j)
            s.rawDataReal[j][k] = static_cast<float>(ParseNumber(fields[j + 1]));
    }

    s.m_fileName = std::move(m_fileName);
    *this = std::move(s);
}

} // namespace LTSpice
