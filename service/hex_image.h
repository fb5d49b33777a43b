#pragma once
// Firmware images for the balancers' bootloader, read from Intel HEX text.
//
// The image is the data of the 16-byte data records from the first one at
// address 7000 on, appended in file order whatever their addresses (the
// bootloader places it; only the order counts). Records before that one and
// records of other kinds are skipped. Every loaded record is checked whole
// (length, hex digits, checksum), so a damaged file never becomes an image.
// Pure code, any thread.
#include "bus/frames.h"

#include <array>
#include <cstddef>
#include <cstdint>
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
    MalformedRecord, // a loaded record that is not 16 bytes of hex digits
    Checksum,        // a loaded record whose checksum does not add up
    ShortDataRecord, // a data record of another length after the start: its bytes would be lost
    TooLarge,        // more than imageBufferSize bytes
    Unreadable,      // the file could not be opened or read
};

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
    void fail(HexError e);

    static constexpr size_t keptLineLength = 64; // longer lines are malformed anyway
    std::string line_;
    bool lineTooLong_ = false;
    int lineNumber_ = 0;
    bool started_ = false;
    HexError error_ = HexError::None;
    int errorLine_ = 0;
    std::vector<uint8_t> data_;
};

HexLoadResult loadHexImage(std::string_view text);

// The updater takes files whose name ends in "hex", written exactly so.
bool isUpdateFileName(std::string_view path);

} // namespace service
