#!/usr/bin/env python3
"""The program's figures for bench/README.md: idle lines, `cards list` memory and
start-up, each against `px3700-sim` simulators on pseudo-terminals.

    bench/site_figures.py BUILD [--before OTHER_BUILD] [--reps 5]

- idle: `px3700 serve` with 16 lines, one terminal each (paced simulators),
  `interval_ms` 500, 10.5 s under `strace -c -f`: frames written (the
  simulators' logs), sleeps, polls, reads and all system calls.
- cards list: `px3700 --port LINE cards list --csv FILE` against a simulator
  whose terminal holds N entries; the program's peak resident memory.
- start-up: `px3700 --version` (and `px3700-sim --version`), and `serve` from
  its start to its first frame on the line (the simulator's log), medians of
  interleaved repetitions.
"""
import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time


def wait_for(path, seconds=5.0):
    end = time.monotonic() + seconds
    while not os.path.exists(path):
        if time.monotonic() > end:
            raise RuntimeError(f"{path} did not appear")
        time.sleep(0.005)


class Sim:
    def __init__(self, build, folder, name, scenario, pace):
        path = os.path.join(folder, name + ".json")
        with open(path, "w") as f:
            json.dump(scenario, f)
        self.link = os.path.join(folder, name + ".line")
        self.log = os.path.join(folder, name + ".log")
        self.proc = subprocess.Popen([f"{build}/tools/px3700-sim/px3700-sim", "--no-control",
                                      "--link", self.link, "--log", self.log, path]
                                     + (["--pace"] if pace else []),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(self.link)

    def frames(self):
        with open(self.log, errors="replace") as f:
            return sum(1 for line in f if " > T" in line)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def site(folder, sims, interval):
    config = {"store": os.path.join(folder, "site.db"),
              "lines": [{"name": f"line{i}", "port": s.link, "terminals": [1],
                         "interval_ms": interval} for i, s in enumerate(sims)]}
    path = os.path.join(folder, "site.json")
    with open(path, "w") as f:
        json.dump(config, f)
    return path


def idle(build, folder, label):
    sims = [Sim(build, folder, f"idle-{label}-{i}", {"terminals": [{"number": 1}]}, True)
            for i in range(16)]
    try:
        out = os.path.join(folder, "idle.strace")
        proc = subprocess.Popen(["strace", "-f", "-c", "-o", out, f"{build}/tools/px3700/px3700",
                                 "serve", "--config", site(folder, sims, 500)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=folder,
                                start_new_session=True)
        time.sleep(10.5)
        os.killpg(proc.pid, signal.SIGINT)  # strace itself holds SIGINT back; serve ends on it
        proc.wait()
        counts = {}
        with open(out) as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 5 and parts[0][0].isdigit():
                    counts[parts[-1]] = int(parts[3])
        return sum(s.frames() for s in sims), counts
    finally:
        for s in sims:
            s.stop()


def cards_memory(build, folder, entries):
    cards = [{"FLG": 1, "TYP": 1, "CDA": 100000 + i, "PIN": 1000 + i % 9000}
             for i in range(entries)]
    sim = Sim(build, folder, f"cards{entries}-{os.getpid()}-{time.monotonic_ns()}", {"terminals": [{"number": 1, "cards": cards,
                                                                "cardCapacity": 70000}]},
              False)
    try:
        run = subprocess.run(["/usr/bin/time", "-f", "%M", f"{build}/tools/px3700/px3700",
                              "--port", sim.link, "cards", "list", "--csv",
                              os.path.join(folder, f"cards{entries}.csv")],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        return int(run.stderr.strip().splitlines()[-1]) / 1024.0
    finally:
        sim.stop()


def version_ms(program):
    start = time.monotonic()
    subprocess.run([program, "--version"], stdout=subprocess.DEVNULL, check=True)
    return 1000.0 * (time.monotonic() - start)


def maps_count(program):
    # The shared objects a program loads, as the loader lists them.
    out = subprocess.run(["ldd", program], capture_output=True, text=True).stdout
    return sum(1 for line in out.splitlines() if "=>" in line or "ld-linux" in line)


def serve_first_frame_ms(build, folder, n):
    sim = Sim(build, folder, f"first{n}", {"terminals": [{"number": 1}]}, False)
    try:
        start = time.monotonic()
        proc = subprocess.Popen([f"{build}/tools/px3700/px3700", "serve", "--config",
                                 site(folder, [sim], 0)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=folder)
        while sim.frames() == 0:
            if time.monotonic() - start > 10:
                break
            time.sleep(0.0005)
        took = 1000.0 * (time.monotonic() - start)
        proc.send_signal(signal.SIGINT)
        proc.wait()
        return took
    finally:
        sim.stop()


def main():
    sys.stdout.reconfigure(line_buffering=True)
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--before")
    parser.add_argument("--reps", type=int, default=5)
    args = parser.parse_args()
    builds = [("after", os.path.abspath(args.build))]
    if args.before:
        builds.append(("before", os.path.abspath(args.before)))
    with tempfile.TemporaryDirectory() as folder:
        print("## idle: serve, 16 paced lines, interval_ms 500, 10.5 s")
        print("| | frames written (polls) | clock_nanosleep | poll | read | all system calls |")
        print("|---|---:|---:|---:|---:|---:|")
        for label, build in builds:
            frames, c = idle(build, folder, label)
            print(f"| {label} | {frames} | {c.get('clock_nanosleep', 0)} | {c.get('poll', 0)} | "
                  f"{c.get('read', 0)} | {c.get('total', 0)} |")
        print("\n## cards list: peak resident memory")
        print("| Entries | " + " | ".join(label for label, _ in builds) + " |")
        print("|---:|" + "---:|" * len(builds))
        for entries in (100, 10000, 65536):
            row = [f"{cards_memory(build, folder, entries):.1f} MB" for _, build in builds]
            print(f"| {entries:,} | " + " | ".join(row) + " |")
        print(f"\n## start-up, medians of {args.reps} interleaved")
        times = {label: {"version": [], "sim": [], "serve": []} for label, _ in builds}
        for i in range(args.reps):
            for label, build in builds:
                times[label]["version"].append(version_ms(f"{build}/tools/px3700/px3700"))
                times[label]["sim"].append(version_ms(f"{build}/tools/px3700-sim/px3700-sim"))
                times[label]["serve"].append(serve_first_frame_ms(build, folder, f"{label}{i}"))
        print("| | `px3700 --version` | shared objects | `px3700-sim --version` | "
              "`serve` to its first frame |")
        print("|---|---:|---:|---:|---:|")
        for label, build in builds:
            t = times[label]
            print(f"| {label} | {statistics.median(t['version']):.1f} ms | "
                  f"{maps_count(build + '/tools/px3700/px3700')} | "
                  f"{statistics.median(t['sim']):.1f} ms | {statistics.median(t['serve']):.0f} ms |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
