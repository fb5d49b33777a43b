#include "common/whole_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <streambuf>
#include <sys/stat.h>
#include <unistd.h>

namespace common {
namespace {

const char* const kExists = "the file exists already";

// An output stream buffer straight onto a descriptor, so a failed write
// (a full disk) shows as a failed stream with its errno kept.
class FdBuf : public std::streambuf {
public:
    explicit FdBuf(int fd) : fd_(fd) { setp(buf_, buf_ + sizeof buf_); }
    int error() const { return error_; }

protected:
    int_type overflow(int_type c) override
    {
        if (!flush())
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return flush() ? 0 : -1; }

private:
    bool flush()
    {
        const char* p = pbase();
        while (p < pptr()) {
            const ssize_t n = ::write(fd_, p, static_cast<size_t>(pptr() - p));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error_ = n < 0 ? errno : EIO;
                return false;
            }
            p += n;
        }
        setp(buf_, buf_ + sizeof buf_);
        return true;
    }

    int fd_;
    int error_ = 0;
    char buf_[64 * 1024];
};

WholeFileResult failed(const std::string& reason) { return {WholeFileResult::Kind::Failed, reason}; }

// The folder's entry must reach the disk as well, or a crash right after the
// rename may still show the old file.
void syncFolder(const std::string& path)
{
    std::string dir = std::filesystem::path(path).parent_path().string();
    if (dir.empty())
        dir = ".";
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Puts the finished temporary in place; removes it whatever happens.
WholeFileResult putInPlace(const std::string& tmp, const std::string& path, IfExists ifExists)
{
    if (ifExists == IfExists::Replace) {
        if (::rename(tmp.c_str(), path.c_str()) != 0) {
            const std::string err = std::strerror(errno);
            ::unlink(tmp.c_str());
            return failed(err);
        }
        syncFolder(path);
        return {WholeFileResult::Kind::Written, {}};
    }
    // A hard link refuses to replace an existing file, which rename would not.
    if (::link(tmp.c_str(), path.c_str()) == 0) {
        ::unlink(tmp.c_str());
        syncFolder(path);
        return {WholeFileResult::Kind::Written, {}};
    }
    const int linkErr = errno;
    if (linkErr == EEXIST) {
        ::unlink(tmp.c_str());
        return {WholeFileResult::Kind::Exists, kExists};
    }
    // Folders without hard links (some removable media): look, then rename.
    // Only another writer between the two steps could still be replaced.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        ::unlink(tmp.c_str());
        return {WholeFileResult::Kind::Exists, kExists};
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const std::string err = std::strerror(errno);
        ::unlink(tmp.c_str());
        return failed(err);
    }
    syncFolder(path);
    return {WholeFileResult::Kind::Written, {}};
}

} // namespace

std::string partFileName(const std::string& path) { return path + ".part-" + std::to_string(::getpid()); }

WholeFileResult writeWholeFile(const std::string& path, const std::function<bool(std::ostream&)>& fill,
                               IfExists ifExists)
{
    if (ifExists == IfExists::Keep) {
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0)
            return {WholeFileResult::Kind::Exists, kExists};
    }
    const std::string tmp = partFileName(path);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
        // Left by a process of this number that ended mid-write; a folder or
        // anything else that is not a plain file stays and fails the write.
        struct stat st;
        if (::lstat(tmp.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(tmp.c_str()) == 0)
            fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        else
            errno = EEXIST;
    }
    if (fd < 0)
        return failed(std::strerror(errno));

    bool ok = false;
    int err = 0;
    {
        FdBuf buf(fd);
        std::ostream out(&buf);
        try {
            ok = fill(out);
        } catch (...) {
            ::close(fd);
            ::unlink(tmp.c_str());
            throw;
        }
        out.flush();
        if (!out)
            ok = false;
        err = buf.error();
    }
    if (!ok) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return failed(err ? std::strerror(err) : "the content could not be made");
    }
    if (::fsync(fd) != 0) {
        const std::string e = std::strerror(errno);
        ::close(fd);
        ::unlink(tmp.c_str());
        return failed(e);
    }
    if (::close(fd) != 0) {
        const std::string e = std::strerror(errno);
        ::unlink(tmp.c_str());
        return failed(e);
    }
    return putInPlace(tmp, path, ifExists);
}

WholeFileResult writeWholeFile(const std::string& path, std::string_view bytes, IfExists ifExists)
{
    return writeWholeFile(
        path,
        [bytes](std::ostream& out) {
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            return static_cast<bool>(out);
        },
        ifExists);
}

} // namespace common
