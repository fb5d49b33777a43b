#include "link/descriptor_port.h"

#include <QSocketNotifier>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace ports {

DescriptorPort::DescriptorPort(int fd, QString label, DataHandler onData)
    : QObject(nullptr), fd_(fd), label_(std::move(label)), onData_(std::move(onData)),
      readNotifier_(new QSocketNotifier(fd, QSocketNotifier::Read, this)),
      writeNotifier_(new QSocketNotifier(fd, QSocketNotifier::Write, this)), buf_(4096)
{
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    writeNotifier_->setEnabled(false);
    connect(readNotifier_, &QSocketNotifier::activated, this, &DescriptorPort::readReady);
    connect(writeNotifier_, &QSocketNotifier::activated, this, &DescriptorPort::flush);
}

DescriptorPort::~DescriptorPort()
{
    readNotifier_->setEnabled(false);
    writeNotifier_->setEnabled(false);
    ::close(fd_);
}

void DescriptorPort::readReady()
{
    for (;;) {
        const ssize_t n = ::read(fd_, buf_.data(), buf_.size());
        if (n > 0) {
            onData_(std::span<const uint8_t>(buf_.data(), static_cast<size_t>(n)));
            if (static_cast<size_t>(n) < buf_.size())
                return;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Nothing more now (EAGAIN). The controlling side of a terminal we
        // keep open never ends; a read error (EIO while no one holds the
        // terminal side) only means nobody is there: wait for the next wake.
        return;
    }
}

void DescriptorPort::write(std::span<const uint8_t> bytes)
{
    if (pending_.empty()) {
        ssize_t n;
        do
            n = ::write(fd_, bytes.data(), bytes.size());
        while (n < 0 && errno == EINTR);
        if (n == static_cast<ssize_t>(bytes.size()))
            return;
        bytes = bytes.subspan(n > 0 ? static_cast<size_t>(n) : 0);
    }
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    if (pending_.size() > maxPending)
        pending_.erase(pending_.begin(), pending_.end() - static_cast<std::ptrdiff_t>(maxPending));
    writeNotifier_->setEnabled(true);
}

void DescriptorPort::flush()
{
    while (!pending_.empty()) {
        const ssize_t n = ::write(fd_, pending_.data(), pending_.size());
        if (n > 0) {
            pending_.erase(pending_.begin(), pending_.begin() + n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return;  // the other side is full: the notifier calls again
    }
    writeNotifier_->setEnabled(false);
}

QString DescriptorPort::statusText() const { return label_; }

} // namespace ports
