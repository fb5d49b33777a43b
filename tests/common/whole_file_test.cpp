// A file written beside its name and put in place: it appears whole or not at
// all, an existing one is kept where the caller asks, and no temporary stays.
#include "common/whole_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <vector>

namespace fs = std::filesystem;
using common::IfExists;
using common::WholeFileResult;
using common::writeWholeFile;

namespace {

// Gives each test a folder of its own, with random numbers in its name so that test programs
// running side by side do not meet in it.
struct Folder : ::testing::Test {
    fs::path dir;
    void SetUp() override
    {
        std::random_device rd;
        dir = fs::temp_directory_path() / ("kvst_whole_" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        // The error code overload keeps a failed clean-up from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string file(const char* name) const { return (dir / name).string(); }
    // Lists everything in the folder, so a forgotten temporary shows up as an extra name. Sorted,
    // because directory iteration has no fixed order.
    std::vector<std::string> names() const
    {
        std::vector<std::string> n;
        for (const auto& e : fs::directory_iterator(dir))
            n.push_back(e.path().filename().string());
        std::sort(n.begin(), n.end());
        return n;
    }
    // A file that cannot be opened reads as empty text, the same as an empty file.
    static std::string slurp(const std::string& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

TEST_F(Folder, WritesTheWholeContentAndReplacesOrKeepsAsAsked)
{
    const std::string big(300 * 1024, 'x');  // more than one buffer's worth
    ASSERT_TRUE(writeWholeFile(file("a"), big, IfExists::Keep).ok());
    EXPECT_EQ(slurp(file("a")), big);

    const WholeFileResult kept = writeWholeFile(file("a"), "new", IfExists::Keep);
    EXPECT_EQ(kept.kind, WholeFileResult::Kind::Exists);
    EXPECT_EQ(kept.error, "the file exists already");
    EXPECT_EQ(slurp(file("a")), big) << "an existing file is never overwritten when kept";

    ASSERT_TRUE(writeWholeFile(file("a"), "new", IfExists::Replace).ok());
    EXPECT_EQ(slurp(file("a")), "new");
    EXPECT_EQ(names(), std::vector<std::string>{"a"}) << "no temporary is left";
}

TEST_F(Folder, AFailedWriteLeavesTheOldFileAndNoTemporary)
{
    // The unnamed stream is destroyed at the end of this statement, so "old" is on file before the
    // first write begins.
    std::ofstream(file("a")) << "old";
    // The writer gives up half-way, or throws.
    const auto half = [](std::ostream& out) {
        out << "half";
        return false;
    };
    EXPECT_EQ(writeWholeFile(file("a"), half, IfExists::Replace).kind, WholeFileResult::Kind::Failed);
    // The exception must reach the caller unchanged, with the old file and the folder still as
    // they were.
    EXPECT_THROW(writeWholeFile(
                     file("a"), [](std::ostream& out) -> bool { out << "half"; throw std::runtime_error("x"); },
                     IfExists::Replace),
                 std::runtime_error);
    EXPECT_EQ(slurp(file("a")), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"a"});

    // The disk fills (the process's file size limit stands in for it).
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // Writing beyond the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // the write fail with an error that the code can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Lowers just the soft limit, which can be raised again afterwards. 4096 bytes are far fewer
    // than the 100'000 written, so the content cannot fit.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const WholeFileResult full = writeWholeFile(file("a"), std::string(100'000, 'y'), IfExists::Replace);
    ::setrlimit(RLIMIT_FSIZE, &old);
    // Limit and handler belong to the whole process, so they are put back before the checks and
    // whatever else writes files.
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(full.kind, WholeFileResult::Kind::Failed);
    EXPECT_FALSE(full.error.empty());
    EXPECT_EQ(slurp(file("a")), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"a"});

    // A folder that cannot be written to.
    EXPECT_EQ(writeWholeFile(file("no/such/folder/b"), "x", IfExists::Replace).kind, WholeFileResult::Kind::Failed);
}

TEST_F(Folder, ATemporaryLeftByACrashDoesNotBlockTheNextWrite)
{
    // Keep looks at the final name, not at the temporary's: the stale part file neither counts as
    // existing nor leaves its text in the result.
    std::ofstream(common::partFileName(file("a"))) << "stale";
    ASSERT_TRUE(writeWholeFile(file("a"), "fresh", IfExists::Keep).ok());
    EXPECT_EQ(slurp(file("a")), "fresh");
    EXPECT_EQ(names(), std::vector<std::string>{"a"});
}

} // namespace
