#pragma once
// Counts heap allocations by replacing the global operator new. Include it
// in exactly one file of a benchmark executable, and read
// `benchsupport::allocations` around the code that must not allocate.
#include <atomic>
#include <cstdlib>
#include <new>

namespace benchsupport {
inline std::atomic<long> allocations{0};
}

void* operator new(std::size_t n)
{
    benchsupport::allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

// GCC flags the replaced operators as mismatched although new and delete
// pair malloc with free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
