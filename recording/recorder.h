#pragma once
// The files of one recorder: its ID file (the number of the last recording
// started) and its numbered recording files, all under one directory
// relative to the working directory. The battery tester and the data sniffer
// each have one, differing only in their ID file and file name prefix.
//
// Nothing is lost: a recording never reuses the name of an existing file,
// the ID file is replaced atomically, and a line that cannot be written is
// reported, never claimed as saved; the next line tries again. A recording
// file is opened, appended and closed on every line, so other programs can
// read it while it grows.
//
// Threading: one thread (the window thread), no locking.
#include <optional>
#include <string>
#include <string_view>

namespace recording {

struct RecorderFiles {
    std::string directory = "Recordings";
    std::string idFile;  // file name inside `directory`
    std::string prefix;  // recording file name: prefix + number + ".txt"
};

RecorderFiles batteryTesterFiles();
RecorderFiles dataSnifferFiles();

// What the file label is to show after an operation; `ok` false shows it as
// an error.
struct LabelText {
    bool ok = true;
    std::string text;
};

class Recorder {
public:
    explicit Recorder(RecorderFiles files) : files_(std::move(files)) {}

    // Start-up: creates the directory, writes "0" to a missing ID file and
    // reads the ID (a leading byte-order mark or '+' is read past). Returns a note for the file label when the ID file could
    // not be read or written.
    std::optional<LabelText> createIDFile();

    // Starts a recording under the next number whose file does not exist,
    // stores that number in the ID file and creates the file empty. The
    // recording runs even when the file could not be created (the label
    // says why; the next line tries again).
    LabelText start();
    // Appends one line while recording; without a recording nothing happens
    // and nullopt comes back. The text is for the file label.
    std::optional<LabelText> appendLine(std::string_view line);
    // Appends the last line and ends the recording.
    LabelText stop(std::string_view lastLine);

    bool recording() const { return recording_; }
    // The file being written ("Recordings/Recording_3.txt"); empty when none.
    const std::string& activeFileName() const { return activeFileName_; }
    std::string fileName(int number) const;
    std::string idFilePath() const { return files_.directory + "/" + files_.idFile; }

private:
    // Highest number among the existing recording files (0 when none).
    int highestExisting() const;
    bool writeIdFile(int id, std::string& error) const;

    RecorderFiles files_;
    int id_ = 0;
    bool recording_ = false;
    std::string activeFileName_;
    int failedLines_ = 0;
};

} // namespace recording
