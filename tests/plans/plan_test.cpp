// The plan reader: what a good plan becomes, and that every kind of mistake
// is refused with the file, line and column where it is.
#include "plans/evaluate.h"
#include "plans/plan.h"

#include "../service/hex_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace plans;

namespace {

// The name joins the caller's word and the process id, so test processes running side by side keep
// apart. Whatever an earlier run left under the same name is cleared first, so each caller starts
// with an empty folder and removes it itself at its end.
std::filesystem::path tempDir(const std::string& name)
{
    const auto dir = std::filesystem::temp_directory_path() / ("kvst-plans-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Binary mode keeps the bytes on disk equal to `text`, which the hash checks on loaded files rely
// on. The stream is a temporary, so it is flushed and closed before the function returns and the
// file can be read at once.
void writeFile(const std::filesystem::path& p, const std::string& text)
{
    std::ofstream(p, std::ios::binary) << text;
}

// An Intel HEX file, as a HEX tool writes it, of an image carrying `version`.
std::string hexWithVersion(const testsupport::TempDir& dir, uint32_t version)
{
    // 4196 bytes, on purpose not a multiple of 16: the reader's image is expected to come out as
    // 4208.
    auto bin = testsupport::firmwareBytes(2 * 2048 + 100, 3);
    // The version goes in low byte first: 0x000105FF becomes FF 05 01 00 at bytes 1029 to 1032.
    for (int i = 0; i < 4; ++i)
        bin[1029 + static_cast<size_t>(i)] = static_cast<uint8_t>(version >> (8 * i));
    return testsupport::srecHex(dir, bin);
}

// The result refers into `r`, so the caller must keep the PlanOrError in a variable of its own for
// as long as it uses the plan. On a refused plan the error text is recorded first, then std::get
// throws and ends the test.
const Plan& planOf(const PlanOrError& r)
{
    if (const auto* e = std::get_if<PlanError>(&r))
        ADD_FAILURE() << e->text();
    return std::get<Plan>(r);
}

} // namespace

// The plan goes through a real file and loadPlan, so the hash and the lookup of the update file
// beside the plan are covered along with the parsing.
TEST(PlanReader, ReadsEveryStepKindWithItsParameters)
{
    // `dir` holds the plan and the firmware file it names; `work` is only scratch space for making
    // the HEX text.
    const auto dir = tempDir("good");
    testsupport::TempDir work;
    const std::string hex = hexWithVersion(work, 0x000105FF);
    writeFile(dir / "fw.hex", hex);
    const std::string text = R"(
name = "End of line"
version = "3"

[[step]]
kind = "discover"
batteries = 2
cells = 16
product_id = 0xC1
polls = 5
stop_on_fail = true

[[step]]
kind = "settle"
seconds = 2.5

[[step]]
kind = "cells"
name = "Cells in range"
voltage = { min = 3, max = 3.6, marginal_min = 3.1, marginal_max = 3.5 }
spread = { max = 30 }

[[step]]
kind = "firmware"
firmware = "1.04"
bootloader = "v02.01-beta03"
match = "at_least"
update = "fw.hex"

[[step]]
kind = "load"
seconds = 3
each = false
drop = { min = 1, max = 80 }

[[step]]
kind = "link"
polls = 20
crc_percent = { max = 1 }
chain_factor = { max = 1.5 }

[[step]]
kind = "prompt"
text = "Connect the load, then Continue"

[[step]]
kind = "record"
polls = 3
values = ["voltage"]
)";
    writeFile(dir / "eol.toml", text);
    const PlanOrError read = loadPlan((dir / "eol.toml").string());
    const Plan& p = planOf(read);

    EXPECT_EQ(p.name, "End of line");
    EXPECT_EQ(p.version, "3");
    // The hash covers the bytes of the file as written, comments and blank lines included, not the
    // parsed values.
    EXPECT_EQ(p.sha256, sha256Hex(text));
    ASSERT_EQ(p.steps.size(), 8u);

    const auto& d = std::get<DiscoverStep>(p.steps[0].params);
    EXPECT_EQ(d.batteries, 2);
    EXPECT_EQ(d.cells, 16);
    EXPECT_EQ(d.productId, 0xC1);
    EXPECT_EQ(d.polls, 5);
    EXPECT_TRUE(p.steps[0].stopOnFail);
    // This step gives no name in the plan, so its kind stands in for one.
    EXPECT_EQ(p.steps[0].name, "discover");
    EXPECT_EQ(p.steps[0].line, 5);

    EXPECT_EQ(std::get<SettleStep>(p.steps[1].params).seconds, 2.5);
    // A settle step takes seconds or polls; the one not given stays empty rather than becoming 0.
    EXPECT_FALSE(std::get<SettleStep>(p.steps[1].params).polls);

    const auto& c = std::get<CellsStep>(p.steps[2].params);
    EXPECT_EQ(p.steps[2].name, "Cells in range");
    // The fields are low, high, marginal low and marginal high. The whole number 3 in the plan is
    // accepted and read as 3.0.
    EXPECT_EQ(c.voltage, (Limit{3.0, 3.6, 3.1, 3.5}));
    EXPECT_EQ(c.spread, (Limit{std::nullopt, 30.0, std::nullopt, std::nullopt}));
    EXPECT_FALSE(c.temperature.any());

    const auto& f = std::get<FirmwareStep>(p.steps[3].params);
    // A version without a beta part gets 0xFF as its third field, which marks a release.
    EXPECT_EQ(f.firmware, (Version{1, 4, 0xFF}));
    EXPECT_EQ(f.bootloader, (Version{2, 1, 3}));
    EXPECT_EQ(f.match, VersionMatch::AtLeast);
    // The plan says only "fw.hex"; the reader resolves it against the plan's own folder, not the
    // working directory.
    EXPECT_EQ(f.updateFile, (dir / "fw.hex").lexically_normal().string());
    // This is the hash of the HEX file's text, not of the image decoded from it.
    EXPECT_EQ(f.updateSha256, sha256Hex(hex));
    // 4196 bytes went in, and 4208 is the next multiple of 16.
    EXPECT_EQ(f.updateImage.size(), 2u * 2048 + 112) << "the image, read with the plan";

    const auto& l = std::get<LoadStep>(p.steps[4].params);
    EXPECT_EQ(l.seconds, 3.0);
    EXPECT_EQ(l.drop.low, 1.0);
    const auto& k = std::get<LinkStep>(p.steps[5].params);
    EXPECT_EQ(k.polls, 20);
    EXPECT_EQ(k.missing.high, 0.0) << "no balancer missing unless the plan says otherwise";
    EXPECT_EQ(std::get<PromptStep>(p.steps[6].params).text, "Connect the load, then Continue");
    EXPECT_EQ(std::get<RecordStep>(p.steps[7].params).values, std::vector<std::string>{"voltage"});
    std::filesystem::remove_all(dir);
}

// Each case holds one mistake. The position shows the rule: an unknown key is reported at the key,
// a bad value at the value, and a missing key at the [[step]] line, or at 1:1 when the plan itself
// lacks it. In `voltage = { min = 3, mx = 4 }`, `mx` starts at column 22; a min above max is
// reported at the opening brace, column 11.
TEST(PlanReader, RefusesBadPlansNamingLineAndColumn)
{
    const std::string head = "name = \"p\"\nversion = \"1\"\n[[step]]\n";  // steps start on line 3
    struct Case {
        std::string text;
        int line;
        int column;
        std::string message;
    } cases[] = {
        {head + "kind = \"cells\"\nvoltag = { min = 3 }\n", 5, 1, "unknown key 'voltag' in step 1"},
        {"name = \"p\"\nversion = \"1\"\nauthor = \"x\"\n[[step]]\nkind = \"settle\"\npolls = 1\n", 3, 1, "unknown key 'author' in the plan"},
        {head + "kind = \"cells\"\nvoltage = { min = 3, mx = 4 }\n", 5, 22, "unknown key 'mx' in 'voltage'"},
        {head + "kind = \"cells\"\nvoltage = { min = \"3\" }\n", 5, 19, "'min' must be a number"},
        {head + "kind = \"cells\"\nvoltage = { min = 3.6, max = 3.0 }\n", 5, 11, "'voltage': min is greater than max"},
        {head + "kind = \"cells\"\nvoltage = { min = 3, max = 4, marginal_max = 4.5 }\n", 5, 11, "marginal_max is greater than max"},
        {head + "kind = \"cells\"\nvoltage = 3\n", 5, 11, "'voltage' must be a table"},
        {head + "kind = \"balance\"\n", 4, 8, "unknown step kind 'balance'"},
        {head + "polls = 3\n", 3, 1, "step 1 needs 'kind'"},
        {head + "kind = \"settle\"\n", 3, 1, "needs 'polls' or 'seconds'"},
        {head + "kind = \"settle\"\npolls = 0\n", 5, 9, "'polls' must be from 1"},
        {head + "kind = \"settle\"\npolls = 1.5\n", 5, 9, "'polls' must be a whole number"},
        {head + "kind = \"discover\"\nstop_on_fail = \"yes\"\n", 5, 16, "must be true or false"},
        {head + "kind = \"firmware\"\nfirmware = \"one\"\n", 5, 12, "'firmware' must be a version"},
        {head + "kind = \"firmware\"\nfirmware = \"1.04\"\nmatch = \"newer\"\n", 6, 9, "'match' must be"},
        {head + "kind = \"firmware\"\nfirmware = \"1.04\"\nupdate = \"no-such.hex\"\n", 6, 10, "cannot read the firmware file"},
        {head + "kind = \"record\"\npolls = 2\nvalues = [\"voltage\", \"pressure\"]\n", 6, 22, "unknown value 'pressure'"},
        {head + "kind = \"prompt\"\n", 3, 1, "needs 'text'"},
        {head + "kind = \"load\"\neach = true\n", 5, 8, "'each = true' is not supported"},
        // Plans that would run away: limits unless the plan says allow_long.
        {head + "kind = \"load\"\nseconds = 601\n", 5, 11, "a load of more than 10 minutes"},
        {head + "kind = \"settle\"\nseconds = 86401\n", 5, 11, "more than 24 hours; set allow_long = true"},
        {head + "kind = \"record\"\npolls = 86401\n", 5, 9, "more than a day of polls"},
        {head + "kind = \"discover\"\ncells = 12\n", 5, 9, "'cells' must be 4, 8 or 16"},
        // A name or text that could rewrite the operator's terminal.
        {head + "kind = \"cells\"\nname = \"x\\u001b[2J\\rVerdict: pass\"\n", 5, 8, "'name' holds a control character (byte 2)"},
        {head + "kind = \"prompt\"\ntext = \"a\\u0000b\"\n", 5, 8, "'text' holds a control character"},
        {head + "kind = \"prompt\"\ntext = \"a\\u009bb\"\n", 5, 8, "'text' holds a control character"},
        {"name = \"p\\u001b\"\nversion = \"1\"\n[[step]]\nkind = \"settle\"\npolls = 1\n", 1, 8, "'name' holds a control character"},
        {head + "kind = \"discover\"\nbatteries = 16\ncells = 16\n", 3, 1, "more than the 255 balancers"},
        {"version = \"1\"\n[[step]]\nkind = \"settle\"\npolls = 1\n", 1, 1, "the plan needs 'name'"},
        {"name = \"p\"\nversion = \"1\"\nstep = 3\n", 3, 8, "'step' must be a list of [[step]] tables"},
        {"name = \"p\"\nversion = \"1\"\n[[step]\n", 3, 8, ""},  // TOML itself: the parser's words
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The text is passed in directly, so the path only labels the plan and no such file has to
        // exist.
        const PlanOrError r = parsePlan(c.text, "/plans/x.toml");
        // An accepted plan holds no PlanError, so the test has to stop here before std::get would
        // throw.
        ASSERT_TRUE(std::holds_alternative<PlanError>(r));
        const PlanError& e = std::get<PlanError>(r);
        EXPECT_EQ(e.file, "/plans/x.toml");
        EXPECT_EQ(e.line, c.line) << e.text();
        EXPECT_EQ(e.column, c.column) << e.text();
        EXPECT_NE(e.message.find(c.message), std::string::npos) << e.text();
        // rfind with position 0 can match only at the very start, so this checks a prefix such as
        // "/plans/x.toml:5:1: ".
        EXPECT_EQ(e.text().rfind("/plans/x.toml:" + std::to_string(c.line) + ":" + std::to_string(c.column) + ": ", 0), 0u);
    }
}

// An image that cannot pass the step's own check, or that the updater would
// refuse, or a name that is no regular file, is refused when the plan is
// read: nothing reaches a pack.
TEST(PlanReader, RefusesFirmwareImagesThatCannotPassOrCannotBeFlashed)
{
    testsupport::TempDir dir;
    writeFile(dir.path / "v0103.hex", hexWithVersion(dir, 0x000103FF));
    writeFile(dir.path / "v0104.hex", hexWithVersion(dir, 0x000104FF));
    writeFile(dir.path / "v0105.hex", hexWithVersion(dir, 0x000105FF));
    // The record announces 0x10, that is 16, data bytes, but only two bytes follow its type field.
    writeFile(dir.path / "broken.hex", ":10700000FFFF\n");
    // This carries the same version as v0104.hex, which is accepted below, so the refusal comes
    // from the file's name and not from its content.
    writeFile(dir.path / "image.bin", hexWithVersion(dir, 0x000104FF));
    // The name ends as an update file's should, so only being a folder can rule it out.
    std::filesystem::create_directory(dir.path / "folder.hex");
    // The plan file is never written; its path only tells the reader in which folder to look for
    // the update files.
    const std::string plan = (dir.path / "plan.toml").string();
    auto step = [](const std::string& fields) {
        return "name = \"p\"\nversion = \"1\"\n[[step]]\nkind = \"firmware\"\n" + fields;
    };
    struct Case {
        std::string fields;
        std::string message;  // empty: the plan is read
    } cases[] = {
        {"firmware = \"1.04\"\nupdate = \"v0103.hex\"\n", "holds v01.03, which does not pass 'firmware' = v01.04"},
        {"firmware = \"1.04\"\nmatch = \"at_least\"\nupdate = \"v0103.hex\"\n", "holds v01.03, which does not pass 'firmware' >= v01.04"},
        {"firmware = \"1.04\"\nupdate = \"v0105.hex\"\n", "holds v01.05, which does not pass 'firmware' = v01.04"},
        {"firmware = \"1.04\"\nmatch = \"at_least\"\nupdate = \"v0105.hex\"\n", ""},
        {"firmware = \"1.04\"\nupdate = \"v0104.hex\"\n", ""},
        {"firmware = \"1.04\"\nupdate = \"broken.hex\"\n", "is not an image for the updater (line 1: "},
        {"firmware = \"1.04\"\nupdate = \"image.bin\"\n", "is not an update file"},
        {"firmware = \"1.04\"\nupdate = \"folder.hex\"\n", "is not a regular file"},
        {"firmware = \"1.04\"\nupdate = \"/dev/null\"\n", "is not a regular file"},
        {"bootloader = \"2.01\"\nupdate = \"v0104.hex\"\n", "'update' needs 'firmware'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        const PlanOrError r = parsePlan(step(c.fields), plan);
        if (c.message.empty()) {
            // The streamed text is evaluated only when the expectation fails, so std::get is not
            // reached for a plan that was read.
            EXPECT_TRUE(std::holds_alternative<Plan>(r)) << std::get<PlanError>(r).text();
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<PlanError>(r));
        const PlanError& e = std::get<PlanError>(r);
        EXPECT_NE(e.message.find(c.message), std::string::npos) << e.text();
        const std::string before = c.fields.substr(0, c.fields.find("update"));
        EXPECT_EQ(e.line, 5 + static_cast<int>(std::count(before.begin(), before.end(), '\n'))) << e.text();
    }
}

TEST(PlanReader, LongWaitsWhenThePlanSaysSoAndSizeLimits)
{
    // An hour of load and two days of recording go past the 10 minutes and the day that are
    // refused without allow_long. The prompt also shows that a line break and a tab are allowed in
    // a text, unlike the control characters refused above.
    const PlanOrError longOk = parsePlan("name = \"soak\"\nversion = \"1\"\nallow_long = true\n[[step]]\nkind = \"load\"\n"
                                         "seconds = 3600\n[[step]]\nkind = \"record\"\nseconds = 172800\n"
                                         "[[step]]\nkind = \"prompt\"\ntext = \"line one\\nline two\\tend\"\n",
                                         "soak.toml");
    EXPECT_TRUE(std::holds_alternative<Plan>(longOk)) << std::get<PlanError>(longOk).text();

    std::string many = "name = \"p\"\nversion = \"1\"\n";
    for (int i = 0; i < 1001; ++i)
        many += "[[step]]\nkind = \"settle\"\npolls = 1\n";
    const PlanOrError tooMany = parsePlan(many, "many.toml");
    ASSERT_TRUE(std::holds_alternative<PlanError>(tooMany));
    EXPECT_EQ(std::get<PlanError>(tooMany).text(), "many.toml:3003:1: the plan has more than 1000 steps");

    const auto dir = tempDir("big");
    // The filler alone is 1 MiB, so the file is over the limit whatever the head adds. It sits in
    // a TOML comment, which leaves the size as the reason for refusal.
    writeFile(dir / "big.toml", "name = \"p\"\nversion = \"1\"\n# " + std::string(1 << 20, 'x') + "\n");
    const PlanOrError big = loadPlan((dir / "big.toml").string());
    ASSERT_TRUE(std::holds_alternative<PlanError>(big));
    EXPECT_NE(std::get<PlanError>(big).message.find("larger than 1 MB"), std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST(PlanReader, MissingFileIsAnErrorNamingIt)
{
    const PlanOrError r = loadPlan("/nonexistent/plan.toml");
    ASSERT_TRUE(std::holds_alternative<PlanError>(r));
    // No line or column follows the path here, since nothing was read that they could point into.
    EXPECT_EQ(std::get<PlanError>(r).text(), "/nonexistent/plan.toml: cannot read the plan file");
}

TEST(PlanLimits, JudgeWithMarginalBand)
{
    // This passes from 3.1 to 3.5, is marginal from there out to 3.0 and 3.6, and fails beyond.
    // Every edge belongs to the better side: 3.1 passes and 3.0 is still marginal.
    const Limit band{3.0, 3.6, 3.1, 3.5};
    // Without a lower bound even -5 passes; 25 lies between the marginal 20 and the limit 30.
    const Limit upper{std::nullopt, 30.0, std::nullopt, 20.0};
    // NaN compares false with everything, so it needs a case of its own: it fails where a bound is
    // set and passes an empty Limit, which asks for nothing.
    struct Case {
        Limit limit;
        double value;
        Verdict verdict;
    } cases[] = {
        {band, 3.3, Verdict::Pass},     {band, 3.1, Verdict::Pass},     {band, 3.5, Verdict::Pass},
        {band, 3.05, Verdict::Marginal}, {band, 3.55, Verdict::Marginal}, {band, 3.0, Verdict::Marginal},
        {band, 2.99, Verdict::Fail},     {band, 3.61, Verdict::Fail},     {band, std::nan(""), Verdict::Fail},
        {upper, -5, Verdict::Pass},      {upper, 25, Verdict::Marginal},  {upper, 31, Verdict::Fail},
        {Limit{}, std::nan(""), Verdict::Pass},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.limit.judge(c.value), c.verdict) << c.value << " against " << c.limit.text();
    // The text gives the outer limits only, without the marginal band.
    EXPECT_EQ(band.text(), "3 <= x <= 3.6");
    EXPECT_EQ(upper.text(), "x <= 30");
}

TEST(PlanVersions, ParseCompareAndMatch)
{
    EXPECT_EQ(parseVersion("1.04"), (Version{1, 4, 0xFF}));
    EXPECT_EQ(parseVersion("v01.0A"), (Version{1, 10, 0xFF}));  // hex, as the lists show it
    EXPECT_EQ(parseVersion("v01.04-beta02"), (Version{1, 4, 2}));
    // Both parts are needed, nothing may trail, and a beta needs its number. Beta FF is refused
    // because 0xFF in that field already means a release.
    for (const char* bad : {"", "1", "1.", ".4", "1.04x", "123.4", "1.04-beta", "1.04-betaFF"})
        EXPECT_FALSE(parseVersion(bad)) << bad;
    // The word holds the major number in bits 16 to 23, the minor in bits 8 to 15 and the beta in
    // the low byte.
    EXPECT_EQ(versionText(versionOf(0x000104FF)), "v01.04");
    EXPECT_EQ(versionText(versionOf(0x00010402)), "v01.04-beta02");

    // The third field of `want` is left out, and {1, 4} then matches the release 0x000104FF. The
    // erased word has to be refused on its own account, because as plain numbers its fields would
    // be at least any version wanted.
    struct Case {
        uint32_t word;
        Version want;
        VersionMatch match;
        bool ok;
    } cases[] = {
        {0x000104FF, {1, 4}, VersionMatch::Equal, true},
        {0x000105FF, {1, 4}, VersionMatch::Equal, false},
        {0x000105FF, {1, 4}, VersionMatch::AtLeast, true},
        {0x000103FF, {1, 4}, VersionMatch::AtLeast, false},
        {0x00010402, {1, 4}, VersionMatch::AtLeast, false},  // a beta comes before its release
        {0x00FFFFFF, {0, 0}, VersionMatch::AtLeast, false},  // erased: no version at all
    };
    for (const Case& c : cases)
        EXPECT_EQ(versionMatches(c.word, c.want, c.match), c.ok) << std::hex << c.word;
}

TEST(PlanExamples, BothExamplePlansLoad)
{
    // KVST_TEST_DATA must be set for this test; the examples are looked up in a folder beside the
    // one it names.
    const std::filesystem::path dir = std::filesystem::path(std::getenv("KVST_TEST_DATA")) / ".." / "examples" / "plans";
    for (const char* name : {"quick.toml", "end_of_line.toml"}) {
        const PlanOrError r = loadPlan((dir / name).string());
        // The failure is recorded without std::get, so a refused first plan does not keep the
        // second from being tried.
        if (const auto* e = std::get_if<PlanError>(&r))
            ADD_FAILURE() << e->text();
        else
            EXPECT_FALSE(std::get<Plan>(r).steps.empty()) << name;
    }
}
