/*
 * Holds one process-wide record behind one mutex, through which threads exchange settings, wiring
 * and counters by value. Getters hand out copies, so no caller keeps a reference past the lock,
 * but values from two calls in a row may belong to different moments.
 */
#include "link/simulation_control.h"

#include <mutex>

namespace ports::simulation {
namespace {

struct Shared {
    std::mutex mutex;
    sim::Config config;
    sim::Role wiring = sim::Role::Balancers;
    unsigned generation = 0;
    sim::Stats stats;
    bool open = false;
};

Shared& shared()
{
    // Built on first use, which the language makes thread-safe, so no caller can meet an
    // unconstructed mutex.
    static Shared s;
    return s;
}

} // namespace

void setConfig(const sim::Config& config)
{
    std::lock_guard lock(shared().mutex);
    shared().config = config;
}

sim::Config config()
{
    std::lock_guard lock(shared().mutex);
    return shared().config;
}

void setWiring(sim::Role role)
{
    std::lock_guard lock(shared().mutex);
    // Setting the same role again leaves the generation alone, so an open port does not re-wire
    // for nothing.
    if (shared().wiring != role) {
        shared().wiring = role;
        ++shared().generation;
    }
}

sim::Role wiring()
{
    std::lock_guard lock(shared().mutex);
    return shared().wiring;
}

unsigned wiringGeneration()
{
    std::lock_guard lock(shared().mutex);
    return shared().generation;
}

void publishStats(const sim::Stats& stats, bool open)
{
    std::lock_guard lock(shared().mutex);
    shared().stats = stats;
    shared().open = open;
}

sim::Stats stats()
{
    std::lock_guard lock(shared().mutex);
    return shared().stats;
}

bool running()
{
    std::lock_guard lock(shared().mutex);
    return shared().open;
}

} // namespace ports::simulation
