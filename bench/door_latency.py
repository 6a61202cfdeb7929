#!/usr/bin/env python3
"""Door latency on a real line, for bench/README.md: card presented -> verdict.

`px3700-sim --pace` (replies at 9600 baud) plays terminals 1..8 on a
pseudo-terminal, terminal 8 silent; `px3700 --port LINE --terminal 1,...,8 poll
--watch` polls them with its defaults. Cards are presented one at a time through
the simulator's control socket, each on a random healthy terminal after a random
pause (seeded); the latency is from the presentation to the program's line that
reports the verdict (so it includes the verdict's own exchange and the output).
Configurations are interleaved, one sample of each in turn, since other work on
the machine disturbs them alike; the percentiles of each are printed.

    bench/door_latency.py BUILD [--before OTHER_BUILD] [--samples 200] [--spread-ms 1500]

The "floor" is half a round of the healthy terminals plus the card's reply and
its verdict exchange: what a card waits on average when every terminal is
polled in turn and no time is lost; a card that comes just after its
terminal's poll waits a whole round, so the 99th percentile of any such poller
is near a whole round plus the same exchanges.
"""
import argparse
import json
import os
import random
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time


class Door:
    """One simulator and one `px3700 poll --watch` on it."""

    def __init__(self, build, folder, name, terminals, silent, extra):
        self.name = name
        scenario = os.path.join(folder, name + ".json")
        with open(scenario, "w") as f:
            json.dump({"terminals": [dict({"number": n},
                                          **({"fault": {"kind": "silence"}} if n in silent else {}))
                                     for n in range(1, 9)]}, f)
        self.link = os.path.join(folder, name + ".line")
        self.control = os.path.join(folder, name + ".ctl")
        self.sim = subprocess.Popen([f"{build}/tools/px3700-sim/px3700-sim", "--pace", "--link",
                                     self.link, "--control", self.control, "--log", os.devnull,
                                     scenario], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        for _ in range(300):
            if os.path.exists(self.link) and os.path.exists(self.control):
                break
            time.sleep(0.01)
        self.poll = subprocess.Popen([f"{build}/tools/px3700/px3700", "--port", self.link,
                                      "--terminal", ",".join(str(t) for t in terminals), "poll",
                                      "--watch"] + extra,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     cwd=folder, bufsize=0)
        self.verdicts = []  # (time, terminal)
        self.lock = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        self.samples = []
        time.sleep(3)  # the first rounds find terminal 8 silent

    def _read(self):
        for raw in iter(self.poll.stdout.readline, b""):
            now = time.monotonic()
            line = raw.decode(errors="replace")
            words = line.split()
            # "terminal 3  card 4003  refused  ..."
            if (len(words) > 4 and words[0] == "terminal" and words[1].isdigit()
                    and words[2] == "card" and words[4] in ("admitted", "refused")):
                with self.lock:
                    self.verdicts.append((now, int(words[1])))
                    self.lock.notify_all()

    def present(self, terminal, card):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(self.control)
            with self.lock:
                seen = len(self.verdicts)
            s.sendall((json.dumps({"command": "present", "terminal": terminal, "card": card})
                       + "\n").encode())
            at = time.monotonic()
            s.recv(4096)
        with self.lock:
            self.lock.wait_for(lambda: any(t == terminal for _, t in self.verdicts[seen:]), 10)
            done = [w for w, t in self.verdicts[seen:] if t == terminal]
        if done:
            self.samples.append(1000.0 * (done[0] - at))

    def stop(self):
        self.poll.terminate()
        self.poll.wait()
        self.sim.terminate()
        self.sim.wait()


def percentile(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, int(p * (len(v) - 1) + 0.5))] if v else 0.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--before", help="another build (main's): its silent8 runs beside")
    parser.add_argument("--samples", type=int, default=200)
    parser.add_argument("--spread-ms", type=int, default=1500)
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    rng = random.Random(7)
    with tempfile.TemporaryDirectory() as folder:
        doors = [Door(args.build, folder, "silent8", range(1, 9), {8}, []),
                 Door(args.build, folder, "healthy7", range(1, 8), set(), [])]
        if args.before:
            doors.append(Door(os.path.abspath(args.before), folder, "silent8, before",
                              range(1, 9), {8}, []))
        try:
            for i in range(args.samples):
                for door in doors:
                    time.sleep(rng.uniform(0, args.spread_ms) / 1000.0)
                    door.present(rng.randint(1, 7), 4000 + i)
        finally:
            for door in doors:
                door.stop()
    print(f"{args.samples} cards per configuration, interleaved")
    print("| Configuration | p50 | p99 | max | samples |")
    print("|---|---:|---:|---:|---:|")
    for door in doors:
        s = door.samples
        print(f"| {door.name} | {percentile(s, .5):.0f} ms | {percentile(s, .99):.0f} ms | "
              f"{max(s) if s else 0:.0f} ms | {len(s)} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
