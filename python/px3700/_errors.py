"""The exceptions of px3700: one class per kind of engine error, all under Error."""

from __future__ import annotations

from . import _px3700


class Error(Exception):
    """An error of the host engine.

    Attributes:
        code: the kind's name, as the engine spells it ("timeout", "refused", ...).
        reason: the terminal's reason (field 2 of an 'E' reply) for ``Refused``, the
            system's error code for a lost line or a failed open, the reply's
            validation result for ``Malformed``; 0 when there is none.
        detail: the bytes of the reply, or a short detail (a port's name).
    """

    code = "unknown"

    def __init__(self, message: str, reason: int = 0, detail: bytes = b""):
        super().__init__(message)
        self.reason = reason
        self.detail = detail

    def __repr__(self) -> str:
        return (f"{type(self).__name__}({self.args[0]!r}, reason={self.reason!r}, "
                f"detail={self.detail!r})")


class Timeout(Error):
    """No reply within the line's reply time-out, or a reply cut off mid-way."""


class Refused(Error):
    """The terminal refused the command ('E'); ``reason`` is its reason."""


class Malformed(Error):
    """A reply that failed validation; ``detail`` holds its bytes."""


class UnexpectedCode(Error):
    """A valid reply whose code the operation does not expect."""


class NotOpen(Error):
    """The line is not open; nothing was sent."""


class TooLong(Error):
    """The command would not fit a frame; nothing was sent."""


class LineBreak(Error):
    """A CR, LF or NUL inside a command text; nothing was sent."""


class LineLost(Error):
    """The device went away; the line must be reopened."""


class OpenFailed(Error):
    """The port could not be opened or configured."""


class WriteFailed(Error):
    """The frame could not be written whole."""


class Cancelled(Error):
    """The wait was cancelled (Line.cancel() or a stop)."""


class StoreFailed(Error):
    """The transit store failed."""


class OutOfRange(Error):
    """A card request's value lies outside the 32-bit range."""


class WrongTerminal(Error):
    """A reply came under the head of another terminal than the one asked."""


_CLASSES = {
    "timeout": Timeout,
    "refused": Refused,
    "malformed": Malformed,
    "unexpected_code": UnexpectedCode,
    "not_open": NotOpen,
    "too_long": TooLong,
    "line_break": LineBreak,
    "line_lost": LineLost,
    "open_failed": OpenFailed,
    "write_failed": WriteFailed,
    "cancelled": Cancelled,
    "store_failed": StoreFailed,
    "out_of_range": OutOfRange,
    "wrong_terminal": WrongTerminal,
}
for _name, _cls in _CLASSES.items():
    _cls.code = _name

# Every kind the engine knows has its class (a new kind without one is a fault).
_missing = {name for name, _ in _px3700.ERROR_KINDS} - set(_CLASSES) - {"none"}
if _missing:
    raise ImportError(f"px3700: no exception class for {sorted(_missing)}")


def _from_engine(error: tuple) -> Error:
    """The exception for an engine error (code, text, reason, detail)."""
    code, text, reason, detail = error
    cls = _CLASSES.get(code, Error)
    return cls(text, reason, detail)


def _store_failed(text: str) -> StoreFailed:
    """The exception for a failure of the site's store (its words, no password)."""
    return StoreFailed(text)
