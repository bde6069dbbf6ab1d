#!/usr/bin/env python3
"""The latency probe of bench/fleet/fleet_bench: a virtual two-axis pad
written into two FIFOs at the same instant, the operator's (its joystick
source drives the arm across the network) and one read by a joystick
source inside the arm's own process (recorded, step by step, beside the
torques: the instant the event happened, in the arm's steps).

Usage: latency_probe.py OPERATOR_FIFO ARM_FIFO EVENTS
Opens both FIFOs at once (read-write: a joystick source that activates
finds a writer there) and queues the pad's initial state; once a line comes
on standard input, selects joint 1M1 (button 2), then moves axis 1 between
rest and full travel EVENTS times, 300 to 500 ms apart.
"""
import os
import random
import struct
import sys
import time

JS_BUTTON, JS_AXIS, JS_INIT = 1, 2, 0x80
AXES, BUTTONS = 2, 10


def event(kind, number, value):
    return struct.pack("<IhBB", int(time.monotonic() * 1000) & 0xFFFFFFFF, value, kind, number)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    fds = [os.open(p, os.O_RDWR) for p in sys.argv[1:3]]

    def send(*events):
        data = b"".join(events)
        # The arm's copy first: its step is the reference, and the
        # operator's is written microseconds later.
        for fd in reversed(fds):
            os.write(fd, data)

    send(*([event(JS_AXIS | JS_INIT, a, 0) for a in range(AXES)] +
           [event(JS_BUTTON | JS_INIT, b, 0) for b in range(BUTTONS)]))
    sys.stdin.readline()
    send(event(JS_BUTTON, 2, 1))
    time.sleep(0.1)
    send(event(JS_BUTTON, 2, 0))
    rng = random.Random(24)
    pushed = False
    for _ in range(int(sys.argv[3])):
        time.sleep(rng.uniform(0.3, 0.5))
        pushed = not pushed
        send(event(JS_AXIS, 1, -32767 if pushed else 0))
        print(f"{time.monotonic():.6f}", flush=True)
    time.sleep(0.5)


if __name__ == "__main__":
    main()
