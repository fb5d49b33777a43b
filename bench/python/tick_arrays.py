"""What a poll of 160 balancers adds in Python: the refresh copied out of the
loop and turned into a kvst.Tick with its NumPy arrays. The poll itself (the
query and its chain on the wire) is the loop's; the target is that this adds
at most 0.5 ms to it."""
import statistics
import sys
import time

import kvst

ROUNDS = 2000
TARGET_MS = 0.5


def main():
    # The tool's own 1 s poll: 160 balancers' info chain alone is 0.2 s on the line.
    with kvst.Loop.simulated("10x16") as loop:
        loop.discover(timeout=10)
        tick = loop.poll(timeout=10)
        assert len(tick) == 160, len(tick)
        times = []
        for _ in range(ROUNDS):
            start = time.perf_counter()
            loop._convert_last()
            times.append(time.perf_counter() - start)
    times.sort()
    median = statistics.median(times) * 1000
    p99 = times[int(len(times) * 0.99)] * 1000
    print(f"tick of 160 balancers into NumPy arrays: median {median:.3f} ms, 99 % {p99:.3f} ms "
          f"(target <= {TARGET_MS} ms) over {ROUNDS} rounds")
    return 0 if median <= TARGET_MS else 1


if __name__ == "__main__":
    sys.exit(main())
