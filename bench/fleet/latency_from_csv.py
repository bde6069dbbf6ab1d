#!/usr/bin/env python3
"""Reads an arm-sim recording of the latency probe (bench/fleet/fleet_bench):
each change of axis_1 (written by the arm's own joystick source in the step
after the probe's event) against the first step after it whose torque on
1M1 jumps (the command that event caused, come across the network). Prints
one latency a line, in ms (steps of 1 ms); with the probe's event times,
first a line "pace R": the arm's steps between the first and the last
event over the milliseconds between them (1: the arm kept real time, and a
step is a millisecond).

Usage: latency_from_csv.py RECORD.csv [EVENT_TIMES]
"""
import csv
import sys


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    with open(sys.argv[1], newline="") as f:
        rows = csv.reader(f)
        head = next(rows)
        axis, tau = head.index("axis_1"), head.index("tau_1M1")
        events, torques = [], []
        last = None
        for k, row in enumerate(rows):
            torques.append(float(row[tau]))
            if row[axis] == "":
                continue
            value = float(row[axis])
            if last is not None and value != last:
                events.append(k)
            last = value
    if len(sys.argv) == 3:
        with open(sys.argv[2]) as f:
            times = [float(line) for line in f if line.strip()]
        if len(times) == len(events) and len(times) > 1:
            print(f"pace {(events[-1] - events[0]) / ((times[-1] - times[0]) * 1000):.3f}")
        else:
            print(f"pace ? ({len(events)} events recorded, {len(times)} sent)")
    for n, step in enumerate(events):
        end = events[n + 1] if n + 1 < len(events) else len(torques)
        jumps = [abs(torques[k] - torques[k - 1]) for k in range(step, end)]
        if not jumps:
            continue
        # The command's torque step stands far above the servo's own
        # changes from one step to the next.
        threshold = 0.5 * max(jumps)
        first = next(i for i, j in enumerate(jumps) if j >= threshold)
        print(first)


if __name__ == "__main__":
    main()
