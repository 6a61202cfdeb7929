"""px3700: drive PX3700 access-control terminals from Python.

The host engine of the px3700 project, bound: a ``Line`` with one method per
terminal operation (values back, one exception class per error kind), a
``Poller`` that stores transits before acknowledging them and asks a decider
about card reads, the trace hook, framing helpers (``px3700.wire``) and a
simulator for tests (``px3700.sim``).

    import px3700
    with px3700.Line("/dev/ttyUSB0") as line:
        print(line.poll(1))

Every wait on the line runs without the GIL, so other threads go on; Ctrl-C
ends a wait of the main thread at once. A Line is used by one thread at a time.
"""

from __future__ import annotations

import threading
from typing import Callable, Iterable, Optional, Sequence, Union

from . import _px3700
from ._errors import (Cancelled, Error, LineBreak, LineLost, Malformed, NotOpen, OpenFailed,
                      OutOfRange, Refused, StoreFailed, Timeout, TooLong, UnexpectedCode,
                      WriteFailed, WrongTerminal, _from_engine)
from ._records import (Alarm, Band, Card, CardRequest, ClockSetting, MemoryConfig, Nothing,
                       Parameters, PersonalMessage, TimeSetting, Transit, Verdict, request_from,
                       transit_from)

wire = _px3700.wire

__all__ = [
    "Line", "Poller", "TraceEvent", "wire", "reply_timeout_for", "inter_byte_timeout_for",
    "Error", "Timeout", "Refused", "Malformed", "UnexpectedCode", "NotOpen", "TooLong",
    "LineBreak", "LineLost", "OpenFailed", "WriteFailed", "Cancelled", "StoreFailed",
    "OutOfRange", "WrongTerminal", "Card", "MemoryConfig", "Band", "Parameters", "ClockSetting",
    "TimeSetting", "PersonalMessage", "Transit", "CardRequest", "Alarm", "Nothing", "Verdict",
]


def reply_timeout_for(baud: int) -> float:
    """The line's reply time-out at ``baud``, in seconds: the longest reply plus a
    terminal's turnaround (0.25 s at 9600 baud)."""
    return _px3700.reply_timeout_for(baud)


def inter_byte_timeout_for(baud: int) -> float:
    """The longest pause allowed inside a reply at ``baud``, in seconds (0.1 s at 9600)."""
    return _px3700.inter_byte_timeout_for(baud)


def _error(value) -> Optional[Error]:
    return None if value is None else _from_engine(value)


class TraceEvent(tuple):
    """What the trace hook gets: (time_ms, direction "out"/"in", terminal, bytes,
    fault kind or None, reply code or None, reason)."""

    __slots__ = ()
    _names = ("time_ms", "direction", "terminal", "bytes", "fault", "code", "reason")

    def __getattr__(self, name):
        try:
            return self[self._names.index(name)]
        except ValueError:
            raise AttributeError(name) from None

    def __repr__(self) -> str:
        return "TraceEvent(" + ", ".join(f"{n}={v!r}" for n, v in zip(self._names, self)) + ")"


class Line:
    """One serial line to PX3700 terminals, opened exclusively at 8N1 with DTR and
    RTS on, with time-outs made for the line.

    Args:
        port: the device path ("/dev/ttyUSB0").
        baud: the line's speed; the terminals run at 9600.
        reply_timeout: seconds from the frame written to the first byte of the
            reply; None derives it from the baud rate (``reply_timeout_for``).
        inter_byte_timeout: the longest pause inside a reply; None derives it.

    Raises:
        OpenFailed: the port could not be opened (``reason``: the system's code).

    Every operation takes the terminal's number first (0..999) and returns a value
    or raises the ``Error`` subclass of what went wrong: ``Timeout``, ``Refused``
    (the terminal's reason in ``reason``), ``Malformed`` (the bytes in
    ``detail``), ``LineLost``, ... Use it as a context manager, or call close().
    """

    def __init__(self, port: str, *, baud: int = 9600, reply_timeout: Optional[float] = None,
                 inter_byte_timeout: Optional[float] = None):
        self._line = _px3700.open(port, baud, reply_timeout or 0.0, inter_byte_timeout or 0.0)
        self._trace = None

    def __enter__(self) -> "Line":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __repr__(self) -> str:
        state = f"port={self._line.port!r}" if self._line.is_open else "closed"
        return f"<px3700.Line {state}>"

    # -- the line itself ------------------------------------------------------
    @property
    def is_open(self) -> bool:
        """Whether the port is open."""
        return self._line.is_open

    @property
    def port(self) -> str:
        return self._line.port

    @property
    def reply_timeout(self) -> float:
        """The reply time-out in use, in seconds."""
        return self._line.reply_timeout

    @property
    def inter_byte_timeout(self) -> float:
        return self._line.inter_byte_timeout

    def close(self) -> None:
        """Closes the port; later calls raise NotOpen."""
        self._line.close()

    def reopen(self) -> None:
        """Closes the port and opens it again by the same name (an adapter back)."""
        self._line.reopen()

    def cancel(self) -> None:
        """Ends the wait under way (any thread) and every later one until resume()."""
        self._line.cancel()

    def resume(self) -> None:
        self._line.resume()

    def set_trace(self, hook: Optional[Callable[[TraceEvent], None]]) -> None:
        """Calls ``hook`` with a TraceEvent for every frame sent, reply received and
        fault, inside the exchange; None removes it. What the hook raises is
        reported as unraisable and does not break the exchange."""
        self._trace = hook
        self._line.set_trace(None if hook is None else (lambda e: hook(TraceEvent(e))))

    def exchange(self, terminal: int, command: bytes) -> bytes:
        """One raw exchange: frames ``command`` (b"I"), writes it, reads and validates
        the reply; returns the reply without its CR, whatever its code."""
        return self._line.exchange(terminal, command)

    # -- poll, transits, card checks ----------------------------------------------
    def poll(self, terminal: int) -> Union[Transit, CardRequest, Alarm, Nothing]:
        """"I": what the terminal has to report: a Transit (acknowledge it with
        acknowledge() once it is kept), a CardRequest (answer with admit() or
        refuse()), an Alarm, or Nothing."""
        code, values, _raw = self._line.poll(terminal)
        if code == "T":
            return Transit(terminal, *values)
        if code == "H":
            return CardRequest(terminal, *values)
        if code == "A":
            return Alarm(terminal)
        return Nothing(terminal)

    def acknowledge(self, terminal: int) -> None:
        """"U": the transit last downloaded is kept; the terminal forgets it."""
        self._line.acknowledge(terminal)

    def admit(self, terminal: int, TPR: int = 0, PNR: int = 0, message: str = "") -> None:
        """"R": admits the card read; the message (Latin-1) is cut to fit the frame."""
        self._line.admit(terminal, TPR, PNR, message)

    def refuse(self, terminal: int, message: str = "") -> None:
        """"C": refuses the card read."""
        self._line.refuse(terminal, message)

    def open_passage(self, terminal: int, direction: int) -> None:
        """"P": opens the passage in direction 1 or 2."""
        self._line.open_passage(terminal, direction)

    # -- card memory ------------------------------------------------------------
    def read_card(self, terminal: int) -> Optional[Card]:
        """"A?": the entry at the read position, or None at the end."""
        values = self._line.read_card(terminal)
        return None if values is None else Card(*values)

    def first_card(self, terminal: int) -> None:
        """"O?": the read position to the first entry."""
        self._line.first_card(terminal)

    def next_card(self, terminal: int) -> None:
        """"N?": the read position to the next entry."""
        self._line.next_card(terminal)

    def cards(self, terminal: int) -> Iterable[Card]:
        """Walks the card memory from its first entry (at most wire.MAX_CARD_WALK)."""
        self.first_card(terminal)
        for _ in range(wire.MAX_CARD_WALK):
            card = self.read_card(terminal)
            if card is None:
                return
            yield card
            self.next_card(terminal)

    def add_card(self, terminal: int, card: Card) -> int:
        """"A,...": adds an entry; Refused with reason 6 (memory full) or 8 (below
        the minimum)."""
        return self._line.add_card(terminal, _values(card, Card))

    def delete_cards(self, terminal: int, first: int, second: int) -> int:
        """"D,0,first,second": deletes entries first..second."""
        return self._line.delete_cards(terminal, first, second)

    # -- memory configuration ---------------------------------------------------
    def read_memory_config(self, terminal: int) -> MemoryConfig:
        """"E?": the memory configuration."""
        return MemoryConfig(*self._line.read_memory_config(terminal))

    def write_memory_config(self, terminal: int, mem: MemoryConfig) -> int:
        """"E,...": writes it (MAC and NCR are not sent); what the terminal rebuilt."""
        return self._line.write_memory_config(terminal, _values(mem, MemoryConfig))

    # -- settings ------------------------------------------------------------------
    def program_periods(self, terminal: int, NumA: int, NumB: int, TextA: str, TextB: str,
                        NumC: int) -> None:
        self._line.program_periods(terminal, NumA, NumB, TextA, TextB, NumC)

    def set_band(self, terminal: int, band: Band) -> None:
        self._line.set_band(terminal, _values(band, Band))

    def get_band(self, terminal: int) -> Band:
        return Band(*self._line.get_band(terminal))

    def set_parameters(self, terminal: int, parameters: Parameters) -> None:
        self._line.set_parameters(terminal, _values(parameters, Parameters))

    def reset_clock(self, terminal: int, clock: ClockSetting) -> None:
        self._line.reset_clock(terminal, _values(clock, ClockSetting))

    def set_time(self, terminal: int, time: TimeSetting) -> None:
        self._line.set_time(terminal, _values(time, TimeSetting))

    def read_prefix(self, terminal: int, NPR: int) -> int:
        return self._line.read_prefix(terminal, NPR)

    # -- messages --------------------------------------------------------------------
    def start_messages(self, terminal: int) -> None:
        """"B?": to the first personal message."""
        self._line.start_messages(terminal)

    def read_message(self, terminal: int) -> Optional[PersonalMessage]:
        """"Y?": the current personal message, or None when none is left."""
        values = self._line.read_message(terminal)
        return None if values is None else PersonalMessage(*values)

    def next_message(self, terminal: int) -> bytes:
        """"D?": on to the next personal message; the reply."""
        return self._line.next_message(terminal)

    def read_system_message(self, terminal: int, IDmsg: int) -> bytes:
        """"X?": system message IDmsg; the reply."""
        return self._line.read_system_message(terminal, IDmsg)


def _values(record, cls) -> tuple:
    if not isinstance(record, cls):
        raise TypeError(f"expected px3700.{cls.__name__}, got {type(record).__name__}")
    import dataclasses
    return dataclasses.astuple(record)


class _Adapter:
    """Turns the engine's tuples into records for the caller's callables."""

    def __init__(self, store, decider, events):
        self._store = store
        self._decider = decider
        self._events = events

    def store(self, values):
        return self._store(transit_from(values))

    def decide(self, values):
        if self._decider is None:
            return Verdict(False, reason="no_decider")
        answer = self._decider(request_from(values))
        if isinstance(answer, bool):
            return Verdict(answer)
        return answer

    def _call(self, name, *args):
        handler = getattr(self._events, name, None)
        if handler is not None:
            handler(*args)

    def transit_stored(self, t, ident, ack):
        self._call("transit_stored", transit_from(t), ident, _error(ack))

    def store_failed(self, t, e):
        self._call("store_failed", transit_from(t), _from_engine(e))

    def card_decided(self, r, v, sent):
        admit, TPR, PNR, message, reason, problem = v
        self._call("card_decided", CardRequest(*r), Verdict(admit, TPR, PNR, message, reason),
                   _error(sent), _error(problem))

    def card_rejected(self, terminal, e, sent):
        self._call("card_rejected", terminal, _from_engine(e), _error(sent))

    def passage_opened(self, terminal, direction, result):
        self._call("passage_opened", terminal, direction, _error(result))

    def alarm(self, terminal):
        self._call("alarm", terminal)

    def idle(self, terminal):
        self._call("idle", terminal)

    def terminal_down(self, terminal, e, retry_in):
        self._call("terminal_down", terminal, _from_engine(e), retry_in)

    def terminal_up(self, terminal):
        self._call("terminal_up", terminal)

    def fault(self, terminal, e):
        self._call("fault", terminal, _from_engine(e))

    def line_lost(self, e, retry_in):
        self._call("line_lost", _from_engine(e), retry_in)

    def line_back(self):
        self._call("line_back")


class Poller:
    """Polls terminals on one Line, round after round, and does what each reports.

    Args:
        line: the Line (not shared with another thread while the poller runs).
        terminals: the numbers polled, each once per round.
        store: called with each Transit; it returns once the transit is durably
            kept (optionally the record's id), and only then is the transit
            acknowledged ("U"). An exception means "not kept": no "U", the
            transit stays on its terminal and is offered again.
        decider: called with each CardRequest; returns True/False or a Verdict.
            An exception refuses the card and is reported to card_decided as the
            verdict's problem. None refuses every card.
        events: an object with any of these methods, called inside the round:
            transit_stored(transit, id, ack_error), store_failed(transit, error),
            card_decided(request, verdict, sent_error, problem),
            card_rejected(terminal, error, sent_error),
            passage_opened(terminal, direction, error), alarm(terminal),
            idle(terminal), terminal_down(terminal, error, retry_in),
            terminal_up(terminal), fault(terminal, error),
            line_lost(error, retry_in), line_back(). What an event raises is
            raised again by round() once the round is over.
        interval: the least time between two polls of one terminal, in seconds.
        backoff_first, backoff_max: the wait before a silent terminal is asked
            again, doubling up to backoff_max.
        passage_delay: the pause between an accepted admission and its passage.
    """

    def __init__(self, line: Line, terminals: Sequence[int], *, store: Callable,
                 decider: Optional[Callable] = None, events: object = None,
                 interval: float = 0.0, backoff_first: float = 1.0, backoff_max: float = 30.0,
                 passage_delay: float = 1.0):
        self._adapter = _Adapter(store, decider, events)
        self.line = line
        self._poller = _px3700._Poller(line._line, list(terminals), self._adapter.store,
                                       self._adapter.decide, self._adapter, interval,
                                       backoff_first, backoff_max, passage_delay)

    def round(self) -> Optional[Error]:
        """One round: waits until something is due, then polls every terminal that
        is. Returns None, or the round's worst fault as an Error (not raised: a
        failing store or a lost line is the line's life, and the next round goes
        on). Ctrl-C ends the wait at once and raises KeyboardInterrupt."""
        return _error(self._poller.round())

    def stop(self) -> None:
        """Ends the wait or exchange under way and the rounds; any thread."""
        self._poller.stop()

    @property
    def stopping(self) -> bool:
        return self._poller.stopping

    @property
    def passages_pending(self) -> bool:
        """Whether an admitted card still waits for its passage."""
        return self._poller.passages_pending

    def finish(self, bound: float = 0.0) -> Optional[Error]:
        """Sends every passage still owed at its second (within ``bound`` seconds;
        0: enough for all); what could not be sent is reported as not opened."""
        return _error(self._poller.finish(bound))

    def is_up(self, terminal: int) -> bool:
        return self._poller.is_up(terminal)

    def backoff(self, terminal: int) -> float:
        return self._poller.backoff(terminal)

    def run(self, stop: Union[None, Callable[[], bool], threading.Event] = None) -> None:
        """Rounds until ``stop`` (a callable or a threading.Event) says so, stop() is
        called or Ctrl-C; then finish(): no admitted card is left without its
        passage. KeyboardInterrupt is raised again after the finish."""
        done = stop.is_set if isinstance(stop, threading.Event) else stop
        try:
            while not self.stopping and not (done is not None and done()):
                self.round()
        finally:
            self.finish()
