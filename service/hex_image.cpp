#include "service/hex_image.h"

#include "bus/bytes.h"

#include <algorithm>

namespace service {
namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// ":" + count(2) + address(4) + type(2) + 16 data bytes(32) + checksum(2).
constexpr size_t dataRecordLength = 43;
constexpr size_t dataBytesPerRecord = 16;

} // namespace

uint32_t FirmwareImage::version() const
{
    if (bytes_.size() < imageVersionOffset + 4)
        return 0xFFFFFFFF;
    return bus::getU32(bytes_.data() + imageVersionOffset);
}

int FirmwareImage::blockCount() const
{
    return static_cast<int>((bytes_.size() + bus::flashBlockSize - 1) / bus::flashBlockSize);
}

std::array<uint8_t, bus::flashBlockSize> FirmwareImage::block(int n) const
{
    std::array<uint8_t, bus::flashBlockSize> b;
    b.fill(0xFF);
    const size_t from = static_cast<size_t>(std::max(n, 0)) * bus::flashBlockSize;
    if (from < bytes_.size()) {
        const size_t count = std::min<size_t>(bus::flashBlockSize, bytes_.size() - from);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(from), count, b.begin());
    }
    return b;
}

std::string_view hexErrorText(HexError e)
{
    switch (e) {
    case HexError::None: return "no error";
    case HexError::NoStartRecord: return "no data record at address 7000";
    case HexError::MalformedRecord: return "malformed data record";
    case HexError::Checksum: return "record checksum does not match";
    case HexError::ShortDataRecord: return "data record shorter than 16 bytes";
    case HexError::TooLarge: return "image larger than 100000 bytes";
    case HexError::Unreadable: return "file cannot be read";
    }
    return {};
}

void HexLoader::fail(HexError e)
{
    error_ = e;
    errorLine_ = lineNumber_;
}

void HexLoader::feed(std::string_view chunk)
{
    for (char c : chunk) {
        if (error_ != HexError::None)
            return;
        if (c == '\n') {
            endLine();
            continue;
        }
        if (line_.size() < keptLineLength)
            line_.push_back(c);
        else
            lineTooLong_ = true;
    }
}

void HexLoader::endLine()
{
    ++lineNumber_;
    std::string_view l = line_;
    while (!l.empty() && (l.back() == '\r' || l.back() == ' ' || l.back() == '\t'))
        l.remove_suffix(1);
    const bool tooLong = lineTooLong_;
    const auto reset = [this] {
        line_.clear();
        lineTooLong_ = false;
    };

    if (!l.starts_with(":10")) {
        // A data record of another length inside the image would leave a gap
        // that shifts every later byte; other record kinds carry no image data.
        if (started_ && l.size() >= 9 && l[0] == ':' && l.substr(7, 2) == "00" && l.substr(1, 2) != "00")
            fail(HexError::ShortDataRecord);
        reset();
        return;
    }
    if (!started_) {
        if (l.size() < 7 || l.substr(3, 4) != imageStartAddress) {
            reset();
            return;
        }
        started_ = true;
    }

    if (tooLong || l.size() != dataRecordLength) {
        fail(HexError::MalformedRecord);
        return;
    }
    std::array<uint8_t, 21> record{};
    for (size_t i = 0; i < record.size(); ++i) {
        const int hi = hexDigit(l[1 + 2 * i]);
        const int lo = hexDigit(l[2 + 2 * i]);
        if (hi < 0 || lo < 0) {
            fail(HexError::MalformedRecord);
            return;
        }
        record[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    unsigned sum = 0;
    for (uint8_t b : record)
        sum += b;
    if ((sum & 0xFF) != 0) {
        fail(HexError::Checksum);
        return;
    }
    if (data_.size() + dataBytesPerRecord > imageBufferSize) {
        fail(HexError::TooLarge);
        return;
    }
    data_.insert(data_.end(), record.begin() + 4, record.begin() + 4 + dataBytesPerRecord);
    reset();
}

HexLoadResult HexLoader::finish()
{
    if (error_ == HexError::None && (!line_.empty() || lineTooLong_))
        endLine(); // the last line without a line end
    HexLoadResult r;
    r.bytesRead = data_.size();
    if (error_ == HexError::None && !started_)
        fail(HexError::NoStartRecord);
    r.error = error_;
    r.line = error_ == HexError::None ? 0 : errorLine_;
    if (error_ == HexError::NoStartRecord)
        r.line = 0;
    if (r.ok())
        r.image = FirmwareImage(std::move(data_));
    data_.clear();
    return r;
}

HexLoadResult loadHexImage(std::string_view text)
{
    HexLoader loader;
    loader.feed(text);
    return loader.finish();
}

bool isUpdateFileName(std::string_view path) { return path.ends_with("hex"); }

} // namespace service
