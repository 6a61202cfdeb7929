#!/usr/bin/env python3
"""A door controller for up to ten lines: a poller per line on a thread of its
own, cards admitted from an allow list, transits kept in a JSON-lines file
(fsync'd before the terminal is told "U").

    door_controller.py --allow allow.txt --transits transits.jsonl \\
        /dev/ttyUSB0:1,2,3 /dev/ttyUSB1:1

allow.txt: one card code a line ('#' starts a comment). Ctrl-C stops every
line; the passages of cards admitted just before are still sent.
"""
import argparse
import dataclasses
import json
import os
import sys
import threading

import px3700


class TransitFile:
    """Transits as JSON lines, each on the disk before the transit is acknowledged."""

    def __init__(self, path):
        self._file = open(path, "a", encoding="utf-8")
        self._lock = threading.Lock()

    def __call__(self, line_name):
        def store(transit):
            record = dict(dataclasses.asdict(transit), line=line_name)
            with self._lock:
                self._file.write(json.dumps(record) + "\n")
                self._file.flush()
                os.fsync(self._file.fileno())  # an exception here means no "U"
        return store


def read_allow_list(path):
    with open(path, encoding="utf-8") as f:
        return {int(line.split("#")[0]) for line in f if line.split("#")[0].strip()}


class Log:
    def __init__(self, name):
        self.name = name

    def card_decided(self, request, verdict, sent, problem):
        print(f"{self.name} terminal {request.terminal}: card {request.CDA} "
              f"{'admitted' if verdict.admit else 'refused'}", flush=True)

    def terminal_down(self, terminal, error, retry_in):
        print(f"{self.name} terminal {terminal}: down ({error}), again in {retry_in:g} s",
              flush=True)

    def line_lost(self, error, retry_in):
        print(f"{self.name}: line lost ({error})", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--allow", required=True)
    parser.add_argument("--transits", required=True)
    parser.add_argument("--rounds", type=int, default=0, help="stop after N rounds (0: never)")
    parser.add_argument("lines", nargs="+", help="PORT:T1,T2,...")
    args = parser.parse_args()
    if len(args.lines) > 10:
        parser.error("at most ten lines")
    allowed = read_allow_list(args.allow)
    transits = TransitFile(args.transits)

    def decide(request):
        return px3700.Verdict(request.CDA in allowed, message="Hola" if request.CDA in allowed
                              else "No autorizada")

    pollers = []
    for line_spec in args.lines:
        port, _, numbers = line_spec.rpartition(":")
        line = px3700.Line(port)
        pollers.append(px3700.Poller(line, [int(n) for n in numbers.split(",")],
                                     store=transits(port), decider=decide, events=Log(port)))

    def run(poller):
        for _ in iter(int, 1) if args.rounds == 0 else range(args.rounds):
            if poller.stopping:
                break
            poller.round()
        poller.finish()

    threads = [threading.Thread(target=run, args=(p,)) for p in pollers]
    for t in threads:
        t.start()
    try:
        for t in threads:
            while t.is_alive():
                t.join(0.5)
    except KeyboardInterrupt:
        for p in pollers:
            p.stop()
        for t in threads:
            t.join()
    for p in pollers:
        p.line.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
