"""The records that cross the line, as frozen dataclasses whose fields are named
as the terminal names them (and as the program's JSON has them)."""

from __future__ import annotations

import dataclasses

from . import _px3700


def _record(name: str, fields: tuple, doc: str, extra: tuple = ()):
    cls = dataclasses.make_dataclass(
        name, [(f, int) for f in fields] + list(extra), frozen=True)
    cls.__doc__ = doc
    cls.__module__ = "px3700"
    return cls


_F = _px3700.RECORD_FIELDS

Card = _record("Card", _F["Card"], "A card-memory entry: FLG, TYP, CDA, ... CRD.")
MemoryConfig = _record("MemoryConfig", _F["MemoryConfig"],
                       "The memory configuration (MAC and NCR are read, never written).")
Band = _record("Band", _F["Band"], "The band characters.")
Parameters = _record("Parameters", _F["Parameters"], "The operation parameters.")
ClockSetting = _record("ClockSetting", _F["ClockSetting"], "A date and a time for the clock.")
TimeSetting = _record("TimeSetting", _F["TimeSetting"], "The time.")
PersonalMessage = _record("PersonalMessage", _F["PersonalMessage"],
                          "The dump of a personal message.")

Transit = dataclasses.make_dataclass(
    "Transit",
    [("terminal", int)] + [(f, str) for f in _F["Transit"]] +
    [("possible_repeat", bool, dataclasses.field(default=False))],
    frozen=True)
Transit.__doc__ = ("A transit as the terminal sent it: its seven texts FGT ... ETT, and "
                   "possible_repeat when it may repeat the one before it (an unconfirmed "
                   "acknowledgement).")
Transit.__module__ = "px3700"

CardRequest = dataclasses.make_dataclass(
    "CardRequest", [("terminal", int)] + [(f, int) for f in _F["CardRequest"]], frozen=True)
CardRequest.__doc__ = "A card read waiting for an on-line decision: FGA, TPA, CDA."
CardRequest.__module__ = "px3700"


@dataclasses.dataclass(frozen=True)
class Alarm:
    """A poll answered with an alarm."""
    terminal: int


@dataclasses.dataclass(frozen=True)
class Nothing:
    """A poll answered 'nothing to report'."""
    terminal: int


@dataclasses.dataclass(frozen=True)
class Verdict:
    """A decider's answer: admit (with TPR, PNR) or refuse, with a message for the
    terminal's display (Latin-1) and, optionally, a reason for the host's log."""
    admit: bool
    TPR: int = 0
    PNR: int = 0
    message: str = ""
    reason: str = ""


for _cls in (Alarm, Nothing, Verdict):
    _cls.__module__ = "px3700"


def transit_from(terminal_fields_repeat: tuple):
    terminal, fields, repeat = terminal_fields_repeat
    return Transit(terminal, *fields, possible_repeat=repeat)


def request_from(values: tuple):
    return CardRequest(*values)
