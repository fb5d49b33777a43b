/*
 * Opens a capture from a path or from memory, lets libpcap parse it and adds the packet direction
 * that libpcap leaves out. Both open calls fill an Impl with the raw bytes and a stream;
 * openPcap() then turns the stream into a pcap handle and checks the link type. next() takes one
 * packet from libpcap and, for pcapng, moves a separate cursor over the same blocks to find that
 * packet's flags. The two must advance together, so directionOfNextPacket() has to run once per
 * packet, in order.
 */
#include "capture/capture_reader.h"

#include "bus/bytes.h"

#include <pcap/pcap.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace capture {

struct CaptureReader::Impl {
    pcap_t* pcap = nullptr;
    FILE* file = nullptr;   // owned by pcap once it opened
    int rawFd = -1;         // a second descriptor for the block look-back (files)
    void* mapped = nullptr; // the file mapped for that look-back, when it can be
    size_t mappedSize = 0;
    std::span<const uint8_t> memory; // the bytes: mapped file or memory
    bool pcapng = false;
    bool swapped = false;   // section written in the other byte order
    uint64_t cursor = 0;    // where the next block starts, walked beside libpcap
    // Scratch space for view(), used when the bytes are not in `memory`. The next view() call may
    // overwrite or reallocate it.
    std::vector<uint8_t> block;

    // Also cleans up after an open that failed halfway, so each resource is tested on its own.
    ~Impl()
    {
        if (pcap)
            pcap_close(pcap); // closes `file` too
        else if (file)
            std::fclose(file);
        if (mapped)
            ::munmap(mapped, mappedSize);
        if (rawFd >= 0)
            ::close(rawFd);
    }

    bool readAt(uint64_t offset, uint8_t* out, size_t n)
    {
        // Compares by subtraction because offset + n could wrap around for a damaged length. A
        // reader over memory has no rawFd and simply fails here.
        if (offset > memory.size() || n > memory.size() - offset) {
            // A file that grew since it was mapped (a capture still running).
            return rawFd >= 0 && ::pread(rawFd, out, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
        }
        std::memcpy(out, memory.data() + offset, n);
        return true;
    }

    // Block fields go through u32() and u16() so that `swapped` is applied in one place.
    uint32_t u32(const uint8_t* p) const
    {
        const uint32_t v = bus::getU32(p);
        return swapped ? __builtin_bswap32(v) : v;
    }
    uint16_t u16(const uint8_t* p) const
    {
        const uint16_t v = bus::getU16(p);
        return swapped ? static_cast<uint16_t>(__builtin_bswap16(v)) : v;
    }

    // n bytes at offset: in place when mapped, else read into `block`.
    const uint8_t* view(uint64_t offset, size_t n)
    {
        // The pointer is good only until the next view(), so callers decode what they need before
        // asking again.
        if (offset <= memory.size() && n <= memory.size() - offset)
            return memory.data() + offset;
        block.resize(n);
        return readAt(offset, block.data(), n) ? block.data() : nullptr;
    }

    // The direction flag of the enhanced packet block that ends at `end`.
    Direction directionOfBlockEndingAt(uint64_t end)
    {
        // A pcapng block repeats its total length in its last four bytes, which lets it be found
        // from its end.
        const uint8_t* tail = end >= 4 ? view(end - 4, 4) : nullptr;
        if (!tail)
            return Direction::Unknown;
        const uint32_t total = u32(tail);
        // The smallest enhanced packet block is 28 bytes of fixed fields plus the 4-byte trailing
        // length. The upper limit of 16 MiB keeps a garbage length from making view() allocate a
        // huge buffer.
        if (total < 32 || total > end || total > (1u << 24))
            return Direction::Unknown;
        const uint8_t* b = view(end - total, total);
        if (!b || u32(b) != blockEnhancedPacket)
            return Direction::Unknown;
        const uint32_t caplen = u32(b + 20);
        // Options follow the packet data, which is padded to four bytes. A caplen of 5 takes 8
        // bytes, so the options start at 28 + 8 = 36. A caplen too large for the block puts `at`
        // past the end, and the loop never runs.
        size_t at = 28 + ((static_cast<size_t>(caplen) + 3) & ~size_t{3});
        while (at + 4 <= total - 4) {
            const uint16_t code = u16(b + at);
            const uint16_t len = u16(b + at + 2);
            if (code == 0)
                break;
            // Code 2 is the flags option, with a 4-byte value. In a block of 48 bytes with options
            // at 36, it ends at 44, just before the trailing length.
            if (code == 2 && len == 4 && at + 8 <= total - 4)
                return directionOfFlags(u32(b + at + 4));
            // Skips the 4-byte option header and the padded value: a len of 5 advances by 12.
            at += 4 + ((static_cast<size_t>(len) + 3) & ~size_t{3});
        }
        return Direction::Unknown;
    }

    // The direction of the packet libpcap just returned. The blocks are
    // walked in step with libpcap without a system call; should the walk
    // ever disagree with the packet, libpcap's file position resyncs it.
    Direction directionOfNextPacket(uint32_t caplen, FILE* file)
    {
        // Passes over blocks that carry no packet, such as section headers and interface
        // descriptions, until it meets a packet block. The limit bounds the work per packet;
        // reaching it falls through to the resync below.
        for (int guard = 0; guard < 1024; ++guard) {
            const uint8_t* h = view(cursor, 8);
            if (!h)
                break;
            const uint32_t type = u32(h);
            const uint32_t total = u32(h + 4);
            // Type and two lengths make 12 bytes, the least a block can have. Refusing less also
            // keeps a zero length from holding the cursor in place.
            if (total < 12 || total % 4 != 0)
                break;
            // Moved before the block is examined, so the cursor already stands behind it on the
            // returns below.
            cursor += total;
            if (type == blockEnhancedPacket) {
                const uint8_t* b = view(cursor - total, 24);
                // A different captured length means that this is not the packet libpcap returned.
                if (!b || total < 32 || u32(b + 20) != caplen)
                    break;
                return directionOfBlockEndingAt(cursor);
            }
            if (type == 2 || type == 3) // older packet blocks: no direction to read
                return Direction::Unknown;
        }
        // libpcap has just read the packet's block, so its stream stands at that block's end.
        // Taking this as the new cursor lets the next call walk on from there.
        const long at = std::ftell(file);
        if (at < 0)
            return Direction::Unknown;
        cursor = static_cast<uint64_t>(at);
        return directionOfBlockEndingAt(cursor);
    }
};

namespace {

// Takes ownership of impl, so returning nullptr on a failure also releases the stream, mapping and
// descriptor. `head` holds the first bytes of the capture, at most 12, and may be shorter.
std::unique_ptr<CaptureReader::Impl> openPcap(std::unique_ptr<CaptureReader::Impl> impl, const uint8_t* head,
                                              size_t headSize, ReadError& error, std::string& message)
{
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    // Asking for microseconds makes libpcap scale nanosecond captures down, which next() relies on
    // when it reads tv_usec.
    impl->pcap = pcap_fopen_offline_with_tstamp_precision(impl->file, PCAP_TSTAMP_PRECISION_MICRO, errbuf);
    if (!impl->pcap) {
        // Unlike the by-name call, libpcap leaves the stream open when it
        // refuses it: Impl's destructor closes it.
        const std::string why = errbuf;
        // libpcap says "truncated" when even the file header is cut short.
        const bool looksLikeCapture =
            headSize >= 4 && (std::memcmp(head, "\x0A\x0D\x0D\x0A", 4) == 0 || std::memcmp(head, "\xD4\xC3\xB2\xA1", 4) == 0 ||
                              std::memcmp(head, "\xA1\xB2\xC3\xD4", 4) == 0 || std::memcmp(head, "\x4D\x3C\xB2\xA1", 4) == 0 ||
                              std::memcmp(head, "\xA1\xB2\x3C\x4D", 4) == 0);
        // Truncated needs both signs: a known capture signature and libpcap's own wording. A short
        // file of another kind stays NotCapture.
        error = looksLikeCapture && why.find("truncated") != std::string::npos ? ReadError::Truncated
                                                                                : ReadError::NotCapture;
        message = describe(error) + " (" + why + ")";
        return nullptr;
    }
    if (pcap_datalink(impl->pcap) != linkTypeBus) {
        error = ReadError::WrongLinkType;
        message = describe(error) + " It holds link type " + std::to_string(pcap_datalink(impl->pcap)) + ".";
        return nullptr;
    }
    impl->pcapng = headSize >= 4 && std::memcmp(head, "\x0A\x0D\x0D\x0A", 4) == 0;
    // Bytes 8 to 11 of a section header are its byte-order mark. The order 4D 3C 2B 1A is read as
    // it stands; otherwise u32() and u16() swap.
    if (impl->pcapng && headSize >= 12)
        impl->swapped = !(head[8] == 0x4D && head[9] == 0x3C && head[10] == 0x2B && head[11] == 0x1A);
    error = ReadError::None;
    return impl;
}

} // namespace

std::string describe(ReadError error)
{
    switch (error) {
    case ReadError::None: return {};
    case ReadError::Empty: return "The file is empty.";
    case ReadError::NotCapture: return "The file is not a pcap or pcapng capture.";
    case ReadError::WrongLinkType: return "The capture is not of the balancer loop (link type 147).";
    case ReadError::Truncated: return "The capture is cut short.";
    case ReadError::Io: return "The file cannot be read.";
    }
    return {};
}

std::unique_ptr<CaptureReader> CaptureReader::openFile(const std::string& path, ReadError& error, std::string& message)
{
    auto impl = std::make_unique<Impl>();
    impl->rawFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st{};
    // Only a regular file will do, since the size, the mapping and the reads at an offset depend
    // on it.
    if (impl->rawFd < 0 || ::fstat(impl->rawFd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = ReadError::Io;
        message = describe(error) + (impl->rawFd < 0 ? std::string(" (") + std::strerror(errno) + ")" : "");
        return nullptr;
    }
    if (st.st_size == 0) {
        error = ReadError::Empty;
        message = describe(error);
        return nullptr;
    }
    // Mapped so that looking back at each packet's block costs no system call.
    void* m = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, impl->rawFd, 0);
    // A failed mapping is not an error: `memory` stays empty and view() reads through rawFd
    // instead.
    if (m != MAP_FAILED) {
        impl->mapped = m;
        impl->mappedSize = static_cast<size_t>(st.st_size);
        impl->memory = {static_cast<const uint8_t*>(m), impl->mappedSize};
    }
    uint8_t head[12] = {};
    const ssize_t headSize = ::pread(impl->rawFd, head, sizeof head, 0);
    impl->file = std::fopen(path.c_str(), "rb");
    if (!impl->file) {
        error = ReadError::Io;
        message = describe(error) + " (" + std::strerror(errno) + ")";
        return nullptr;
    }
    // A failed pread() gives -1, which is passed on as zero header bytes.
    impl = openPcap(std::move(impl), head, headSize > 0 ? static_cast<size_t>(headSize) : 0, error, message);
    if (!impl)
        return nullptr;
    std::unique_ptr<CaptureReader> r(new CaptureReader(std::move(impl)));
    // The size at opening; it does not follow a file that is still growing.
    r->size_ = static_cast<uint64_t>(st.st_size);
    return r;
}

std::unique_ptr<CaptureReader> CaptureReader::openMemory(std::span<const uint8_t> bytes, ReadError& error,
                                                         std::string& message)
{
    if (bytes.empty()) {
        error = ReadError::Empty;
        message = describe(error);
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->memory = bytes;
    // The stream is opened for reading only, so the bytes are not written to despite the
    // const_cast. They are used in place, not copied.
    impl->file = fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
    if (!impl->file) {
        error = ReadError::Io;
        message = describe(error);
        return nullptr;
    }
    impl = openPcap(std::move(impl), bytes.data(), bytes.size() < 12 ? bytes.size() : 12, error, message);
    if (!impl)
        return nullptr;
    std::unique_ptr<CaptureReader> r(new CaptureReader(std::move(impl)));
    r->size_ = bytes.size();
    return r;
}

CaptureReader::CaptureReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CaptureReader::~CaptureReader() = default;

uint64_t CaptureReader::position() const
{
    // The stream's logical offset, not how far its buffer has read ahead. It reports 0 when the
    // offset cannot be told.
    const long at = std::ftell(pcap_file(impl_->pcap));
    return at < 0 ? 0 : static_cast<uint64_t>(at);
}

CaptureReader::Status CaptureReader::next(PacketView& packet)
{
    pcap_pkthdr* hdr = nullptr;
    const u_char* data = nullptr;
    const int rc = pcap_next_ex(impl_->pcap, &hdr, &data);
    // For a file, this code means that the packets ran out at a block boundary.
    if (rc == PCAP_ERROR_BREAK)
        return Status::End;
    // Any other libpcap error also ends as Truncated, with its text kept in message_; `packet` is
    // left as it was.
    if (rc != 1) {
        message_ = pcap_geterr(impl_->pcap);
        return Status::Truncated;
    }
    // Widened before multiplying so that the product is computed in 64 bits: 2 s and 5 us give
    // 2000005.
    packet.timestampUs = static_cast<int64_t>(hdr->ts.tv_sec) * 1000000 + hdr->ts.tv_usec;
    packet.data = {data, hdr->caplen};
    // Plain pcap records have no direction field, so the block walk is skipped for them.
    packet.direction =
        impl_->pcapng ? impl_->directionOfNextPacket(hdr->caplen, pcap_file(impl_->pcap)) : Direction::Unknown;
    ++packets_;
    return Status::Packet;
}

} // namespace capture
