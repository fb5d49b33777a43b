/*
 * Keeps numbered recording files and remembers the last number used in an ID file. createIDFile()
 * loads that number at start-up; start() moves to the next free one, and appendLine() then adds to
 * that file until stop() writes the last line. Failures come back as label texts instead of
 * exceptions, and failedLines_ counts the lines lost since start() for the closing message.
 */
#include "recording/recorder.h"

#include "common/numbers.h"
#include "common/whole_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace recording {
namespace {

// The carriage return counts as white space because the ID file is read in binary mode, where
// "12\r\n" leaves "12\r" after getline.
std::string trim(std::string s)
{
    const char* ws = " \t\r\n";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// A whole non-negative decimal number that fits an int32.
std::optional<int> parseId(const std::string& text)
{
    const auto v = common::parseInteger<int>(text);
    if (!v || *v < 0)
        return std::nullopt;
    return v;
}

// The number in an ID file as people and editors leave it: a '+' sign is
// read past; a negative is still no number.
std::optional<int> parseIdFileText(std::string_view text)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    // Demanding a digit here also turns away "+-5" and "++5", which have lost just one sign by
    // now.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return std::nullopt;
    return parseId(std::string(text));
}

bool ensureDirectory(const std::string& dir, std::string& error)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    // create_directories() returns false for a directory that already exists, so success is judged
    // by the error code.
    if (ec) {
        error = ec.message();
        return false;
    }
    return true;
}

// Writes `data` to `path` in one go; false with the reason on failure.
bool appendTo(const std::string& path, std::string_view data, std::string& error)
{
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) {
        error = std::strerror(errno);
        return false;
    }
    const bool wrote = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose() may change errno, so the reason for a failed write is kept before closing.
    const int writeErr = errno;
    // fwrite() may leave the data in a buffer that fclose() flushes, so a full disk can show up
    // only here. The line counts as written when both succeed.
    const bool closed = std::fclose(f) == 0;
    if (!wrote || !closed) {
        error = std::strerror(wrote ? errno : writeErr);
        return false;
    }
    return true;
}

} // namespace

// Both recorders share a directory. Neither prefix begins with the other, so highestExisting()
// never counts the other recorder's files.
RecorderFiles batteryTesterFiles() { return {"Recordings", "recordingBatteryTesterIDMetadata.txt", "Recording_"}; }
RecorderFiles dataSnifferFiles() { return {"Recordings", "recordingDataSnifferIDMetadata.txt", "DataSnifferRecording_"}; }

std::string Recorder::fileName(int number) const
{
    return files_.directory + "/" + files_.prefix + std::to_string(number) + ".txt";
}

int Recorder::highestExisting() const
{
    int highest = 0;
    std::error_code ec;
    // A directory that cannot be opened sets `ec` and gives an empty range, so the result is then
    // 0.
    for (const auto& entry : fs::directory_iterator(files_.directory, ec)) {
        const std::string name = entry.path().filename().string();
        // Leaves names with at least one character between prefix and ".txt". "Recording_12.txt"
        // has 16 characters, less 10 and 4, which leaves "12"; "Recording_.txt" is passed over.
        if (name.size() <= files_.prefix.size() + 4 || name.compare(0, files_.prefix.size(), files_.prefix) != 0 ||
            name.compare(name.size() - 4, 4, ".txt") != 0)
            continue;
        const auto n = parseId(name.substr(files_.prefix.size(), name.size() - files_.prefix.size() - 4));
        if (n && *n > highest)
            highest = *n;
    }
    return highest;
}

// Written beside the ID file and renamed over it, so a crash leaves either
// the old number or the new one, never an empty or half-written file.
bool Recorder::writeIdFile(int id, std::string& error) const
{
    const common::WholeFileResult r =
        common::writeWholeFile(idFilePath(), std::to_string(id), common::IfExists::Replace);
    error = r.error;
    return r.ok();
}

std::optional<LabelText> Recorder::createIDFile()
{
    std::string error;
    if (!ensureDirectory(files_.directory, error))
        return LabelText{false, "Cannot create " + files_.directory + ": " + error};
    const std::string path = idFilePath();
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        id_ = 0;
        if (!writeIdFile(0, error))
            return LabelText{false, "Cannot write " + path + ": " + error};
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::string first;
    // An unreadable file must not look like an empty one, which restarts at 0. The "?" is no
    // number, so it leads to the search for the highest existing recording below.
    if (!in || (!std::getline(in, first) && !in.eof()))
        first = "?";
    // Editors that save "UTF-8 with BOM" put one before the number.
    if (first.starts_with("\xEF\xBB\xBF"))
        first.erase(0, 3);
    first = trim(first);
    if (first.empty()) {
        id_ = 0;
        return std::nullopt;
    }
    if (const auto n = parseIdFileText(first)) {
        id_ = *n;
        return std::nullopt;
    }
    id_ = highestExisting();
    return LabelText{false, path + " holds no number; continuing after " + std::to_string(id_)};
}

LabelText Recorder::start()
{
    std::string dirError;
    ensureDirectory(files_.directory, dirError);
    // Adding 1 to INT_MAX would overflow, so the number stays there.
    int id = id_ < INT_MAX ? id_ + 1 : id_;

    // Created exclusively: the number of a file that exists is skipped.
    std::string createError;
    bool created = false;
    for (;;) {
        std::FILE* f = std::fopen(fileName(id).c_str(), "wbx");
        if (f) {
            created = std::fclose(f) == 0;
            if (!created)
                createError = std::strerror(errno);
            break;
        }
        // Only an existing file leads to the next number: with id_ 3 and files 4 and 5 present, 6
        // is created. Another error, such as a missing permission, would repeat for each number
        // and ends the search.
        if (errno != EEXIST || id == INT_MAX) {
            createError = std::strerror(errno);
            break;
        }
        ++id;
    }

    id_ = id;
    std::string idError;
    const bool idStored = writeIdFile(id_, idError);
    recording_ = true;
    activeFileName_ = fileName(id_);
    failedLines_ = 0;

    // A file that could not be created outranks an unwritten ID file: when both fail, the label
    // names the first.
    if (!created)
        return {false, "Cannot create " + activeFileName_ + ": " + createError};
    if (!idStored)
        return {false, "Started Saving to " + activeFileName_ + " (ID file not written: " + idError + ")"};
    return {true, "Started Saving to " + activeFileName_};
}

std::optional<LabelText> Recorder::appendLine(std::string_view line)
{
    if (!recording_ || activeFileName_.empty())
        return std::nullopt;
    std::string error;
    const auto saved = [this] { return LabelText{true, "Started Saving to " + activeFileName_}; };
    if (appendTo(activeFileName_, line, error))
        return saved();
    // A directory removed while recording comes back with the next line.
    std::error_code ec;
    // Retries just when the directory is gone. Otherwise the condition stops at its first part and
    // `error` still holds the reason from the first attempt.
    if (!fs::is_directory(files_.directory, ec) && ensureDirectory(files_.directory, error) &&
        appendTo(activeFileName_, line, error))
        return saved();
    ++failedLines_;
    return LabelText{false, "Cannot write " + activeFileName_ + ": " + error};
}

LabelText Recorder::stop(std::string_view lastLine)
{
    // Has to come before recording_ is cleared, since appendLine() ignores lines without a
    // recording. A failure here is already included in failedLines_.
    const auto last = appendLine(lastLine);
    const std::string name = activeFileName_;
    recording_ = false;
    activeFileName_.clear();
    if (last && !last->ok)
        return {false, last->text + " (" + std::to_string(failedLines_) + " lines not saved)"};
    if (failedLines_ > 0)
        return {false, "Saved to " + name + " (" + std::to_string(failedLines_) + " lines not saved)"};
    return {true, "Saved to " + name};
}

} // namespace recording
