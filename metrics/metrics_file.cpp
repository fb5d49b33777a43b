#include "metrics/metrics_file.h"

#include "common/whole_file.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <system_error>

namespace metrics {

namespace {

constexpr std::string_view crlf = "\r\n";
// A metrics file's count line is a few dozen characters; anything without a
// line end this far in is not a file this writer made.
constexpr size_t maxCountLine = 4096;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openFile(const std::filesystem::path& p, const char* mode) { return File(std::fopen(p.c_str(), mode)); }

bool writeAll(std::FILE* f, std::string_view text)
{
    return std::fwrite(text.data(), 1, text.size(), f) == text.size();
}

// fclose reports the write-back of buffered data; a failed close is a failed write.
bool closeFile(File& f) { return std::fclose(f.release()) == 0; }

bool readFirstLine(const std::filesystem::path& p, std::string& line)
{
    File f = openFile(p, "rb");
    if (!f)
        return false;
    line.clear();
    for (int c; (c = std::fgetc(f.get())) != EOF;) {
        if (c == '\n')
            return true;
        if (line.size() >= maxCountLine)
            return false;
        line.push_back(static_cast<char>(c));
    }
    return false;
}

bool readAll(const std::filesystem::path& p, std::string& content)
{
    File f = openFile(p, "rb");
    if (!f)
        return false;
    content.clear();
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0)
        content.append(buf, n);
    return !std::ferror(f.get());
}

// Overwrites the start of the file with `text`, leaving the rest as it is.
bool overwriteStart(const std::filesystem::path& p, std::string_view text)
{
    File f = openFile(p, "r+b");
    if (!f || !writeAll(f.get(), text))
        return false;
    return closeFile(f);
}

// Replaces the count line with a longer one. The file is rebuilt beside the
// original and renamed over it, so that a failure leaves the old file whole.
bool replaceCountLine(const std::filesystem::path& p, std::string_view text)
{
    std::string content;
    if (!readAll(p, content))
        return false;
    const size_t lf = content.find('\n');
    if (lf == std::string::npos)
        return false;
    const auto rest = std::string_view(content).substr(lf);
    return common::writeWholeFile(
               p.string(),
               [&](std::ostream& out) {
                   out << text << rest;
                   return static_cast<bool>(out);
               },
               common::IfExists::Replace)
        .ok();
}

} // namespace

LocalTime localNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::string metricsTimeStamp(const LocalTime& t)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%04d_%02d;%02d;%02d", t.day, t.month, t.year, t.hour, t.minute,
                  t.second);
    return buf;
}

std::string countLineText(int64_t count, size_t width)
{
    std::string text = std::string(countPrefix) + std::to_string(count);
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

std::string metricsSection(const MetricsMetadata& record)
{
    std::string s;
    s.reserve(1200);
    s += "Instance: " + std::to_string(record.instance);
    s += crlf;
    const auto values = metricValues(record);
    for (size_t i = 0; i < values.size(); ++i) {
        s += metricKeys[i];
        s += ": ";
        s += std::to_string(values[i]);
        s += crlf;
    }
    for (int soc = 0; soc < socRanges; ++soc) {
        for (int t = 0; t < temperatureRanges; ++t) {
            for (int c = 0; c < cRateRanges; ++c) {
                s += std::to_string(record.timeInRange(soc, t, c));
                s += ' ';
            }
            s += crlf;
        }
        s += crlf;
    }
    s.append(75, '-');
    s += crlf;
    return s;
}

MetricsFileWriter::MetricsFileWriter(std::filesystem::path directory, Clock clock)
    : directory_(std::move(directory)), clock_(std::move(clock))
{
}

bool MetricsFileWriter::createMetricsDataFile(MetricsState& state, std::string& error)
{
    const std::string stem = "metrics_" + metricsTimeStamp(clock_());
    std::filesystem::path path = directory_ / (stem + ".txt");
    std::error_code ec;
    std::filesystem::create_directories(directory_, ec);
    if (ec) {
        error = "Could not create metrics folder " + directory_.string();
        return false;
    }
    File f;
    for (int n = 2; n <= 100; ++n) {
        // "x": never truncate a file that another fetch created in the same second.
        f = openFile(path, "wbx");
        if (f || errno != EEXIST)
            break;
        path = directory_ / (stem + "_" + std::to_string(n) + ".txt");
    }
    bool ok = f && writeAll(f.get(), std::string(countPrefix) + "0\n");
    ok = f && closeFile(f) && ok;
    if (!ok) {
        error = "Could not create metrics file " + path.string();
        return false;
    }
    state.activeMetricsFileName = path.string();
    return true;
}

bool MetricsFileWriter::storeMetricsInActiveFile(MetricsState& state, const MetricsMetadata& record,
                                                 std::string& error)
{
    if (state.activeMetricsFileName.empty() && !createMetricsDataFile(state, error))
        return false;
    const std::filesystem::path path = state.activeMetricsFileName;
    error = "Could not write metrics file " + path.string();

    std::string firstLine;
    if (!readFirstLine(path, firstLine))
        return false;
    std::error_code ec;
    const auto sizeBefore = std::filesystem::file_size(path, ec);
    if (ec)
        return false;

    File f = openFile(path, "ab");
    bool ok = f && writeAll(f.get(), metricsSection(record));
    ok = f && closeFile(f) && ok;
    if (!ok) {
        std::filesystem::resize_file(path, sizeBefore, ec);
        return false;
    }

    // The line keeps its length while the count fits, so the sections stay
    // where they are; a count that outgrows it gets a longer line rather than
    // being cut to a wrong number.
    const std::string text = countLineText(record.instance, firstLine.size());
    ok = text.size() == firstLine.size() ? overwriteStart(path, text) : replaceCountLine(path, text);
    if (!ok) {
        std::filesystem::resize_file(path, sizeBefore, ec);
        return false;
    }
    error.clear();
    return true;
}

} // namespace metrics
