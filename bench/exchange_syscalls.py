#!/usr/bin/env python3
"""System calls and CPU per exchange on a paced line, for bench/README.md.

Each client polls terminal 1 of a `px3700-sim --pace` simulator (replies at 9600
baud) on its own pseudo-terminal: the host engine (`px3700_host_client`:
`host::Poll`, as `px3700 poll` makes it, without the program's output), the
component (`px3700_component_client`) and the least termios
client (`px3700_minimal_client`). System calls are counted by `strace -c -f`
over N polls and over a few, and the difference divided, so that the program's
start-up is taken off. CPU (user + system, from the kernel's accounting of the
child) is measured the same way without strace. Repetitions are interleaved
(client after client, round after round) and the median is shown, since other
work on the machine disturbs CPU figures.

    bench/exchange_syscalls.py BUILD [--before OTHER_BUILD] [--polls 300] [--reps 5]
"""
import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

FEW = 20  # the polls whose counts are taken off as start-up


def clients(build):
    return {
        "host engine": lambda path, n: [f"{build}/bench/px3700_host_client", path, str(n)],
        "component": lambda path, n: [f"{build}/bench/px3700_component_client", path, str(n)],
        "minimal termios client": lambda path, n: [f"{build}/bench/px3700_minimal_client", path,
                                                   str(n)],
    }


class Simulator:
    def __init__(self, sim, folder):
        scenario = os.path.join(folder, "one.json")
        with open(scenario, "w") as f:
            json.dump({"terminals": [{"number": 1}]}, f)
        self.link = os.path.join(folder, "line")
        self.proc = subprocess.Popen([sim, "--pace", "--no-control", "--link", self.link,
                                      "--log", os.devnull, scenario],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(200):
            if os.path.exists(self.link):
                return
            time.sleep(0.01)
        raise RuntimeError("the simulator did not start")

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def syscalls(command, folder):
    out = os.path.join(folder, "strace.txt")
    subprocess.run(["strace", "-f", "-c", "-o", out] + command, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    counts = {}
    with open(out) as f:
        for line in f:
            parts = line.split()
            # % time, seconds, usecs/call, calls, [errors], syscall
            if len(parts) >= 5 and parts[0][0].isdigit() and parts[-1] != "total":
                counts[parts[-1]] = int(parts[3])
    return counts


def cpu_ms(command):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return 1000.0 * ((after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--before", help="another build (main's), shown as 'before'")
    parser.add_argument("--polls", type=int, default=300)
    parser.add_argument("--reps", type=int, default=5)
    args = parser.parse_args()
    runs = {}
    for label, build in [("after", args.build)] + ([("before", args.before)] if args.before else []):
        for name, make in clients(build).items():
            if name != "minimal termios client" or label == "after":
                runs[f"{name}, {label}" if args.before and name != "minimal termios client"
                     else name] = make
    sim = f"{args.build}/tools/px3700-sim/px3700-sim"
    per = {name: {"calls": [], "cpu": [], "by_call": []} for name in runs}
    n = args.polls
    with tempfile.TemporaryDirectory() as folder:
        for _ in range(args.reps):
            for name, make in runs.items():
                s = Simulator(sim, folder)
                try:
                    many, few = syscalls(make(s.link, n), folder), syscalls(make(s.link, FEW), folder)
                    by_call = {k: (many.get(k, 0) - few.get(k, 0)) / (n - FEW) for k in many}
                    per[name]["by_call"].append(by_call)
                    per[name]["calls"].append(sum(by_call.values()))
                    per[name]["cpu"].append((cpu_ms(make(s.link, n)) - cpu_ms(make(s.link, FEW)))
                                            / (n - FEW))
                finally:
                    s.stop()
    print(f"{n} polls against {FEW}, {args.reps} interleaved repetitions, medians")
    print("| Client | poll | read | write | ioctl | syscalls per exchange | CPU per exchange |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for name, r in per.items():
        def med(call):
            return statistics.median(b.get(call, 0.0) for b in r["by_call"])
        print(f"| {name} | {med('poll'):.1f} | {med('read'):.1f} | {med('write'):.1f} | "
              f"{med('ioctl'):.1f} | **{statistics.median(r['calls']):.1f}** | "
              f"{statistics.median(r['cpu']):.3f} ms |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
