#pragma once
// Per series, the lowest and highest value of every run of 4, 16 and 64
// consecutive ticks, brought up to date as each tick is added. A plot of an
// hour per line then reads a few hundred of these instead of rescanning
// every tick on each refresh.
//
// Ticks are numbered from 0 since the last start (the `n` given to add());
// at level L the bucket b covers ticks b*S ... b*S + S - 1 with S =
// bucketTicks(L). The buckets form rings as long as the caller's ring of
// `capacity` ticks, so a bucket may be read only while all its ticks are
// still kept there; the first tick of a bucket empties it, so numbering
// may restart from 0 at any time.
//
// Threading: none of its own; one writer, readers on the same thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace plotting {

template <class T>
class MinMaxSummary {
public:
    static constexpr int levels = 3;
    static constexpr int bucketTicks(int level) { return 4 << (2 * level); }  // 4, 16, 64

    struct Bucket {
        static constexpr uint8_t none = 0xFF;
        T lo{}, hi{};
        uint8_t loAt = none, hiAt = none;  // offsets in the bucket; none: no value there
        // Offsets of its first and last value: ticks without one before or
        // after them are where a line breaks.
        uint8_t firstAt = none, lastAt = none;
        bool empty() const { return loAt == none; }
    };

    MinMaxSummary(int series, int capacity) : series_(series > 0 ? series : 1)
    {
        for (int l = 0; l < levels; ++l) {
            // Rings of a power of two, so that finding a slot is a mask.
            size_t ring = 1;
            while (ring < static_cast<size_t>(capacity / bucketTicks(l) + 2))
                ring <<= 1;
            masks_[static_cast<size_t>(l)] = ring - 1;
            buckets_[static_cast<size_t>(l)] = std::make_unique<Bucket[]>(ring * static_cast<size_t>(series_));
        }
    }

    // Tick `n` of `series` has `value`, or none.
    void add(int series, uint64_t n, bool hasValue, T value)
    {
        for (int l = 0; l < levels; ++l) {
            const int shift = 2 + 2 * l;
            const auto offset = static_cast<uint8_t>(n & static_cast<uint64_t>(bucketTicks(l) - 1));
            Bucket& b = at(l, series, n >> shift);
            if (offset == 0)
                b.loAt = b.hiAt = b.firstAt = b.lastAt = Bucket::none;
            if (!hasValue)
                continue;
            b.lastAt = offset;
            if (b.empty()) {
                b.lo = b.hi = value;
                b.loAt = b.hiAt = b.firstAt = offset;
                continue;
            }
            if (value < b.lo) {
                b.lo = value;
                b.loAt = offset;
            }
            if (value > b.hi) {
                b.hi = value;
                b.hiAt = offset;
            }
        }
    }

    const Bucket& bucket(int level, int series, uint64_t index) const
    {
        return const_cast<MinMaxSummary*>(this)->at(level, series, index);
    }

    // Bytes a summary of `series` x `capacity` takes.
    static constexpr size_t storageBytes(int series, int capacity)
    {
        size_t total = 0;
        for (int l = 0; l < levels; ++l) {
            size_t ring = 1;
            while (ring < static_cast<size_t>(capacity / bucketTicks(l) + 2))
                ring <<= 1;
            total += ring;
        }
        return total * static_cast<size_t>(series) * sizeof(Bucket);
    }

private:
    Bucket& at(int level, int series, uint64_t index)
    {
        const auto l = static_cast<size_t>(level);
        const size_t ring = masks_[l] + 1;
        return buckets_[l][static_cast<size_t>(series) * ring + (static_cast<size_t>(index) & masks_[l])];
    }

    int series_;
    std::array<size_t, levels> masks_{};
    std::array<std::unique_ptr<Bucket[]>, levels> buckets_;
};

} // namespace plotting
