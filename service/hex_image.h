#pragma once
// Firmware images for the balancers' bootloader, read from Intel HEX text.
//
// The image starts at the first data record at address 7000; records before
// it are skipped. From there on every data record of up to 16 bytes is
// placed at its address relative to that one (extended address records
// count), in whatever order the file lists them; bytes no record fills stay
// erased (0xFF), and the length is rounded up to whole 16-byte rows so that a
// file ending in a shorter record gives the same image, and the same blocks,
// as one padded to 16. Every record from the start on is checked whole
// (length, hex digits, checksum, place), so a damaged file never becomes an
// image. Lines may end in LF, CR LF or CR alone; a leading UTF-8 byte-order
// mark is read past. Pure code, any thread.
#include "bus/frames.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace service {

inline constexpr size_t imageBufferSize = 100000;       // at most 49 blocks
inline constexpr size_t imageVersionOffset = 1029;      // 4 bytes, least significant first
inline constexpr std::string_view imageStartAddress = "7000";

class FirmwareImage {
public:
    FirmwareImage() = default;
    explicit FirmwareImage(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    size_t length() const { return bytes_.size(); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    // Past the data the flash is erased.
    uint8_t at(size_t i) const { return i < bytes_.size() ? bytes_[i] : 0xFF; }
    // All ones (shown as "---") when the image does not reach the version field.
    uint32_t version() const;
    // 2048-byte blocks, the last one padded with 0xFF.
    int blockCount() const;
    std::array<uint8_t, bus::flashBlockSize> block(int n) const;

private:
    std::vector<uint8_t> bytes_;
};

enum class HexError {
    None,
    NoStartRecord,   // no data record at address 7000
    MalformedRecord, // not a whole record of hex digits, or of a kind or size that cannot be
    Checksum,        // a record whose checksum does not add up
    LongDataRecord,  // a data record of more than 16 bytes
    Overlap,         // a data record over bytes an earlier one placed
    OutsideImage,    // a data record below the start address
    TooLarge,        // a data record past imageBufferSize bytes
    Unreadable,      // the file could not be opened or read
};

// The reason in a few words, for the line under "Invalid update file".
std::string_view hexErrorText(HexError e);

struct HexLoadResult {
    HexError error = HexError::None;
    int line = 0;          // 1-based line of the error, 0 when none
    size_t bytesRead = 0;  // data bytes loaded (before an error)
    FirmwareImage image;   // empty unless error is None

    bool ok() const { return error == HexError::None; }
};

// Incremental form for reading a file in pieces; loadHexImage is the whole text at once.
class HexLoader {
public:
    void feed(std::string_view chunk);
    HexLoadResult finish();

private:
    void endLine();
    void takeLine(std::string_view line, bool tooLong);
    void placeData(uint64_t address, std::span<const uint8_t> bytes);
    void fail(HexError e);

    static constexpr size_t keptLineLength = 64; // longer lines are malformed anyway
    std::string line_;
    bool lineTooLong_ = false;
    bool afterCr_ = false;   // the LF of a CR LF ends no second line
    int lineNumber_ = 0;
    bool started_ = false;
    uint64_t upperAddress_ = 0; // from the last extended address record
    uint64_t startAddress_ = 0; // full address of the start record
    HexError error_ = HexError::None;
    int errorLine_ = 0;
    size_t bytesPlaced_ = 0;
    std::vector<uint8_t> data_;  // up to the highest byte placed, 0xFF where none was
    std::vector<bool> filled_;   // which bytes of data_ a record placed
};

HexLoadResult loadHexImage(std::string_view text);

// The updater takes files whose name ends in "hex", written exactly so.
bool isUpdateFileName(std::string_view path);

} // namespace service
