#include "link/thread_slice.h"

#include <cerrno>
#include <cstring>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace threadslice {

namespace {

// The kernel's struct sched_attr in its first layout; the system header that
// has it clashes with <sched.h>.
struct SchedAttr {
    uint32_t size, policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime, deadline, period;
};
static_assert(sizeof(SchedAttr) == 48);

} // namespace

void askForShortest()
{
#if defined(__linux__) && defined(SYS_sched_setattr)
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, 0);
    if (errno != 0)
        return;
    SchedAttr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.size = sizeof attr;
    attr.policy = 0;  // SCHED_OTHER, as the thread is
    attr.nice = nice;
    attr.runtime = shortestNs;
    (void)::syscall(SYS_sched_setattr, 0, &attr, 0);
#endif
}

long long of(pid_t tid)
{
#if defined(__linux__) && defined(SYS_sched_getattr)
    SchedAttr attr;
    std::memset(&attr, 0, sizeof attr);
    if (::syscall(SYS_sched_getattr, tid, &attr, sizeof attr, 0) != 0)
        return -1;
    return static_cast<long long>(attr.runtime);
#else
    (void)tid;
    return -1;
#endif
}

} // namespace threadslice
