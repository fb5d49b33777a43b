/*
 * Turns Intel HEX text into a FirmwareImage and cuts that image into flash blocks. HexLoader
 * gathers characters into lines, endLine trims each one for takeLine, parseRecord checks it, and
 * placeData writes its bytes at their offset from the start record. The first error stops the
 * reading and is kept until finish, which hands over an image only when there was none. A loader
 * serves one text: feed as often as needed, then finish once, since finish moves the data out.
 */
#include "service/hex_image.h"

#include "bus/bytes.h"

#include <algorithm>
#include <optional>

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

constexpr size_t maxDataBytes = 16;
constexpr std::string_view utf8Bom = "\xEF\xBB\xBF";

enum RecordType : uint8_t { Data = 0, EndOfFile = 1, SegmentAddress = 2, StartSegment = 3, LinearAddress = 4, StartLinear = 5 };

// The byte written as two hex digits at l[at], or -1.
int byteAt(std::string_view l, size_t at)
{
    if (at + 2 > l.size())
        return -1;
    const int hi = hexDigit(l[at]);
    const int lo = hexDigit(l[at + 1]);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

struct Record {
    uint8_t count = 0;
    uint16_t address = 0;
    uint8_t type = 0;
    std::array<uint8_t, 32> data{}; // a kept line holds fewer
};

// One whole record: count, address, type, data, checksum.
HexError parseRecord(std::string_view l, bool tooLong, Record& r)
{
    const int count = byteAt(l, 1);
    // Named before the length check, which a long record fails anyway.
    if (count > static_cast<int>(maxDataBytes) && byteAt(l, 7) == Data)
        return HexError::LongDataRecord;
    // The colon, count, address, type and checksum take 11 characters and each data byte two more,
    // so a record of 3 data bytes must be exactly 17 long.
    if (tooLong || count < 0 || l.size() != 11 + 2 * static_cast<size_t>(count) ||
        static_cast<size_t>(count) > r.data.size())
        return HexError::MalformedRecord;
    unsigned sum = 0;
    // The sum runs over the checksum byte too, so a good record ends at 0 modulo 256: 03 70 00 00
    // 01 02 03 adds up to 0x79, and the checksum 0x87 makes it 0x100.
    for (size_t i = 0; i < 5 + static_cast<size_t>(count); ++i) {
        const int b = byteAt(l, 1 + 2 * i);
        if (b < 0)
            return HexError::MalformedRecord;
        sum += static_cast<unsigned>(b);
        if (i >= 4 && i < 4 + static_cast<size_t>(count))
            r.data[i - 4] = static_cast<uint8_t>(b);
    }
    if ((sum & 0xFF) != 0)
        return HexError::Checksum;
    // r is filled in only after the loop has proved every digit pair, so byteAt cannot return -1
    // here.
    r.count = static_cast<uint8_t>(count);
    r.address = static_cast<uint16_t>(byteAt(l, 3) << 8 | byteAt(l, 5));
    r.type = static_cast<uint8_t>(byteAt(l, 7));
    return HexError::None;
}

// The upper address an extended address record sets, or nothing.
std::optional<uint64_t> upperAddressOf(const Record& r)
{
    if (r.count != 2)
        return std::nullopt;
    const uint64_t v = static_cast<uint64_t>(r.data[0]) << 8 | r.data[1];
    // A linear value is the upper 16 bits, a segment value counts 16-byte steps: linear 0001 and
    // segment 1000 both give 0x10000.
    return r.type == LinearAddress ? v << 16 : v << 4;
}

} // namespace

uint32_t FirmwareImage::version() const
{
    // The field ends at byte 1033, so a shorter image has no whole version to read.
    if (bytes_.size() < imageVersionOffset + 4)
        return 0xFFFFFFFF;
    return bus::getU32(bytes_.data() + imageVersionOffset);
}

int FirmwareImage::blockCount() const
{
    // Rounds up: 5008 bytes make 3 blocks, and an empty image makes none.
    return static_cast<int>((bytes_.size() + bus::flashBlockSize - 1) / bus::flashBlockSize);
}

std::array<uint8_t, bus::flashBlockSize> FirmwareImage::block(int n) const
{
    std::array<uint8_t, bus::flashBlockSize> b;
    b.fill(0xFF);
    // A negative n reads block 0, and an n past the end returns a block of 0xFF only.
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
    case HexError::MalformedRecord: return "malformed record";
    case HexError::Checksum: return "checksum";
    case HexError::LongDataRecord: return "data record longer than 16 bytes";
    case HexError::Overlap: return "overlaps an earlier record";
    case HexError::OutsideImage: return "address below 7000";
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
        const bool lf = c == '\n';
        // afterCr_ is a member, so a CR LF split between two chunks still counts as one line end
        // and the line numbers stay right.
        if (lf && afterCr_) {
            afterCr_ = false;
            continue;
        }
        afterCr_ = c == '\r';
        if (lf || c == '\r') {
            endLine();
            continue;
        }
        // The line is cut at the limit and only flagged, which bounds the memory used on input
        // without line ends.
        if (line_.size() < keptLineLength)
            line_.push_back(c);
        else
            lineTooLong_ = true;
    }
}

void HexLoader::endLine()
{
    // Counted before the line is taken, so that fail records the number of the line at fault.
    ++lineNumber_;
    std::string_view l = line_;
    if (lineNumber_ == 1 && l.starts_with(utf8Bom))
        l.remove_prefix(utf8Bom.size());
    // parseRecord demands an exact length, so trailing blanks have to go first.
    while (!l.empty() && (l.back() == ' ' || l.back() == '\t'))
        l.remove_suffix(1);
    takeLine(l, lineTooLong_);
    line_.clear();
    lineTooLong_ = false;
}

void HexLoader::takeLine(std::string_view l, bool tooLong)
{
    if (l.empty() || l[0] != ':')
        return;
    Record r;
    const HexError e = parseRecord(l, tooLong, r);
    if (!started_) {
        // Before the image only the upper address counts; damage there is not read.
        if (e == HexError::None && (r.type == LinearAddress || r.type == SegmentAddress)) {
            if (const auto upper = upperAddressOf(r))
                upperAddress_ = *upper;
            return;
        }
        // A damaged line at the start address starts the image, so its damage is reported.
        const bool atStart = l.size() >= 7 && l.substr(3, 4) == imageStartAddress;
        if (!atStart || (e == HexError::None && (r.type != Data || r.count == 0)))
            return;
        started_ = true;
        // With an upper address of 0x10000 the start is 0x17000, and a later record at 0x17010
        // lands at offset 16.
        startAddress_ = upperAddress_ + r.address;
    }
    if (e != HexError::None) {
        fail(e);
        return;
    }
    switch (r.type) {
    case Data: placeData(upperAddress_ + r.address, std::span<const uint8_t>(r.data.data(), r.count)); return;
    case SegmentAddress:
    case LinearAddress:
        if (const auto upper = upperAddressOf(r))
            upperAddress_ = *upper;
        else
            fail(HexError::MalformedRecord);
        return;
    // An end-of-file record does not stop the reading; data records listed after it are still
    // placed.
    case EndOfFile:
    case StartSegment:
    case StartLinear: return; // no image data
    default: fail(HexError::MalformedRecord); return;
    }
}

void HexLoader::placeData(uint64_t address, std::span<const uint8_t> bytes)
{
    // Must come before the subtraction, which would wrap to a huge unsigned offset.
    if (address < startAddress_) {
        fail(HexError::OutsideImage);
        return;
    }
    const uint64_t offset = address - startAddress_;
    if (offset + bytes.size() > imageBufferSize) {
        fail(HexError::TooLarge);
        return;
    }
    const auto at = static_cast<size_t>(offset);
    if (data_.size() < at + bytes.size()) {
        data_.resize(at + bytes.size(), 0xFF);
        filled_.resize(at + bytes.size(), false);
    }
    // The whole range is checked before anything is copied, so an overlapping record leaves the
    // earlier bytes as they were.
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (filled_[at + i]) {
            fail(HexError::Overlap);
            return;
        }
    }
    std::copy(bytes.begin(), bytes.end(), data_.begin() + static_cast<std::ptrdiff_t>(at));
    std::fill_n(filled_.begin() + static_cast<std::ptrdiff_t>(at), bytes.size(), true);
    bytesPlaced_ += bytes.size();
}

HexLoadResult HexLoader::finish()
{
    if (error_ == HexError::None && (!line_.empty() || lineTooLong_))
        endLine(); // the last line without a line end
    HexLoadResult r;
    r.bytesRead = bytesPlaced_;
    if (error_ == HexError::None && !started_)
        fail(HexError::NoStartRecord);
    r.error = error_;
    r.line = error_ == HexError::None ? 0 : errorLine_;
    if (error_ == HexError::NoStartRecord)
        r.line = 0;
    if (r.ok()) {
        // Rounds up to whole rows, for example 20 bytes to 32. The buffer limit of 100000 is
        // itself a multiple of 16, so the padding cannot exceed it.
        data_.resize((data_.size() + maxDataBytes - 1) / maxDataBytes * maxDataBytes, 0xFF);
        r.image = FirmwareImage(std::move(data_));
    }
    data_.clear();
    filled_.clear();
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
