#pragma once
// Standard output on a pipe that nobody reads until the test says so, as
// when the tool runs from a launcher or under a paused pager. Nothing may
// print to standard output (gtest's failure messages included) while the
// pipe is in place, or the test itself would block: collect results and
// check them after restore().
#include <cstdio>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace testsupport {

class StdoutPipe {
public:
    StdoutPipe()
    {
        std::fflush(stdout);
        if (::pipe(fds_) != 0)
            return;
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(fds_[1], STDOUT_FILENO);
    }
    ~StdoutPipe() { restore(); }

    // Reads the pipe until `done` says so (with the pipe still standard
    // output, so what the tool writes meanwhile is caught too), then puts
    // standard output back. Returns what was read.
    template <typename Done> std::string restore(Done done)
    {
        std::string got;
        if (saved_ < 0)
            return got;
        ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
        auto readAvailable = [&] {
            char buf[65536];
            for (ssize_t n; (n = ::read(fds_[0], buf, sizeof buf)) > 0;)
                got.append(buf, static_cast<size_t>(n));
        };
        for (;;) {
            readAvailable();
            if (done())
                break;
        }
        readAvailable();
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        saved_ = -1;
        ::close(fds_[1]);
        ::close(fds_[0]);
        return got;
    }
    std::string restore()
    {
        return restore([] { return true; });
    }

private:
    int fds_[2] = {-1, -1};
    int saved_ = -1;
};

} // namespace testsupport
