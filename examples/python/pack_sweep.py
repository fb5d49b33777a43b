#!/usr/bin/python3
"""Polls a pack for a while, writes every cell's voltage and temperature into a
CSV file and plots the voltages.

    pack_sweep.py [--port /dev/ttyUSB0] [--polls 30] [--csv sweep.csv] [--plot sweep.png]

Without --port it runs on the simulated loop. A value not measured is an
empty field in the CSV and a gap in the plot, never 0.
"""
import argparse
import csv
import math

import kvst


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--port", help="the loop's serial adapter (default: the simulated loop)")
    p.add_argument("--polls", type=int, default=30)
    p.add_argument("--csv", default="sweep.csv")
    p.add_argument("--plot", default="sweep.png")
    args = p.parse_args()

    loop = kvst.Loop.open(args.port) if args.port else kvst.Loop.simulated("2x16")
    with loop:
        balancers = loop.discover(timeout=10)
        print(f"{len(balancers)} balancers in {len({b.serial for b in balancers})} batteries")
        ticks = [loop.poll(timeout=10) for _ in range(args.polls)]

    def field(v):
        return "" if math.isnan(v) else f"{v:.3f}"

    with open(args.csv, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["time_s", "id", "voltage_V", "temperature_C", "current_A"])
        for t in ticks:
            for i, bid in enumerate(t.ids):
                w.writerow([f"{t.time:.3f}", int(bid), field(t.voltages[i]), field(t.temperatures[i]),
                            field(t.currents[i])])
    print(f"wrote {args.csv}")

    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import numpy as np

    times = np.array([t.time for t in ticks])
    volts = np.array([t.voltages for t in ticks])  # NaN draws as a gap
    fig, ax = plt.subplots(figsize=(10, 5))
    for column, bid in enumerate(ticks[-1].ids):
        ax.plot(times, volts[:, column], linewidth=0.8, label=str(bid))
    ax.set_xlabel("time (s)")
    ax.set_ylabel("cell voltage (V)")
    ax.set_title("Pack sweep")
    fig.savefig(args.plot, dpi=100)
    print(f"wrote {args.plot}")


if __name__ == "__main__":
    main()
