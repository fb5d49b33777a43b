/*
 * Checks the metrics file writer by the exact bytes it leaves on disk, and the request that starts
 * a new fetch. A store with no active file creates one and puts its path in the MetricsState;
 * later stores with that state add a section to the same file and update its count line.
 * startFetchAll clears the path, so the next store begins a new file. Where the clock is injected,
 * file names can be predicted.
 */
#include "common/whole_file.h"
#include "metrics/metrics_file.h"
#include "metrics/metrics_reader.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <vector>

using namespace metrics;

namespace {

// Day, month, minute and second have one digit and all parts differ, so the expected name shows
// both the field order and the zero padding.
const LocalTime fixedTime{2025, 3, 7, 14, 5, 9};

MetricsFileWriter writerIn(const std::filesystem::path& dir)
{
    return MetricsFileWriter(dir, [] { return fixedTime; });
}

// The values differ from each other, so a swapped or dropped line changes the output. 4294967295
// and 65535 are the largest unsigned 32-bit and 16-bit values, which a signed conversion of the
// same width would make negative. The arguments of timeInRange are block, line in the block and
// position on the line; (0, 0, 0) is the first cell and (4, 3, 4) the last.
MetricsMetadata sampleRecord(uint16_t instance)
{
    MetricsMetadata m;
    m.secsLifeSpan = 4294967295u;
    m.cyclesBeforeEOL = 1500;
    m.secsAtIRRange100_110perc = 1;
    m.secsAtIRRange110_120perc = 2;
    m.secsAtIRRange120_130perc = 3;
    m.secsAtIRRange130_150perc = 4;
    m.secsAtIRRange150_175perc = 5;
    m.secsAtIRRange175_200perc = 6;
    m.secsAtIRRange200_225perc = 7;
    m.secsAtIRAbove225perc = 65535;
    m.secsInUndervoltage = 100;
    m.secsInOvervoltage = 200;
    m.secsInSub01C = 300;
    m.timeInRange(0, 0, 0) = 1;
    m.timeInRange(2, 1, 0) = 5;
    m.timeInRange(2, 1, 4) = 7;
    m.timeInRange(4, 3, 4) = 99;
    m.instance = instance;
    return m;
}

// Lines with their terminators kept, so the line ends can be checked.
std::vector<std::string> rawLines(const std::string& s)
{
    std::vector<std::string> out;
    size_t start = 0;
    // A last line without a terminator is kept too: "a\r\nb" gives "a\r\n" and "b", and an empty
    // string gives no lines.
    while (start < s.size()) {
        size_t lf = s.find('\n', start);
        size_t end = lf == std::string::npos ? s.size() : lf + 1;
        out.push_back(s.substr(start, end - start));
        start = end;
    }
    return out;
}

// '#' stands for one digit.
bool matches(const std::string& s, std::string_view pattern)
{
    if (s.size() != pattern.size())
        return false;
    for (size_t i = 0; i < s.size(); ++i)
        if (pattern[i] == '#' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != pattern[i])
            return false;
    return true;
}

int countSections(const std::string& s)
{
    int n = 0;
    for (const auto& l : rawLines(s))
        n += l.rfind("Instance: ", 0) == 0;
    return n;
}

} // namespace

// The Metrics folder does not exist yet and nothing calls for its creation, so the store itself
// has to make both folder and file.
TEST(MetricsFileWriter, StoringInstanceOneCreatesTheFileByteForByte)
{
    TempDir tmp;
    auto writer = writerIn(tmp.path / "Metrics");
    MetricsState state;
    std::string error;
    ASSERT_TRUE(writer.storeMetricsInActiveFile(state, sampleRecord(1), error)) << error;

    const auto expectedPath = tmp.path / "Metrics" / "metrics_07-03-2025_14;05;09.txt";
    EXPECT_EQ(state.activeMetricsFileName, expectedPath.string());

    // Five blocks of four lines follow the values, each closed by an empty line. timeInRange(2, 1,
    // 4) = 7 is the fifth number on the second line of the third block.
    const std::string zeros = "0 0 0 0 0 \r\n";
    const std::string expected = "Number of instances: 1\n"
                                 "Instance: 1\r\n"
                                 "secsLifeSpan: 4294967295\r\n"
                                 "cyclesBeforeEOL: 1500\r\n"
                                 "secsAtIRRange100_110perc: 1\r\n"
                                 "secsAtIRRange110_120perc: 2\r\n"
                                 "secsAtIRRange120_130perc: 3\r\n"
                                 "secsAtIRRange130_150perc: 4\r\n"
                                 "secsAtIRRange150_175perc: 5\r\n"
                                 "secsAtIRRange175_200perc: 6\r\n"
                                 "secsAtIRRange200_225perc: 7\r\n"
                                 "secsAtIRAbove225perc: 65535\r\n"
                                 "secsInUndervoltage: 100\r\n"
                                 "secsInOvervoltage: 200\r\n"
                                 "secsInSub01C: 300\r\n"
                                 "1 0 0 0 0 \r\n" +
                                 zeros + zeros + zeros + "\r\n" +      //
                                 zeros + zeros + zeros + zeros + "\r\n" + //
                                 zeros + "5 0 0 0 7 \r\n" + zeros + zeros + "\r\n" +
                                 zeros + zeros + zeros + zeros + "\r\n" + //
                                 zeros + zeros + zeros + "0 0 0 0 99 \r\n" + "\r\n" + std::string(75, '-') + "\r\n";
    const std::string written = readFile(expectedPath);
    EXPECT_EQ(written, expected);

    const auto lines = rawLines(written);
    // One count line, then a section of 40: the instance line, 13 values, 20 matrix lines, 5 empty
    // lines and the dashes.
    ASSERT_EQ(lines.size(), 41u);
    EXPECT_EQ(lines[0], "Number of instances: 1\n");
    // Starts at 1 because the count line ends in a bare LF.
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].substr(lines[i].size() - 2), "\r\n") << "line " << i + 1;
}

TEST(MetricsFileWriter, StoringInstancesInTurnKeepsCountAndSections)
{
    TempDir tmp;
    auto writer = writerIn(tmp.path);
    MetricsState state;
    std::string error;
    for (uint16_t i = 1; i <= 3; ++i)
        ASSERT_TRUE(writer.storeMetricsInActiveFile(state, sampleRecord(i), error)) << error;

    const std::string written = readFile(state.activeMetricsFileName);
    const auto lines = rawLines(written);
    EXPECT_EQ(lines[0], "Number of instances: 3\n");
    EXPECT_EQ(lines.size(), 1u + 3 * 40);
    EXPECT_EQ(countSections(written), 3);
    EXPECT_EQ(lines[1 + 2 * 40], "Instance: 3\r\n");
}

// The count line grows from 22 to 23 characters when the count reaches 10, so the sections behind
// it have to move by one byte without changing. The expected text is collected alongside the
// stores.
TEST(MetricsFileWriter, CountOfTenOrMoreStaysTrueAndSectionsUntouched)
{
    TempDir tmp;
    auto writer = writerIn(tmp.path);
    MetricsState state;
    std::string error;
    std::string sections;
    for (uint16_t i = 1; i <= 12; ++i) {
        ASSERT_TRUE(writer.storeMetricsInActiveFile(state, sampleRecord(i), error)) << error;
        sections += metricsSection(sampleRecord(i));
    }
    const std::string written = readFile(state.activeMetricsFileName);
    const size_t lf = written.find('\n');
    EXPECT_EQ(written.substr(0, lf + 1), "Number of instances: 12\n");
    EXPECT_TRUE(written.substr(lf + 1) == sections) << "the sections changed";
    EXPECT_FALSE(std::filesystem::exists(common::partFileName(state.activeMetricsFileName)));

    // A smaller count afterwards keeps the grown line's length, padded.
    ASSERT_TRUE(writer.storeMetricsInActiveFile(state, sampleRecord(7), error)) << error;
    // The count follows the number of the instance stored last, not the number of sections: the
    // file now has 13 sections and a count of 7.
    EXPECT_EQ(rawLines(readFile(state.activeMetricsFileName))[0], "Number of instances: 7 \n");

    state.selectedMetricsFileToDisplay = state.activeMetricsFileName;
    state.selectedMetricInstanceToDisplay = 12;
    const auto shown = displayMetricData(state);
    ASSERT_EQ(shown.outcome, MetricsDisplay::Outcome::Unreadable); // the count now says 7
    state.selectedMetricInstanceToDisplay = 7;
    EXPECT_EQ(displayMetricData(state).outcome, MetricsDisplay::Outcome::Shown);
}

// The default folder is relative to the working directory, so the test moves into the temporary
// one for the call. The real clock runs here, hence a pattern for the name.
TEST(MetricsFileWriter, DefaultFolderAndTimeStampedName)
{
    TempDir tmp;
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(tmp.path);
    MetricsFileWriter writer;
    MetricsState state;
    std::string error;
    const bool ok = writer.createMetricsDataFile(state, error);
    // Goes back before the assertions: a failed ASSERT returns at once and would leave the process
    // in a directory that TempDir is about to remove.
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(ok) << error;
    EXPECT_TRUE(matches(state.activeMetricsFileName, "Metrics/metrics_##-##-####_##;##;##.txt"))
        << state.activeMetricsFileName;
    EXPECT_EQ(readFile(tmp.path / state.activeMetricsFileName), "Number of instances: 0\n");
}

TEST(MetricsFileWriter, SecondFileInTheSameSecondDoesNotOverwriteTheFirst)
{
    TempDir tmp;
    auto writer = writerIn(tmp.path);
    MetricsState state;
    std::string error;
    ASSERT_TRUE(writer.storeMetricsInActiveFile(state, sampleRecord(1), error));
    const std::string first = state.activeMetricsFileName;
    const std::string firstContent = readFile(first);

    // With the active name cleared, the next store creates a file instead of adding to the first.
    // The fixed clock gives the same stamp, so the new name needs the suffix _2.
    startFetchAll(state);
    ASSERT_TRUE(writer.storeMetricsInActiveFile(state, sampleRecord(1), error));
    EXPECT_NE(state.activeMetricsFileName, first);
    EXPECT_EQ(state.activeMetricsFileName, (tmp.path / "metrics_07-03-2025_14;05;09_2.txt").string());
    EXPECT_EQ(readFile(first), firstContent);
}

TEST(MetricsFileWriter, FailuresAreReportedAndNothingIsClaimed)
{
    TempDir tmp;
    writeFile(tmp.path / "blocker", "a file where the folder should be");
    MetricsState state;
    std::string error;

    // A folder cannot be created below a regular file, so the store fails and the state must not
    // name a file.
    auto blocked = writerIn(tmp.path / "blocker" / "Metrics");
    EXPECT_FALSE(blocked.storeMetricsInActiveFile(state, sampleRecord(1), error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(state.activeMetricsFileName.empty());

    // The active file vanished (folder removed while the tool ran).
    auto writer = writerIn(tmp.path / "gone");
    ASSERT_TRUE(writer.createMetricsDataFile(state, error));
    std::filesystem::remove_all(tmp.path / "gone");
    error.clear();
    EXPECT_FALSE(writer.storeMetricsInActiveFile(state, sampleRecord(1), error));
    EXPECT_NE(error.find("Could not write metrics file"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(state.activeMetricsFileName));
}

// The selection fields are first set to values other than the expected ones, so the checks prove a
// reset. MatrixData is the exception and must keep its 42.
TEST(MetricsRequest, GetAllMetricsResetsTheSelectionAndAsksForInstanceOne)
{
    MetricsState state;
    state.activeMetricsFileName = "Metrics/old.txt";
    state.selectedMetricsFileToDisplay = "x.txt";
    state.selectedMetricsFileNrOfInstances = 3;
    state.selectedMetricInstanceToDisplay = 2;
    state.MatrixData[3][2] = 42;

    const auto req = startFetchAll(state);
    EXPECT_EQ(req.logLine, "Fetching instance 1");
    const std::vector<uint8_t> bytes4to17(req.frame.begin() + 4, req.frame.begin() + 18);
    EXPECT_EQ(req.frame.size(), 19u);
    EXPECT_EQ(bytes4to17, (std::vector<uint8_t>{1, 4, 0, 4, 0, 4, 0, 4, 0, 4, 0, 4, 0, 0}));
    EXPECT_EQ(state.instanceIDToFetch, 1);
    EXPECT_EQ(state.nrOfInstances, 4);
    EXPECT_TRUE(state.activeMetricsFileName.empty());
    EXPECT_TRUE(state.selectedMetricsFileToDisplay.empty());
    EXPECT_EQ(state.selectedMetricsFileNrOfInstances, 0);
    EXPECT_EQ(state.selectedMetricInstanceToDisplay, 1);
    EXPECT_EQ(state.MatrixData[3][2], 42); // the numbers on screen stay
}
