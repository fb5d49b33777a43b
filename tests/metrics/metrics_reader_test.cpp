/*
 * Feeds hand-built and writer-built metrics files to the reader and to the viewer functions that
 * use it. Reader tests pass text through a string stream and check the error, the values and the
 * matrix. Viewer tests keep one MetricsState across calls: increment and decrement only move the
 * selection, and displayMetricData then reads the file again and updates the state. A display has
 * to come before an increment, because it stores the instance count that limits the selection.
 */
#include "metrics/metrics_file.h"
#include "metrics/metrics_reader.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace metrics;

namespace {

// Each matrix entry gets its own number, so a misplaced one shows: base 20 gives 20000 to 20099 in
// storage order. Of the 13 values only the first, second and last are set, to base, base + 1 and
// base + 13.
MetricsMetadata recordWith(uint16_t instance, uint32_t base)
{
    MetricsMetadata m;
    m.secsLifeSpan = base;
    m.cyclesBeforeEOL = static_cast<uint16_t>(base + 1);
    m.secsInSub01C = base + 13;
    for (size_t i = 0; i < m.timeInRangeSecs.size(); ++i)
        m.timeInRangeSecs[i] = base * 1000 + static_cast<uint32_t>(i);
    m.instance = instance;
    return m;
}

// The count is the size of the list, so callers number their records from 1 in order. 22 is the
// length of the count line with one digit.
std::string fileOf(std::initializer_list<MetricsMetadata> records)
{
    std::string s = countLineText(static_cast<int64_t>(records.size()), 22) + "\n";
    for (const auto& r : records)
        s += metricsSection(r);
    return s;
}

// A hand-made file: one instance, all values zero, with the given matrix
// lines (empty lines between the blocks as the writer puts them).
std::string fileWithMatrix(const std::vector<std::string>& matrixLines)
{
    std::string s = "Number of instances: 1\nInstance: 1\r\n";
    for (auto key : metricKeys)
        s += std::string(key) + ": 0\r\n";
    for (size_t i = 0; i < matrixLines.size(); ++i) {
        s += matrixLines[i] + "\r\n";
        if (i % 4 == 3)
            s += "\r\n";
    }
    return s + std::string(75, '-') + "\r\n";
}

std::vector<std::string> zeroMatrixLines() { return std::vector<std::string>(20, "0 0 0 0 0 "); }

// previous supplies the matrix values for pieces that a line does not have.
MetricsReadResult read(const std::string& content, int32_t instance, const MetricsMatrix& previous = {})
{
    std::istringstream in(content);
    return readMetricsInstance(in, instance, previous);
}

// The state outlives a drop, so the selected instance carries over from one file to the next.
struct Viewer {
    TempDir tmp;
    MetricsState state;

    std::string put(const std::string& name, const std::string& content)
    {
        writeFile(tmp.path / name, content);
        return (tmp.path / name).string();
    }
    MetricsDisplay drop(const std::string& path)
    {
        state.selectedMetricsFileToDisplay = path;
        return displayMetricData(state);
    }
};

} // namespace

TEST(MetricsSecondsFormatting, DaysHoursMinutesSeconds)
{
    // 90061 is 86400 + 3600 + 60 + 1, one of each unit. The largest int32 gives 24855 days with
    // 11647 seconds over, that is 3h14m7s. For the negative input each part carries its own minus
    // sign.
    const std::pair<int32_t, const char*> cases[] = {
        {0, "0d0h0m0s"},        {59, "0d0h0m59s"},           {86399, "0d23h59m59s"},
        {90061, "1d1h1m1s"},    {2147483647, "24855d3h14m7s"}, {-90061, "-1d-1h-1m-1s"},
    };
    for (const auto& [secs, text] : cases)
        EXPECT_EQ(metricsSecondsFormatting(secs), text) << secs;
}

// Entry (soc * 4 + t) * 5 + c of the record is expected at row soc + 5 * c, column t. For soc 2, t
// 1 and c 4 that is entry 49, so matrix[22][1] is 20049.
TEST(MetricsReader, ReadsTheSelectedInstanceOfAWrittenFile)
{
    const std::string file = fileOf({recordWith(1, 10), recordWith(2, 20)});
    const auto r = read(file, 2);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.nrOfInstances, 2);
    EXPECT_EQ(r.values[0], "20");
    EXPECT_EQ(r.values[1], "21");
    EXPECT_EQ(r.values[12], "33");
    // Row b + 5 j, column t holds SoC range b, temperature t, C-rate j.
    for (int soc = 0; soc < 5; ++soc)
        for (int t = 0; t < 4; ++t)
            for (int c = 0; c < 5; ++c)
                EXPECT_EQ(r.matrix[soc + 5 * c][t], 20000 + (soc * 4 + t) * 5 + c);

    // The same file with LF only reads the same.
    std::string lfOnly;
    for (char ch : file)
        if (ch != '\r')
            lfOnly += ch;
    const auto r2 = read(lfOnly, 2);
    ASSERT_TRUE(r2.ok());
    EXPECT_EQ(r2.values, r.values);
    EXPECT_EQ(r2.matrix, r.matrix);
}

TEST(MetricsReader, MatrixPlacementAndMissingPieces)
{
    auto lines = zeroMatrixLines();
    lines[2 * 4 + 1] = "5 0 0 0 7 ";   // block 2, line 1
    lines[3 * 4 + 2] = "  8  9";       // two pieces, extra spaces
    MetricsMatrix previous{};
    for (auto& row : previous)
        row.fill(-1);
    const auto r = read(fileWithMatrix(lines), 1, previous);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.matrix[2][1], 5);
    EXPECT_EQ(r.matrix[22][1], 7);
    EXPECT_EQ(r.matrix[7][1], 0);
    EXPECT_EQ(r.matrix[3][2], 8);
    EXPECT_EQ(r.matrix[8][2], 9);
    EXPECT_EQ(r.matrix[13][2], -1); // no third piece: the previous value stays
    EXPECT_EQ(r.matrix[23][2], -1);
}

TEST(MetricsReader, MalformedFilesAreRefused)
{
    const std::string good = fileWithMatrix(zeroMatrixLines());
    auto withMatrixLine = [](int index, const std::string& line) {
        auto lines = zeroMatrixLines();
        lines[static_cast<size_t>(index)] = line;
        return fileWithMatrix(lines);
    };
    // Changes the first occurrence only. The text must be present: find would otherwise return
    // npos and replace would throw.
    auto replaced = [&good](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    struct Case {
        const char* name;
        std::string content;
        int32_t instance;
        MetricsReadError error;
    };
    // A count below the selection gives NoSuchInstance, while a count that promises more than the
    // file holds passes that check and ends in EndsEarly. 2147483648 is one above the largest
    // int32. The cut inside the last block leaves 19 of the 20 matrix lines. The last case has no
    // line end after its count line and is refused for its length.
    const Case cases[] = {
        {"empty file", "", 1, MetricsReadError::BadCount},
        {"count not a number", replaced("instances: 1", "instances: one"), 1, MetricsReadError::BadCount},
        {"count line without colon", replaced("Number of instances: 1", "metrics"), 1, MetricsReadError::BadCount},
        {"count too large", replaced("instances: 1", "instances: 99999999999"), 1, MetricsReadError::BadCount},
        {"fewer instances than selected", good, 2, MetricsReadError::NoSuchInstance},
        {"count claims more than present", replaced("instances: 1", "instances: 3"), 3, MetricsReadError::EndsEarly},
        {"huge count and selection", replaced("instances: 1", "instances: 2147483647"), 2147483647,
         MetricsReadError::EndsEarly},
        {"value not a number", replaced("secsInOvervoltage: 0", "secsInOvervoltage: 1e5"), 1,
         MetricsReadError::BadValue},
        {"value line without colon", replaced("cyclesBeforeEOL: 0", "cyclesBeforeEOL 0"), 1,
         MetricsReadError::BadValue},
        {"matrix piece not a number", withMatrixLine(5, "0 0 x 0 0 "), 1, MetricsReadError::BadMatrixValue},
        {"matrix value above int32", withMatrixLine(19, "0 0 0 0 2147483648 "), 1,
         MetricsReadError::MatrixValueOutOfRange},
        {"six values on a line", withMatrixLine(0, "1 2 3 4 5 6 "), 1, MetricsReadError::TooManyMatrixValues},
        {"ends inside the last block", good.substr(0, good.find("0 0 0 0 0 \r\n\r\n---")), 1,
         MetricsReadError::EndsEarly},
        {"ends inside the values", good.substr(0, good.find("secsInSub01C")), 1, MetricsReadError::EndsEarly},
        {"endless line", "Number of instances: 1\n" + std::string(100000, '7'), 1, MetricsReadError::LineTooLong},
    };
    for (const auto& c : cases) {
        MetricsMatrix previous{};
        previous[0][0] = 123;
        const auto r = read(c.content, c.instance, previous);
        EXPECT_EQ(r.error, c.error) << c.name;
    }
    // The unedited file reads, so the refusals of its edited copies come from the edits.
    EXPECT_TRUE(read(good, 1).ok());
}

TEST(MetricsViewer, NavigatesATwoInstanceFile)
{
    Viewer v;
    const auto path = v.put("two.txt", fileOf({recordWith(1, 10), recordWith(2, 20)}));
    auto d = v.drop(path);
    ASSERT_EQ(d.outcome, MetricsDisplay::Outcome::Shown);
    EXPECT_EQ(d.label, "Instance: 1");
    EXPECT_EQ(d.values[0], "10");
    EXPECT_TRUE(v.state.MatrixDataContainsActualData);
    EXPECT_EQ(v.state.selectedMetricsFileNrOfInstances, 2);

    // "<" at the first instance changes nothing.
    EXPECT_FALSE(decrementSelectedMetricToDisplay(v.state));
    EXPECT_EQ(v.state.selectedMetricInstanceToDisplay, 1);

    ASSERT_TRUE(incrementSelectedMetricToDisplay(v.state));
    d = displayMetricData(v.state);
    EXPECT_EQ(d.label, "Instance: 2");
    EXPECT_EQ(d.values[0], "20");
    EXPECT_EQ(v.state.MatrixData[0][0], 20000);

    // A second ">" stays on instance 2.
    EXPECT_FALSE(incrementSelectedMetricToDisplay(v.state));
    EXPECT_EQ(v.state.selectedMetricInstanceToDisplay, 2);

    ASSERT_TRUE(decrementSelectedMetricToDisplay(v.state));
    EXPECT_EQ(displayMetricData(v.state).values[0], "10");
}

// An unreadable result keeps the matrix, but the instance count is still taken over when the count
// line could be read, and the label reports it.
TEST(MetricsViewer, UnreadableFileLeavesTheDisplayAsItWas)
{
    Viewer v;
    const auto two = v.put("two.txt", fileOf({recordWith(1, 10), recordWith(2, 20)}));
    ASSERT_EQ(v.drop(two).outcome, MetricsDisplay::Outcome::Shown);
    ASSERT_TRUE(incrementSelectedMetricToDisplay(v.state));
    ASSERT_EQ(displayMetricData(v.state).outcome, MetricsDisplay::Outcome::Shown);
    const MetricsMatrix shown = v.state.MatrixData;

    // The selection stays at 2 across drops, so a one-instance file cannot be shown...
    const auto one = v.put("one.txt", fileOf({recordWith(1, 30)}));
    auto d = v.drop(one);
    EXPECT_EQ(d.outcome, MetricsDisplay::Outcome::Unreadable);
    EXPECT_EQ(d.label, "Instance: - (file holds 1)");
    EXPECT_EQ(v.state.MatrixData, shown);
    EXPECT_EQ(v.state.selectedMetricsFileNrOfInstances, 1);
    // ...until "<" goes back to instance 1 of the new file.
    ASSERT_TRUE(decrementSelectedMetricToDisplay(v.state));
    d = displayMetricData(v.state);
    EXPECT_EQ(d.outcome, MetricsDisplay::Outcome::Shown);
    EXPECT_EQ(d.values[0], "30");

    const MetricsMatrix now = v.state.MatrixData;
    EXPECT_EQ(v.drop((v.tmp.path / "missing.txt").string()).outcome, MetricsDisplay::Outcome::Unreadable);
    // These bytes hold no count line, so there is no number of instances for the label to give.
    d = v.drop(v.put("junk.txt", "\x89PNG\r\n\x1a\n"));
    EXPECT_EQ(d.outcome, MetricsDisplay::Outcome::Unreadable);
    EXPECT_EQ(d.label, unreadableFileLabel);
    EXPECT_EQ(v.state.MatrixData, now);

    // An empty path is not an error: it gives Reset, not Unreadable.
    v.state.selectedMetricsFileToDisplay.clear();
    d = displayMetricData(v.state);
    EXPECT_EQ(d.outcome, MetricsDisplay::Outcome::Reset);
    EXPECT_EQ(d.label, "Instance: -");
}

// No display has run, so the state has no instance count that would allow a step forward.
TEST(MetricsViewer, NextWithoutAFileKeepsTheSelectionAtOne)
{
    MetricsState state;
    EXPECT_FALSE(incrementSelectedMetricToDisplay(state));
    EXPECT_EQ(state.selectedMetricInstanceToDisplay, 1);
}
