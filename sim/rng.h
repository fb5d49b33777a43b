#pragma once
// A small seeded generator whose sequence is the same on every platform and
// standard library, so a seed replays a run exactly.
#include <cstdint>

namespace sim {

class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed) {}

    uint64_t next()
    {
        // splitmix64
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    // Uniform in [0, n).
    uint64_t below(uint64_t n) { return n ? next() % n : 0; }
    // Uniform in [lo, hi].
    int between(int lo, int hi) { return lo + static_cast<int>(below(static_cast<uint64_t>(hi - lo + 1))); }
    bool chance(double p) { return p > 0 && uniform() < p; }

private:
    uint64_t s_;
};

} // namespace sim
