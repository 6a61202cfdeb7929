#!/usr/bin/env python3
"""Runs every command of px3700 with --json against the simulator on a
pseudo-terminal (sim:) and a SQLite file, error paths included (a silent
terminal, a refusal, a store and a port that cannot be opened, usage errors),
and checks each line of stdout against tools/px3700/json-schema.json with
Debian's python3-jsonschema.

The commands are read from the program's own --help, so that a command added
without a schema entry and a run here fails this test.

    json_schema_test.py PX3700 SCHEMA.json
"""

import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile

import jsonschema

# A terminal that answers (the example door, with an alarm waiting) and one
# that is silent.
SCENARIO = {
    "terminals": [
        {
            "number": 1,
            "alarm": True,
            "cardReads": [{"FGA": 8, "TPA": 1, "CDA": 4711}, {"FGA": 0, "TPA": 2, "CDA": 815}],
            "transits": [
                {"FGT": "8", "TPT": "1", "CDT": "001200", "O": "1", "DTT": "020625",
                 "CTT": "080312", "ETT": "0"},
            ],
            "cards": [{"FLG": 9, "TYP": 1, "CDA": 1200, "PIN": 1234}],
            "prefixes": {"1": 34},
            "personalMessages": [{"TPM": 1, "CDM": 1200, "MSU": 7}],
            "systemMessages": ["Puerta abierta"],
        },
        {"number": 2, "fault": {"kind": "silence"}},
    ]
}

SIM = ["--port", "sim:site.json", "--terminal", "1,2"]
STORE = ["--store", "site.db"]
NO_STORE = ["--store", "no-such-folder/site.db"]

# (command, global options and arguments, exit status[, the command its
# objects name: "px3700" for a command line that could not be read]), run in
# this order: the store's commands read what the polls before them stored.
# Every command of --help needs one run at least.
RUNS = [
    ("poll", SIM + ["poll", "--count", "6", "--allow", "allow.csv", "--transits", "t.jsonl"], 1),
    ("poll", SIM + ["poll", "--count", "2"], 1),  # nowhere to keep transits: a look
    ("poll", SIM + STORE + ["poll", "--count", "5"], 1),
    ("poll", SIM + NO_STORE + ["poll"], 3),
    ("cards list", SIM + ["cards", "list"], 1),
    ("cards add", SIM + ["cards", "add", "--CDA", "5000"], 1),
    ("cards add", SIM + ["cards", "add", "--csv", "cards.csv"], 1),
    ("cards delete", SIM + ["cards", "delete", "10", "20"], 1),
    ("cards delete", SIM + ["cards", "delete", "20", "10"], 2),
    ("cards delete-entry", SIM + ["cards", "delete-entry", "777"], 1),
    ("cards clear", SIM + ["cards", "clear", "--yes"], 1),
    ("memory show", SIM + ["memory", "show"], 1),
    ("memory set", SIM + ["memory", "set", "--RMS", "3", "--yes"], 1),
    ("memory set", SIM + ["memory", "set", "--file", "memory.json"], 1),
    ("memory set", ["--dry-run", "--terminal", "1,2", "memory", "set", "--RMS", "2"], 0),
    ("clock set", SIM + ["clock", "set", "--now"], 1),
    ("clock reset", SIM + ["clock", "reset", "--day", "1", "--month", "2", "--year", "2026",
                           "--hour", "3", "--minute", "4", "--second", "5"], 1),
    ("clock set", SIM + ["clock", "set", "--now", "--day", "1"], 2, "px3700"),
    ("band get", SIM + ["band", "get"], 1),
    ("band get", ["band", "get"], 0),  # the built-in simulated line
    ("band get", ["--port", "/dev/px3700-no-such-port", "band", "get"], 3),
    ("band set", SIM + ["band", "set", "1", "2", "3", "4", "5", "6", "7", "8"], 1),
    ("params set", SIM + ["params", "set", "1", "2", "3", "4", "5", "6", "7", "8"], 1),
    ("periods set", SIM + ["periods", "set", "1", "2", "0800", "1800", "3"], 1),
    ("prefix get", SIM + ["prefix", "get", "1"], 1),
    ("prefix get", SIM + ["prefix", "get", "9"], 1),  # refused
    ("messages personal", SIM + ["messages", "personal"], 1),
    ("messages personal", SIM + ["messages", "personal", "--all"], 1),
    ("messages system", SIM + ["messages", "system", "1"], 1),
    ("messages system", SIM + ["messages", "system", "9"], 1),  # refused
    ("raw", SIM + ["raw", "X?,1,"], 1),
    ("raw", SIM + ["raw", "X?,9,"], 1),  # refused
    ("cards delete", ["--dry-run", "--terminal", "1,2", "cards", "delete", "1", "2"], 0),
    ("allow import", STORE + ["allow", "import", "allow.csv"], 0),
    ("allow import", STORE + ["allow", "import", "bad.csv"], 2),
    ("allow add", STORE + ["allow", "add", "12", "--message", "Hola", "--from", "2026-01-01"], 0),
    ("allow list", STORE + ["allow", "list"], 0),
    ("allow list", NO_STORE + ["allow", "list"], 3),
    ("allow remove", STORE + ["allow", "remove", "12"], 0),
    ("allow remove", STORE + ["allow", "remove", "99"], 1),
    ("transits export", STORE + ["transits", "export"], 0),
    ("transits export", STORE + ["transits", "export", "--format", "jsonl"], 0),
    ("transits export", STORE + ["transits", "export", "--format", "csv"], 2),
    ("status", STORE + ["status"], 0),
    ("status", STORE + ["status", "--all"], 0),
    ("status", NO_STORE + ["status"], 3),
    ("serve", ["serve", "--config", "site-config.json"], 2, "px3700"),  # --json: no meaning
    ("px3700", ["pol"], 2),
]

# Lines the schema must refuse: a camelCase key, an error that is a text, a
# card code as a number, an object naming nothing, an unknown command.
REFUSED = [
    {"event": "transit", "time": "2026-12-21T06:47:13.929+0000", "terminal": 1, "FGT": "8",
     "TPT": "1", "CDT": "1200", "O": "1", "DTT": "020625", "CTT": "080312", "ETT": "0",
     "possibleRepeat": False},
    {"command": "band get", "terminal": 2, "error": "no valid answer",
     "message": "F?: no valid answer"},
    {"command": "allow remove", "card": 12, "removed": True},
    {"terminal": 1, "band": [0, 0, 0, 0, 0, 0, 0, 0]},
    {"command": "cards frobnicate", "terminal": 1},
]


def leaf_commands(program, words=()):
    """The commands of --help, as their words ("cards delete-entry")."""
    text = subprocess.run([program, *words, "--help"], capture_output=True, text=True,
                          check=True).stdout
    section = re.search(r"^Subcommands:\n((?:  \S.*\n)+)", text, re.M)
    if not section:
        return [" ".join(words)]
    found = []
    for line in section.group(1).splitlines():
        found += leaf_commands(program, (*words, line.split()[0]))
    return found


def main():
    program, schema_path = os.path.abspath(sys.argv[1]), sys.argv[2]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    faults = []

    for bad in REFUSED:
        if validator.is_valid(bad):
            faults.append(f"the schema takes a line it must refuse: {json.dumps(bad)}")

    commands = leaf_commands(program)
    described = schema["$defs"]["commands"]
    run = {r[0] for r in RUNS}
    for name in commands + ["px3700"]:
        if name not in described:
            faults.append(f"{name}: in --help but not in the schema's $defs/commands")
        if name not in run:
            faults.append(f"{name}: in --help but never run by this test")
    for name in described:
        if name not in commands + ["px3700"]:
            faults.append(f"{name}: in the schema but not in --help")
    if faults:  # the runs would meet references to entries that are not there
        print("\n".join(faults))
        return 1

    with tempfile.TemporaryDirectory() as folder:
        def put(name, text):
            with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
                f.write(text)

        put("site.json", json.dumps(SCENARIO))
        put("allow.csv", "card,TPR,PNR,message\n4711,5,3,Bienvenido\n")
        put("bad.csv", "4711,5\n")
        put("cards.csv", "CDA,FLG\n5000,1\n5001,1\n")
        memory = subprocess.run([program, "--json", *SIM, "memory", "show"], cwd=folder,
                                capture_output=True, text=True).stdout.splitlines()[0]
        put("memory.json", memory + "\n")  # memory show's own output, fed back
        env = dict(os.environ)
        env.pop("PX3700_PORT", None)

        def run_all(runs):
            return [subprocess.run([program, "--json", *r[1]], cwd=folder, env=env,
                                   capture_output=True, text=True, timeout=60) for r in runs]

        # The runs on site.db one after the other, in their order; every other
        # run (a simulator of its own) beside them: the silent terminal's
        # time-outs are waited out side by side.
        on_store = [r for r in RUNS if STORE[1] in r[1]]
        alone = [r for r in RUNS if STORE[1] not in r[1]]
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            store_results = pool.submit(run_all, on_store)
            alone_results = [pool.submit(run_all, [r]) for r in alone]
            finished = dict(zip(map(id, on_store), store_results.result()))
            finished.update((id(r), f.result()[0]) for r, f in zip(alone, alone_results))

        for run in RUNS:
            name, args, status, *named_as = run
            expected = named_as[0] if named_as else name
            shown = " ".join(["px3700", "--json", *args])
            done = finished[id(run)]
            if done.returncode != status:
                faults.append(f"{shown}: exit status {done.returncode}, not {status}\n"
                              f"{done.stderr}")
            lines = done.stdout.splitlines()
            if not lines:
                faults.append(f"{shown}: printed nothing on stdout")
            terminals = []
            for line in lines:
                try:
                    obj = json.loads(line)
                except ValueError:
                    faults.append(f"{shown}: not JSON: {line!r}")
                    continue
                for error in validator.iter_errors(obj):
                    faults.append(f"{shown}: {line}\n    {error.message}")
                if not isinstance(obj, dict):
                    continue
                named = obj.get("event") and "poll" or obj.get("command")
                if named != expected:
                    faults.append(f"{shown}: an object of {named!r}: {line}")
                if "event" not in obj and "terminal" in obj:
                    terminals.append(obj["terminal"])
            # Each terminal's objects, rows and errors alike, in the terminals'
            # order (memory set reads every terminal before it writes any).
            if name != "memory set" and terminals != sorted(terminals):
                faults.append(f"{shown}: terminals out of order: {terminals}")

    for fault in faults:
        print(fault)
    print(f"{len(RUNS)} runs of {len(commands)} commands; {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
