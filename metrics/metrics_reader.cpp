/*
 * Parses one instance out of a metrics file and turns the result into what the viewer shows. The
 * reader only moves forward: count line, skipped sections, values, then matrix rows.
 * displayMetricData passes in the current matrix and stores the new one only on success, while a
 * readable count is stored either way. That count is the upper limit for stepping forward, so
 * navigation relies on an earlier display.
 */
#include "metrics/metrics_reader.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <vector>

namespace metrics {

namespace {

// No line of a metrics file comes near this; a longer one means the dropped
// file is something else, and reading it whole would only cost memory.
constexpr size_t maxLineLength = 1024;
// Must equal what metricsSection writes: the instance line, the values, the matrix rows with their
// blank lines, and the dashes. Otherwise the skip for later instances lands inside a section.
constexpr int64_t linesPerInstance = 40;

enum class LineStatus { Ok, End, TooLong };

// One line without its LF or CR LF; a last line without line end counts.
LineStatus nextLine(std::istream& in, std::string& line)
{
    line.clear();
    // Reading the buffer directly leaves the stream's state flags untouched, so callers must go by
    // the returned status.
    std::streambuf* sb = in.rdbuf();
    if (!sb)
        return LineStatus::End;
    // Tells an empty line, which is Ok, from the end of the input, where nothing was read.
    bool any = false;
    for (;;) {
        const auto c = sb->sbumpc();
        if (c == std::char_traits<char>::eof())
            break;
        any = true;
        if (c == '\n')
            break;
        // Checked before storing, so 1024 characters pass and one more fails; a CR counts as one
        // of them.
        if (line.size() >= maxLineLength)
            return LineStatus::TooLong;
        line.push_back(static_cast<char>(c));
    }
    if (!any)
        return LineStatus::End;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return LineStatus::Ok;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// The text after the first colon, or nothing when there is no colon.
std::optional<std::string_view> afterColon(std::string_view line)
{
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    return line.substr(colon + 1);
}

// from_chars stops at the first foreign character and still reports success. The extra check makes
// "12x" invalid, while a number too large for 32 bits keeps its own error code.
std::from_chars_result parseInt(std::string_view s, int32_t& out)
{
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    if (r.ec == std::errc{} && r.ptr != s.data() + s.size())
        r.ec = std::errc::invalid_argument;
    return r;
}

// Values stay text and are not converted, so any number of digits passes; a sign or an empty text
// does not.
bool isUnsignedDecimal(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

MetricsReadError lineError(LineStatus s)
{
    return s == LineStatus::TooLong ? MetricsReadError::LineTooLong : MetricsReadError::EndsEarly;
}

} // namespace

// 90061 gives "1d1h1m1s". A negative total keeps its sign in each nonzero part: -61 gives
// "0d0h-1m-1s".
std::string metricsSecondsFormatting(int32_t totalSeconds)
{
    int32_t s = totalSeconds;
    const int32_t days = s / 86400;
    s -= days * 86400;
    const int32_t hours = s / 3600;
    s -= hours * 3600;
    const int32_t minutes = s / 60;
    const int32_t seconds = s - minutes * 60;
    return std::to_string(days) + "d" + std::to_string(hours) + "h" + std::to_string(minutes) + "m" +
           std::to_string(seconds) + "s";
}

MetricsReadResult readMetricsInstance(std::istream& in, int32_t instance, const MetricsMatrix& previous)
{
    MetricsReadResult r;
    r.matrix = previous;
    // Clears the matrix so that no partly filled one gets out, but keeps nrOfInstances, which the
    // caller still needs for its label and the navigation limit.
    auto fail = [&r](MetricsReadError e) {
        r.error = e;
        r.matrix = {};
        return r;
    };

    std::string line;
    LineStatus st = nextLine(in, line);
    // An empty file is reported as BadCount, since there is no count line at all.
    if (st != LineStatus::Ok)
        return fail(st == LineStatus::TooLong ? MetricsReadError::LineTooLong : MetricsReadError::BadCount);
    auto countText = afterColon(line);
    if (!countText)
        return fail(MetricsReadError::BadCount);
    // Only the text between the first and second colon counts: "a: 5: b" yields 5.
    countText = countText->substr(0, countText->find(':'));
    int32_t count = 0;
    if (parseInt(trim(*countText), count).ec != std::errc{})
        return fail(MetricsReadError::BadCount);
    r.nrOfInstances = count;
    // Only the upper end is checked here; an instance below 1 reads the first section, because the
    // skip is then 1.
    if (instance > count)
        return fail(MetricsReadError::NoSuchInstance);

    // The instance's own "Instance:" line, then every earlier section.
    const int64_t skip = 1 + (instance > 1 ? linesPerInstance * (int64_t{instance} - 1) : 0);
    // For instance 3 this passes 1 + 40 * 2 = 81 lines. Their content is not looked at, but each
    // must exist and keep to the length limit.
    for (int64_t i = 0; i < skip; ++i)
        if ((st = nextLine(in, line)) != LineStatus::Ok)
            return fail(lineError(st));

    for (auto& value : r.values) {
        if ((st = nextLine(in, line)) != LineStatus::Ok)
            return fail(lineError(st));
        const auto text = afterColon(line);
        if (!text || !isUnsignedDecimal(trim(*text)))
            return fail(MetricsReadError::BadValue);
        value = std::string(trim(*text));
    }

    for (int block = 0; block < socRanges; ++block) {
        for (int t = 0; t < temperatureRanges; ++t) {
            // Blank lines between blocks are passed over, however many there are. A line of spaces
            // is not blank here: it uses up a row and leaves that row's previous values.
            do {
                if ((st = nextLine(in, line)) != LineStatus::Ok)
                    return fail(lineError(st));
            } while (line.empty());
            std::string_view rest = line;
            int piece = 0;
            // Empty pieces are ignored, so the space that the writer puts after each number, or a
            // doubled one, does not shift the columns: "5  7 " gives pieces 0 and 1.
            while (!rest.empty()) {
                const size_t space = rest.find(' ');
                const std::string_view p = rest.substr(0, space);
                rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
                if (p.empty())
                    continue;
                // Tested before the number is parsed and stored, which keeps the matrix index
                // below within range.
                if (piece == cRateRanges)
                    return fail(MetricsReadError::TooManyMatrixValues);
                int32_t v = 0;
                const auto ec = parseInt(p, v).ec;
                if (ec == std::errc::result_out_of_range)
                    return fail(MetricsReadError::MatrixValueOutOfRange);
                if (ec != std::errc{})
                    return fail(MetricsReadError::BadMatrixValue);
                // The first index joins two ranges, with the block running fastest: block 2, piece
                // 3 goes to 2 + socRanges * 3. The second index is the temperature row.
                r.matrix[static_cast<size_t>(block + socRanges * piece)][static_cast<size_t>(t)] = v;
                ++piece;
            }
        }
    }
    // The closing line of dashes is not read, so a file that ends right after the last matrix row
    // is still accepted.
    return r;
}

std::string missingInstanceLabel(int32_t nrOfInstances)
{
    return "Instance: - (file holds " + std::to_string(nrOfInstances) + ")";
}

MetricsDisplay displayMetricData(MetricsState& state)
{
    MetricsDisplay d;
    if (state.selectedMetricsFileToDisplay.empty()) {
        d.label = noInstanceLabel;
        return d;
    }
    std::ifstream in(state.selectedMetricsFileToDisplay, std::ios::binary);
    MetricsReadResult r;
    if (in)
        r = readMetricsInstance(in, state.selectedMetricInstanceToDisplay, state.MatrixData);
    else
        r.error = MetricsReadError::CannotOpen;
    // Done before the error check, so a missing instance or a damaged section still updates the
    // limit for navigation.
    if (r.nrOfInstances)
        state.selectedMetricsFileNrOfInstances = *r.nrOfInstances;
    if (!r.ok()) {
        d.outcome = MetricsDisplay::Outcome::Unreadable;
        d.label = r.error == MetricsReadError::NoSuchInstance && r.nrOfInstances ? missingInstanceLabel(*r.nrOfInstances)
                                                                                  : std::string(unreadableFileLabel);
        d.error = r.error;
        return d;
    }
    state.MatrixData = r.matrix;
    state.MatrixDataContainsActualData = true;
    d.outcome = MetricsDisplay::Outcome::Shown;
    d.label = instanceLabel(state.selectedMetricInstanceToDisplay);
    d.values = std::move(r.values);
    return d;
}

bool incrementSelectedMetricToDisplay(MetricsState& state)
{
    // Widened to 64 bits so that adding 1 to the largest selection cannot overflow. A selection
    // left from a longer file is pulled back too: 7 with a count of 3 becomes 3, and false is
    // returned.
    if (int64_t{state.selectedMetricInstanceToDisplay} + 1 > state.selectedMetricsFileNrOfInstances) {
        // Never below 1: with no file shown the count is 0, and a selection of
        // 0 would later show instance 1 labelled as instance 0.
        state.selectedMetricInstanceToDisplay = std::max(state.selectedMetricsFileNrOfInstances, int32_t{1});
        return false;
    }
    ++state.selectedMetricInstanceToDisplay;
    return true;
}

bool decrementSelectedMetricToDisplay(MetricsState& state)
{
    // At 1 the selection stays and false tells the caller not to redraw; anything lower is lifted
    // to 1.
    if (int64_t{state.selectedMetricInstanceToDisplay} - 1 < 1) {
        state.selectedMetricInstanceToDisplay = 1;
        return false;
    }
    --state.selectedMetricInstanceToDisplay;
    return true;
}

} // namespace metrics
