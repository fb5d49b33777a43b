#pragma once
// The kernel's time slice of a thread (Linux). The port thread sleeps almost
// all the time and then has a few tens of microseconds of work that the loop
// waits for (the sniffer's echo, the emulator's answer). Under the default
// slice a waking port thread waits for the window thread to finish its slice
// (a list refresh, 1-2 ms) when both land on one core; a short slice of its
// own lets it run first. Asking needs no privilege, and a kernel that does
// not know the request leaves the thread as it was.
#include <cstdint>

#include <sys/types.h>

namespace threadslice {

// The shortest slice the kernel takes, in nanoseconds.
constexpr uint64_t shortestNs = 100'000;

// Asks for the shortest slice for the calling thread, its policy and nice
// value unchanged (`nice kvst` stays nice).
void askForShortest();

// The slice of thread `tid` in nanoseconds, or -1 where the kernel cannot say.
long long of(pid_t tid);

} // namespace threadslice
