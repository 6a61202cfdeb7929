"""px3700.store: the site's store (a SQLite file or a PostgreSQL database), as the
door service and ``px3700`` keep it: transits, the allow list, the states of the
lines and terminals, and how each card read was decided.

    from px3700.store import Store, AllowedCard
    with Store("site.db") as store:
        store.put_cards([AllowedCard(4711, message="Hola")])
        for t in store.transits(since=datetime.now(timezone.utc) - timedelta(days=1)):
            print(t.received, t.terminal, t.CDT)

Locations are those of ``px3700 --store``: a SQLite file's path, a
``postgresql://`` URL or libpq's keyword form; a password in them is never shown
in an error. Times are aware ``datetime`` objects in UTC.
"""

from __future__ import annotations

import dataclasses
from datetime import datetime, timedelta, timezone
from typing import Iterable, List, Optional

from . import _px3700
from ._errors import StoreFailed

__all__ = ["Store", "StoredTransit", "Decision", "AllowedCard", "State", "StoreFailed"]

try:
    _core = _px3700.store
except AttributeError:  # a build without the project's store
    _core = None

_EPOCH = datetime(1970, 1, 1, tzinfo=timezone.utc)


def _time(us: Optional[int]) -> Optional[datetime]:
    if us is None:
        return None
    try:
        return _EPOCH + timedelta(microseconds=us)
    except OverflowError:  # beyond the years datetime holds: no bound
        return None


def _micros(t: Optional[datetime]) -> Optional[int]:
    if t is None:
        return None
    if t.tzinfo is None:
        raise ValueError("a time for the store must say its zone (an aware datetime)")
    delta = t - _EPOCH
    return (delta.days * 86400 + delta.seconds) * 1_000_000 + delta.microseconds


_TRANSIT_FIELDS = _px3700.RECORD_FIELDS["Transit"]

StoredTransit = dataclasses.make_dataclass(
    "StoredTransit",
    [("id", int), ("host", str), ("line", str), ("terminal", int)] +
    [(f, str) for f in _TRANSIT_FIELDS] +
    [("received", datetime), ("possible_repeat", bool)],
    frozen=True)
StoredTransit.__doc__ = ("A transit as stored: its id, host, line and terminal, the seven "
                         "texts FGT ... ETT, when it was received, and possible_repeat.")
StoredTransit.__module__ = __name__


@dataclasses.dataclass(frozen=True)
class Decision:
    """How a card read was decided on line: at which terminal, the card, the outcome
    ("admitted", "not_listed", "not_yet_valid", "expired" or "store_failed") and
    when. The keys are those of ``px3700``'s and the service's decisions."""
    id: int
    host: str
    line: str
    terminal: int
    card: int
    outcome: str
    decided: datetime

    @property
    def admitted(self) -> bool:
        return self.outcome == "admitted"


@dataclasses.dataclass(frozen=True)
class AllowedCard:
    """A card the doors admit, from valid_from (included) to valid_until (excluded)."""
    code: int
    TPR: int = 0
    PNR: int = 0
    message: str = ""
    valid_from: Optional[datetime] = None
    valid_until: Optional[datetime] = None
    note: str = ""


@dataclasses.dataclass(frozen=True)
class State:
    """The state of a line (terminal None) or of a terminal, since when, and why."""
    host: str
    line: str
    terminal: Optional[int]
    up: bool
    since: datetime
    detail: str = ""


class Store:
    """The site's store at ``location``, opened (and its schema brought up to
    date, unless ``read_only``). Raises StoreFailed with the store's words."""

    def __init__(self, location: str, *, read_only: bool = False):
        if _core is None:
            raise StoreFailed("this build of px3700 has no store")
        self._store = _core.open(location, read_only)

    def __enter__(self) -> "Store":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def close(self) -> None:
        self._store.close()

    @property
    def engine(self) -> str:
        """"sqlite" or "postgresql"."""
        return self._store.engine

    @property
    def schema_version(self) -> int:
        return self._store.schema_version

    def transits(self, since: Optional[datetime] = None,
                 until: Optional[datetime] = None) -> List[StoredTransit]:
        """The transits received at or after ``since`` (and before ``until``), oldest first."""
        rows = self._store.transits(_micros(since) if since is not None else _micros(
            datetime(1, 1, 1, tzinfo=timezone.utc)), _micros(until))
        return [StoredTransit(i, h, l, t, *fields, _time(received), repeat)
                for i, h, l, t, fields, received, repeat in rows]

    def decisions(self, since: Optional[datetime] = None,
                  until: Optional[datetime] = None) -> List[Decision]:
        """The decisions made at or after ``since`` (and before ``until``), oldest first."""
        rows = self._store.decisions(_micros(since) if since is not None else _micros(
            datetime(1, 1, 1, tzinfo=timezone.utc)), _micros(until))
        return [Decision(i, h, l, t, card, outcome, _time(decided))
                for i, h, l, t, card, outcome, decided in rows]

    def cards(self) -> List[AllowedCard]:
        """The allow list, by code."""
        return [self._card(c) for c in self._store.cards()]

    def find_card(self, code: int) -> Optional[AllowedCard]:
        c = self._store.find_card(code)
        return None if c is None else self._card(c)

    def put_cards(self, cards: Iterable[AllowedCard], replace: bool = False) -> None:
        """Adds the cards or replaces those listed, all or none; with ``replace`` the
        list holds these cards only (an empty replacement is refused: it would
        refuse every card)."""
        cards = list(cards)
        if replace and not cards:
            raise ValueError("an empty replacement would refuse every card")
        self._store.put_cards([(c.code, c.TPR, c.PNR, c.message, _micros(c.valid_from),
                                _micros(c.valid_until), c.note) for c in cards], replace)

    def remove_card(self, code: int) -> bool:
        """Whether the card was listed."""
        return self._store.remove_card(code)

    def states(self) -> List[State]:
        return [State(h, l, None if t < 0 else t, up, _time(since), detail)
                for h, l, t, up, since, detail in self._store.states()]

    @staticmethod
    def _card(c) -> AllowedCard:
        code, TPR, PNR, message, valid_from, valid_until, note = c
        return AllowedCard(code, TPR, PNR, message, _time(valid_from), _time(valid_until), note)
