#!/usr/bin/python3
"""A capture's cell measurements as a table: one row per balancer record, as
kvst-replay decodes it.

    capture_table.py CAPTURE.pcapng
"""
import sys

import kvst


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    print(f"{'time':>10}  {'dir':3}  {'id':>3}  {'voltage':>8}  {'current':>8}  {'temp':>6}  crc")
    for frame in kvst.read_capture(sys.argv[1]):
        if frame.name != "CELL_MEASUREMENT":
            continue
        f = frame.fields
        print(f"{frame.time:10.6f}  {frame.direction or '?':3}  {f['id']:>3}  {f['voltage']:>8}  "
              f"{f['current']:>8}  {f['temp']:>6}  {'ok' if frame.crc else 'BAD'}")


if __name__ == "__main__":
    main()
