"""How soon kvst.Bank.wait_query returns a query of the simulated BMS: from
the moment the tool read the query's last byte (Query.time, the system clock)
to the moment the script has it. The target is 1 ms."""
import statistics
import sys
import time

import kvst

ROUNDS = 300
TARGET_MS = 1.0


def main():
    # 160 balancers; the BMS polls as fast as the line lets it.
    with kvst.Bank.simulated(model=0xA60D, batteries=10, period=0.02) as bank:
        bank.wait_query(10)
        times = []
        for _ in range(ROUNDS):
            q = bank.wait_query(10)
            times.append(time.time() - q.time)
    times.sort()
    median = statistics.median(times) * 1000
    p99 = times[int(len(times) * 0.99)] * 1000
    within = sum(t * 1000 <= TARGET_MS for t in times) / len(times)
    print(f"wait_query after the query's last byte: median {median:.3f} ms, 99 % {p99:.3f} ms, "
          f"{within:.1%} within {TARGET_MS} ms over {ROUNDS} queries")
    return 0 if median <= TARGET_MS else 1


if __name__ == "__main__":
    sys.exit(main())
