# The examples in examples/python, run against the simulator as a user runs them.
import json
import os
import subprocess
import sys

from px3700.sim import Simulator

EXAMPLES = os.path.join(os.environ.get("PX3700_EXAMPLES", os.path.join(
    os.path.dirname(__file__), "..", "..", "examples")), "python")


def run(script, *args):
    return subprocess.run([sys.executable, os.path.join(EXAMPLES, script), *args],
                          capture_output=True, text=True, timeout=60)


def test_enrol_adds_the_cards_and_finds_them_in_memory(tmp_path):
    cards = tmp_path / "cards.csv"
    cards.write_text("CDA,FLG,PIN\n4711,9,1234\n4712,6,0\n")
    with Simulator({"terminals": [{"number": 1}]}) as sim:
        done = run("enrol.py", "--port", sim.path, "--terminal", "1", str(cards))
        assert done.returncode == 0, done.stderr
        assert "2 cards read, 2 added, 0 refused, 0 missing" in done.stdout
        held = [c["CDA"] for c in sim.show(1)["state"]["cards"]]
        assert held == [4711, 4712]


def test_the_door_controller_admits_from_its_list_and_keeps_transits(tmp_path):
    allow = tmp_path / "allow.txt"
    allow.write_text("4711  # the caretaker\n")
    transits = tmp_path / "transits.jsonl"
    with Simulator({"terminals": [{"number": 1}, {"number": 2}]}) as a, \
            Simulator({"terminals": [{"number": 1}]}) as b:
        a.present(1, card=4711)
        a.present(2, card=815)
        b.transit(1, card=1200)
        done = run("door_controller.py", "--allow", str(allow), "--transits", str(transits),
                   "--rounds", "5", f"{a.path}:1,2", f"{b.path}:1")
        assert done.returncode == 0, done.stderr
        assert "terminal 1: card 4711 admitted" in done.stdout
        assert "terminal 2: card 815 refused" in done.stdout
        assert [v["admitted"] for v in a.show(1)["verdicts"]] == [True]
        assert "awaitingPassage" not in a.show(1)["state"], "the passage was sent"
        kept = [json.loads(l) for l in transits.read_text().splitlines()]
        assert [(k["line"], k["CDT"]) for k in kept] == [(b.path, "1200")]
        assert b.show(1)["state"].get("transits", []) == []
