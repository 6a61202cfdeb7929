#!/usr/bin/env python3
"""Polls per second over a pseudo-terminal against one fast responder (the
simulator, unpaced): the Python bindings' poller, the C++ host engine's poller
(px3700_poll_rate) and a plain pyserial loop, interleaved, with the CPU each
spends per 1,000 polls. Figures for bench/README.md, never a test.

    PYTHONPATH=build/release/python PX3700_SIM=build/release/tools/px3700-sim/px3700-sim \\
        /usr/bin/python3 bench/python_poll_rate.py build/release/bench/px3700_poll_rate
"""
import resource
import statistics
import subprocess
import sys
import time

import px3700
from px3700.sim import Simulator

SECONDS = 3.0
REPEATS = 5


def cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def bindings(path):
    class Count:
        polls = 0

        def idle(self, terminal):
            Count.polls += 1

    with px3700.Line(path) as line:
        poller = px3700.Poller(line, [1], store=lambda t: None, events=Count())
        start, c0 = time.monotonic(), cpu()
        while time.monotonic() - start < SECONDS:
            poller.round()
        return Count.polls, time.monotonic() - start, cpu() - c0


def native(program, path):
    out = subprocess.run([program, path, str(SECONDS), "1"], check=True, capture_output=True,
                         text=True).stdout.split()
    return int(out[0]), float(out[1]), float(out[2])


def pyserial(path):
    import serial

    frame = px3700.wire.frame(1, b"I")
    polls = 0
    with serial.Serial(path, 9600, timeout=0.25) as port:
        start, c0 = time.monotonic(), cpu()
        while time.monotonic() - start < SECONDS:
            port.reset_input_buffer()
            port.write(frame)
            reply = port.read_until(b"\r", 80)
            text = reply[:-1]
            # the same checks as the engine's: length, checksum of the rest
            if reply.endswith(b"\r") and 11 <= len(text) <= 74 and \
                    int(text[-4:]) == sum(text[:-4]) % 10000:
                polls += 1
        return polls, time.monotonic() - start, cpu() - c0


def main():
    program = sys.argv[1]
    rows = {"C++ host engine": [], "Python bindings": [], "pyserial loop": []}
    with Simulator({"terminals": [{"number": 1}]}) as sim:
        for _ in range(REPEATS):
            for name, run in (("C++ host engine", lambda: native(program, sim.path)),
                              ("Python bindings", lambda: bindings(sim.path)),
                              ("pyserial loop", lambda: pyserial(sim.path))):
                rows[name].append(run())
    print("| poller | polls/s (median of %d) | CPU ms per 1,000 polls |" % REPEATS)
    print("|---|---|---|")
    for name, runs in rows.items():
        rate = statistics.median(p / s for p, s, _ in runs)
        cost = statistics.median(1e6 * c / p for p, _, c in runs)
        print(f"| {name} | {rate:.0f} | {cost:.0f} |")


if __name__ == "__main__":
    main()
