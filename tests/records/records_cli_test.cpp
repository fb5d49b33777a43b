// kvst-records over a store written through the library.
#include "bus/serial_text.h"
#include "records/store.h"
#include "support.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>

using namespace records;
using recordstest::TempDir;

namespace {

// Runs the kvst-records program as a user would and checks its exit code and printed text. Most
// tests fill a SQLite store through the library, close it, and then hand its path to cli(), which
// collects the output in a Result. The last test goes the other way: kvst-monitor writes the file
// and the library reads it back. Each test works in its own temporary folder, so no state passes
// between them.
struct Result {
    int code = -1;
    std::string out;  // standard output and error together
};

// Arguments are quoted for the shell; none of ours holds a single quote.
Result cli(const std::vector<std::string>& args)
{
    std::string cmd = KVST_RECORDS_BIN;
    for (const auto& a : args)
        cmd += " '" + a + "'";
    cmd += " 2>&1";
    Result r;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        std::array<char, 4096> buf{};
        while (size_t n = std::fread(buf.data(), 1, buf.size(), p))
            r.out.append(buf.data(), n);
        const int st = ::pclose(p);
        // The code stays -1 when the shell could not be started or was ended by a signal, which
        // matches none of the codes expected below.
        r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    return r;
}

// Reads in binary so bytes are compared unchanged; a file that cannot be opened gives an empty
// string.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TEST(RecordsCli, ListsShowsAndExports)
{
    TempDir dir;
    const std::string db = dir.file("r.sqlite");
    // Six bytes: Q, a double quote, 1, a semicolon, NUL and 0xFF. The length is needed to get past
    // the NUL.
    const std::string odd("Q\"1;\0\xFF", 6);
    {
        // The inner block closes the store before the program opens the same file.
        auto store = openSqliteStore(db);
        // Times are in microseconds, so the run at t + 5'000'000 is listed as 10:00:05.
        const Micros t = *parseDate("2026-05-04 10:00");
        store->write({recordstest::sighting("PACK-A", 1, t), recordstest::sighting(odd, 2, t + 1),
                      recordstest::run("PACK-A", 1, 2, t + 5'000'000, "fail"),
                      recordstest::sighting("OLD", 1, *parseDate("2020-01-01"))});
    }
    auto r = cli({"--records", db, "packs"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("PACK-A "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Q\"1;\\x00\\xFF"), std::string::npos) << r.out;

    // By the serial as listed, and by a balancer's serial.
    r = cli({"--records", db, "show", "Q\"1;\\x00\\xFF"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Pack Q\"1;\\x00\\xFF: product A602"), std::string::npos) << r.out;
    r = cli({"--records=" + db, "show", "PACK-A#001"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("(balancer PACK-A#001)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2026-05-04 10:00:05  run  bench-1  plan capacity check 3: fail"), std::string::npos)
        << r.out;

    const std::string csv = dir.file("out.csv");
    r = cli({"--records", db, "export", "--since", "2026-01-01", "--csv", csv});
    EXPECT_EQ(r.code, 0) << r.out;
    const std::string text = slurp(csv);
    // The sighting of 2020 lies before --since and must be left out.
    EXPECT_EQ(text.find("OLD"), std::string::npos);
    // Serials as the listing writes them: the file is valid UTF-8.
    EXPECT_NE(text.find("\"Q\"\"1;\\x00\\xFF\""), std::string::npos) << text;
    EXPECT_NE(text.find(",measurement,"), std::string::npos);
}

TEST(RecordsCli, RefusesWhatItCannotDo)
{
    TempDir dir;
    const std::string db = dir.file("r.sqlite");
    // The returned store is dropped at once; the call is here to leave an empty but valid file
    // behind.
    openSqliteStore(db);
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* says;
    };
    const std::vector<Case> cases = {
        {{"--records", db, "show", "NOPE"}, 1, "no pack or balancer with serial NOPE"},
        {{"--records", dir.file("missing.sqlite"), "packs"}, 1, "no record store there"},
        {{"--records", db, "export", "--since", "last week", "--csv", dir.file("x.csv")}, 2, "cannot read the date"},
        {{"--records", db, "export"}, 2, "export needs --csv FILE"},
        {{"--records", db, "frobnicate"}, 2, "unknown command"},
        {{"--records", db, "export", "--csv", dir.file("no/such/dir/x.csv")}, 1, "cannot write"},
        {{"--records", "postgresql://kvst:secret@/none?host=" + dir.path.string(), "packs"}, 2, "kvst:***@"},
    };
    for (const auto& c : cases) {
        const auto r = cli(c.args);
        EXPECT_EQ(r.code, c.code) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        // Checked for all cases, though only the last one carries a password; its address must be
        // printed with the password masked.
        EXPECT_EQ(r.out.find("secret"), std::string::npos) << r.out;
    }
    // SQLite by default creates a file it is asked to open, so reading a store that is not there
    // must not leave one behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing.sqlite")));
}

TEST(RecordsCli, ReadsAFileOfANewerVersionAndSaysSo)
{
    TempDir dir;
    const std::string db = dir.file("r.sqlite");
    {
        auto store = openSqliteStore(db);
        store->write({recordstest::sighting("NEWER", 1, 5)});
        // Changes the version behind the store's back. The program must still read the pack and
        // exit with 0, adding only a notice.
        store->db().exec("UPDATE meta SET value = '9' WHERE key = 'schema_version'");
    }
    const auto r = cli({"--records", db, "show", "NEWER"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("newer version of this tool (schema 9"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Pack NEWER"), std::string::npos) << r.out;
}

#ifdef KVST_MONITOR_BIN
// kvst-monitor on the simulated loop puts each balancer on record once,
// however many ticks see it.
TEST(RecordsCli, MonitorRecordsEachBalancerOncePerConnection)
{
    TempDir dir;
    const std::string db = dir.file("mon.sqlite");
    const std::string cmd = std::string("timeout -s INT 6 ") + KVST_MONITOR_BIN +
                            " --simulated --batteries 2x4 --summary 0 --station line-2 --records '" + db + "' 2>&1";
    // timeout ends the monitor after 6 seconds and then returns a non-zero code itself, so only a
    // failure to start the shell is checked here.
    ASSERT_EQ(std::system(cmd.c_str()) == -1, false);
    auto store = openSqliteStore(db);
    const auto packs = store->packs();
    ASSERT_EQ(packs.size(), 2u);
    for (const auto& p : packs) {
        EXPECT_EQ(p.balancers, 4);
        const auto h = store->history(p.serial);
        // Four balancers, four entries: a sighting stored again on a later tick would make the
        // history longer.
        EXPECT_EQ(h.size(), 4u) << bus::terminalSerial(p.serial);
        for (const auto& e : h)
            EXPECT_EQ(e.station, "line-2");
    }
}
#endif
