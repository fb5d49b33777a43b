// A recorder's files in a scratch directory: numbering, the ID file, and
// what happens when the file system says no.
#include "common/whole_file.h"
#include "recording/recorder.h"
#include "../metrics/temp_dir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// dir is only a path below the temporary directory and is not created here, so tests can watch the
// recorder create it. tmp must stay declared before dir, whose initial value reads it.
struct Scratch {
    TempDir tmp;
    fs::path dir = tmp.path / "Recordings";
    recording::RecorderFiles files()
    {
        // Takes the real file names and replaces the directory alone, so the names checked below
        // are those used in earnest.
        auto f = recording::batteryTesterFiles();
        f.directory = dir.string();
        return f;
    }
    fs::path idFile() { return dir / "recordingBatteryTesterIDMetadata.txt"; }
};

} // namespace

TEST(Recorder, FirstStartCreatesDirectoryAndIdFiles)
{
    Scratch s;
    recording::Recorder bt(s.files());
    // Both recorders share one directory but keep separate ID files and numbers, so each of them
    // starts at recording 1.
    auto snFiles = recording::dataSnifferFiles();
    snFiles.directory = s.dir.string();
    recording::Recorder sn(snFiles);
    // createIDFile returns a label only when there is something to report; no value means all went
    // well.
    EXPECT_FALSE(sn.createIDFile());
    EXPECT_FALSE(bt.createIDFile());
    EXPECT_EQ(readFile(s.idFile()), "0");
    EXPECT_EQ(readFile(s.dir / "recordingDataSnifferIDMetadata.txt"), "0");

    const auto label = bt.start();
    EXPECT_TRUE(label.ok);
    EXPECT_EQ(label.text, "Started Saving to " + (s.dir / "Recording_1.txt").string());
    // The ID file holds the last number used, not the next one: it goes from 0 to 1 as Recording_1
    // starts.
    EXPECT_EQ(readFile(s.idFile()), "1");
    EXPECT_EQ(sn.start().text, "Started Saving to " + (s.dir / "DataSnifferRecording_1.txt").string());
}

TEST(Recorder, StartThenStopWritesExactlyOneLine)
{
    Scratch s;
    recording::Recorder r(s.files());
    r.createIDFile();
    r.start();
    EXPECT_TRUE(fs::exists(s.dir / "Recording_1.txt"));
    // start creates the file empty, and the only line comes from stop, which writes its argument
    // before closing the recording.
    EXPECT_EQ(readFile(s.dir / "Recording_1.txt"), "");
    const auto label = r.stop(" 1 3.3\r\n");
    EXPECT_EQ(label.text, "Saved to " + (s.dir / "Recording_1.txt").string());
    EXPECT_EQ(readFile(s.dir / "Recording_1.txt"), " 1 3.3\r\n");
    EXPECT_FALSE(r.recording());
    EXPECT_TRUE(r.activeFileName().empty());
    // An idle recorder returns no value at all, which differs from a label with ok false for a
    // write that failed.
    EXPECT_FALSE(r.appendLine("late\r\n")) << "nothing written while idle";
}

TEST(Recorder, IdFileContents)
{
    struct Case {
        const char* name;
        std::string idFile;         // content; "<none>" for no file
        std::vector<int> existing;  // recording numbers already on disk
        bool note;                  // the label says something at start-up
        int next;                   // number of the next recording
    };
    // The next number is one above the ID file's, unless that recording exists: "0" with files 1
    // and 2 gives 3. Unreadable content falls back to the highest file: "x12" with 3, 9 and 4
    // gives 10. Only unreadable content produces a note; an empty or absent ID file does not.
    const Case cases[] = {
        {"41 gives 42", "41", {}, false, 42},
        {"empty counts as 0", "", {}, false, 1},
        {"line break and spaces", " 7\r\n", {}, false, 8},
        {"garbage continues after the highest file", "x12", {3, 9, 4}, true, 10},
        {"garbage and no files", "-5", {}, true, 1},
        {"plus sign", "+41", {}, false, 42},
        {"byte-order mark", "\xEF\xBB\xBF" "41\r\n", {}, false, 42},
        {"byte-order mark and plus sign", "\xEF\xBB\xBF+41", {}, false, 42},
        {"plus and minus", "+-5", {}, true, 1},
        {"sign alone", "+", {2}, true, 3},
        {"reset ID file never overwrites", "0", {1, 2}, false, 3},
        {"deleted ID file never overwrites", "<none>", {1}, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, so recordings from one row cannot shift the numbers of
        // the next.
        Scratch s;
        fs::create_directories(s.dir);
        if (c.idFile != "<none>")
            writeFile(s.idFile(), c.idFile);
        // Each earlier recording gets its own text, so the check at the end of the loop would
        // notice one that was overwritten.
        for (int n : c.existing)
            writeFile(s.dir / ("Recording_" + std::to_string(n) + ".txt"), "earlier " + std::to_string(n));
        recording::Recorder r(s.files());
        const auto note = r.createIDFile();
        EXPECT_EQ(note.has_value(), c.note);
        if (note) {
            EXPECT_FALSE(note->ok);
        }
        r.start();
        EXPECT_EQ(r.activeFileName(), (s.dir / ("Recording_" + std::to_string(c.next) + ".txt")).string());
        EXPECT_EQ(readFile(s.idFile()), std::to_string(c.next));
        // No partly written file may remain beside the ID file once the new number is stored.
        EXPECT_FALSE(fs::exists(common::partFileName(s.idFile().string())));
        for (int n : c.existing)
            EXPECT_EQ(readFile(s.dir / ("Recording_" + std::to_string(n) + ".txt")), "earlier " + std::to_string(n));
    }
}

TEST(Recorder, FailedWritesAreReportedAndRetried)
{
    Scratch s;
    recording::Recorder r(s.files());
    r.createIDFile();
    r.start();
    EXPECT_TRUE(r.appendLine("a\r\n")->ok);

    // The directory goes and a plain file takes its name: nothing can be written.
    fs::remove_all(s.dir);
    // A plain file in the directory's place stops even root, whom removed write permission would
    // not stop.
    writeFile(s.dir, "in the way");
    const auto failed = r.appendLine("b\r\n");
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->ok);
    EXPECT_NE(failed->text.find("Cannot write"), std::string::npos);
    // A failed write does not end the recording, so later lines still get their chance.
    EXPECT_TRUE(r.recording());

    // Once the way is clear the next line recreates the directory.
    fs::remove(s.dir);
    EXPECT_TRUE(r.appendLine("c\r\n")->ok);
    const auto stopped = r.stop("d\r\n");
    // One lost line keeps ok false to the end, although both later writes succeeded. Only "b"
    // counts as not saved: "a" was written and reported as such before its directory was removed.
    EXPECT_FALSE(stopped.ok) << "a lost line is not hidden";
    EXPECT_NE(stopped.text.find("Saved to"), std::string::npos);
    EXPECT_NE(stopped.text.find("1 lines not saved"), std::string::npos);
    // The file was created anew, so it begins with "c"; neither "a" nor "b" is written again.
    EXPECT_EQ(readFile(s.dir / "Recording_1.txt"), "c\r\nd\r\n");
}

TEST(Recorder, UncreatableFileKeepsRecordingAndSaysSo)
{
    Scratch s;
    recording::Recorder r(s.files());
    r.createIDFile();
    // The recording directory is unusable: a plain file has its name.
    fs::remove_all(s.dir);
    writeFile(s.dir, "in the way");
    const auto label = r.start();
    EXPECT_FALSE(label.ok);
    EXPECT_NE(label.text.find("Cannot create"), std::string::npos);
    EXPECT_TRUE(r.recording());
    // The way is still blocked here, so not one line reaches the disk and the label must not say
    // "Saved to". In the test above some lines were written, and there it does.
    const auto stopped = r.stop("x\r\n");
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(stopped.text.find("Saved to"), std::string::npos);
}
