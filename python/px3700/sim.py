"""px3700.sim: the terminal-line simulator, for tests of door logic without hardware.

    from px3700.sim import Simulator
    with Simulator({"terminals": [{"number": 1}]}) as sim, px3700.Line(sim.path) as line:
        sim.present(1, card=4711)
        print(line.poll(1))        # CardRequest(terminal=1, FGA=..., CDA=4711)

The simulator is the project's own program, ``px3700-sim``, run as a child
process on a pseudo-terminal (it shares no code with the host engine), and
driven through its control channel: present a card, make a transit or an
alarm, silence or revive a terminal, set a fault, show a terminal's state,
without resetting anything else.
"""

from __future__ import annotations

import json
import os
import shutil
import socket
import subprocess
import tempfile
from typing import Optional, Union

__all__ = ["Simulator", "SimulatorError", "find_program"]


class SimulatorError(Exception):
    """The simulator could not be started, or refused a control command (its words)."""


def find_program() -> str:
    """The px3700-sim program: $PX3700_SIM, else the one on PATH."""
    path = os.environ.get("PX3700_SIM") or shutil.which("px3700-sim")
    if not path:
        raise SimulatorError("px3700-sim not found: install it, or set PX3700_SIM to its path")
    return path


class Simulator:
    """Terminals on a simulated line, served on a fresh pseudo-terminal.

    Args:
        scenario: the terminals and their state, as the simulator's scenario file
            holds it (a dict, or the path of a JSON file).
        pace: replies go out at 9600 baud, as a real line's.
        program: the px3700-sim to run (default: find_program()).
    """

    def __init__(self, scenario: Union[dict, str, os.PathLike], *, pace: bool = False,
                 program: Optional[str] = None):
        self._dir = tempfile.TemporaryDirectory(prefix="px3700-sim-")
        if isinstance(scenario, dict):
            scenario_path = os.path.join(self._dir.name, "scenario.json")
            with open(scenario_path, "w", encoding="utf-8") as f:
                json.dump(scenario, f)
        else:
            scenario_path = os.fspath(scenario)
        self.control_path = os.path.join(self._dir.name, "control.sock")
        argv = [program or find_program(), "--control", self.control_path,
                "--log", os.path.join(self._dir.name, "frames.log")]
        if pace:
            argv.append("--pace")
        argv.append(scenario_path)
        self._process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                         text=True)
        line = self._process.stdout.readline().strip()
        if not line:
            err = self._process.stderr.read()
            self._process.wait()
            self._dir.cleanup()
            raise SimulatorError(f"px3700-sim did not start: {err.strip()}")
        self.path = line

    def __enter__(self) -> "Simulator":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<px3700.sim.Simulator path={self.path!r}>"

    def close(self) -> None:
        """Stops the simulator (SIGTERM, then waits) and removes its files."""
        if self._process.poll() is None:
            self._process.terminate()
            try:
                self._process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
        for stream in (self._process.stdout, self._process.stderr):
            if stream is not None:
                stream.close()
        self._dir.cleanup()

    @property
    def frames(self) -> str:
        """The frame log so far, in the layout of px3700 --trace."""
        with open(os.path.join(self._dir.name, "frames.log"), encoding="utf-8",
                  errors="replace") as f:
            return f.read()

    def command(self, command: str, **fields) -> dict:
        """One control command; its reply. Raises SimulatorError with the
        simulator's words when it is refused."""
        request = dict(fields, command=command)
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(10)
            s.connect(self.control_path)
            s.sendall((json.dumps(request) + "\n").encode())
            data = b""
            while not data.endswith(b"\n"):
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        reply = json.loads(data.decode("utf-8", "replace"))
        if not reply.get("ok", False):
            raise SimulatorError(reply.get("error", "refused"))
        return reply

    def present(self, terminal: int, card: int, reader: Optional[str] = None,
                **fields) -> dict:
        """Presents a card at a terminal's reader; the next poll asks for a verdict."""
        if reader is not None:
            fields["reader"] = reader
        return self.command("present", terminal=terminal, card=card, **fields)

    def transit(self, terminal: int, card: int, **fields) -> dict:
        """Logs a transit of a card at a terminal; the next poll downloads it."""
        return self.command("transit", terminal=terminal, card=card, **fields)

    def alarm(self, terminal: int) -> dict:
        return self.command("alarm", terminal=terminal)

    def silence(self, terminal: int) -> dict:
        """The terminal answers nothing until revive()."""
        return self.command("silence", terminal=terminal)

    def revive(self, terminal: int) -> dict:
        return self.command("revive", terminal=terminal)

    def fault(self, terminal: int, fault: Optional[dict] = None) -> dict:
        """Sets (or, with None, clears) a fault of the terminal's replies."""
        return self.command("fault", terminal=terminal, fault=fault)

    def show(self, terminal: Optional[int] = None) -> dict:
        """A terminal's state (or the line's) and the verdicts it took."""
        if terminal is None:
            return self.command("show")
        return self.command("show", terminal=terminal)
