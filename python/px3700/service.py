"""px3700.service: a running door service (``px3700 serve``) through its API.

A script that audits or operates a site while its doors run talks to the
service instead of the ports it holds:

    from px3700.service import Service
    svc = Service("http://127.0.0.1:8080", token_file="/var/lib/px3700/api-token")
    for line in svc.status()["lines"]:
        print(line["name"], [t["up"] for t in line["terminals"]])
    for event in svc.events():            # live: transits, decisions, terminals up/down
        print(event.name, event.data)

Objects come back as the API sends them (dicts with the keys the API
documents). Every change needs the service's token; so does every read from
beyond the machine the service runs on. A refusal raises ``ServiceRefused``
with the API's status, code and words; a service that cannot be reached
raises ``ServiceUnreachable``. Nothing here keeps the token anywhere but in
memory, and no error shows it.
"""

from __future__ import annotations

import json
import os
import ssl
import urllib.error
import urllib.parse
import urllib.request
from dataclasses import dataclass
from datetime import datetime, timedelta
from typing import Any, Dict, Iterator, List, Optional

from ._errors import Error

__all__ = ["Service", "Event", "ServiceRefused", "ServiceUnreachable"]


class ServiceRefused(Error):
    """The service answered with a refusal: ``status`` (HTTP), ``code`` (the API's
    machine name, "token_required", "card_listed", ...) and its words."""

    def __init__(self, status: int, code: str, message: str):
        super().__init__(message)
        self.status = status
        self.code = code

    def __repr__(self) -> str:
        return f"ServiceRefused({self.status}, {self.code!r}, {self.args[0]!r})"


class ServiceUnreachable(Error):
    """No answer from the service's address (not running, wrong address, a network fault)."""

    code = "service_unreachable"


@dataclass(frozen=True)
class Event:
    """One live event: its id (to resume from), its name ("transit_stored",
    "card_decided", "terminal_down", ...) and its data as the API sends it."""
    id: str
    name: str
    data: Dict[str, Any]


def _time_text(t: Optional[datetime], up: bool = False) -> Optional[str]:
    """The time as the API reads it: to the second, with its offset; a bound with a
    fraction is widened to the whole second (``up`` for an end), so no row is lost."""
    if t is None:
        return None
    if t.tzinfo is None:
        raise ValueError("a time for the service must say its zone (an aware datetime)")
    if up and t.microsecond:
        t += timedelta(seconds=1)
    return t.replace(microsecond=0).isoformat()


class Service:
    """The service whose API listens at ``url`` (``http://`` or ``https://``).

    ``token`` or ``token_file`` (the service's own file, readable by its group)
    give the token; without either only reads on the loopback work. ``timeout``
    bounds every request in seconds (a live feed waits that long for its next
    event or keep-alive). An ``https://`` service's certificate is checked
    against the system's authorities, or those of ``ca_file`` (PEM), and must
    be for the URL's host name."""

    def __init__(self, url: str = "http://127.0.0.1:8080", *, token: Optional[str] = None,
                 token_file: Optional[os.PathLike] = None, timeout: float = 30.0,
                 ca_file: Optional[os.PathLike] = None):
        if not url.startswith(("http://", "https://")):
            raise ValueError("the service's address starts with http:// or https://")
        self.url = url.rstrip("/")
        self.timeout = timeout
        self._context = None
        if url.startswith("https://"):
            try:
                self._context = ssl.create_default_context(cafile=ca_file)
            except (OSError, ssl.SSLError) as e:
                raise ServiceUnreachable(f"cannot use the authorities of {ca_file}: "
                                         f"{getattr(e, 'strerror', None) or e}") from None
        if token is None and token_file is not None:
            try:
                with open(token_file, encoding="ascii") as f:
                    token = f.read().strip()
            except OSError as e:
                raise ServiceRefused(0, "token_unreadable",
                                     f"cannot read the token file {token_file}: "
                                     f"{e.strerror}") from None
        self._token = token

    def __repr__(self) -> str:
        return f"Service({self.url!r}, token={'set' if self._token else 'none'})"

    # -- the site
    def status(self) -> Dict[str, Any]:
        """The site's lines and terminals: up or down since when, last transit, today's counts."""
        return self._json("GET", "/api/v1/status")

    def transits(self, since: Optional[datetime] = None, until: Optional[datetime] = None,
                 *, page: int = 100) -> Iterator[Dict[str, Any]]:
        """The stored transits of a time range, oldest first, fetched a page at a time."""
        return self._pages("transits", since, until, page)

    def decisions(self, since: Optional[datetime] = None, until: Optional[datetime] = None,
                  *, page: int = 100) -> Iterator[Dict[str, Any]]:
        """How card reads were decided in a time range, oldest first."""
        return self._pages("decisions", since, until, page)

    # -- the allow list
    def allowed(self) -> List[Dict[str, Any]]:
        return self._json("GET", "/api/v1/allow")["cards"]

    def allow(self, card: Dict[str, Any]) -> Dict[str, Any]:
        """Adds a card (keys as ``allow list --json`` shows them); refused when listed."""
        return self._json("POST", "/api/v1/allow", card)

    def change(self, code: int, card: Dict[str, Any]) -> Dict[str, Any]:
        """Adds or changes the card ``code``."""
        return self._json("PUT", f"/api/v1/allow/{int(code)}", card)

    def remove(self, code: int) -> None:
        """Removes the card ``code``; ServiceRefused (404) when it is not listed."""
        self._json("DELETE", f"/api/v1/allow/{int(code)}")

    # -- a terminal, on its line's own thread between rounds
    def cards(self, line: str, terminal: int) -> Dict[str, Any]:
        """The terminal's card memory, walked by the service while the line's doors keep
        their turns."""
        return self._json("GET", self._terminal(line, terminal, "cards"))

    def memory(self, line: str, terminal: int) -> Dict[str, Any]:
        return self._json("GET", self._terminal(line, terminal, "memory"))

    def set_clock(self, line: str, terminal: int) -> Dict[str, Any]:
        """Sets the terminal's clock to the service host's time."""
        return self._json("POST", self._terminal(line, terminal, "clock"), {})

    def exchange(self, line: str, terminal: int, command: str) -> Dict[str, Any]:
        """One raw exchange: the command text, the reply as text."""
        return self._json("POST", self._terminal(line, terminal, "exchange"),
                          {"command": command})

    # -- live events
    def events(self, last_event_id: Optional[str] = None) -> Iterator[Event]:
        """The live events, as they come; with ``last_event_id`` first what the store
        holds of what came after it. Ends when the service ends the feed; a
        keep-alive comes at least every ``timeout`` seconds or the feed raises."""
        headers = {"Accept": "text/event-stream"}
        if last_event_id is not None:
            headers["Last-Event-ID"] = str(last_event_id)
        response = self._open("GET", "/api/v1/events", None, headers)
        with response:
            ident, name, data = "", "message", []
            for raw in response:
                text = raw.decode("utf-8").rstrip("\r\n")
                if not text:
                    if data:
                        yield Event(ident, name, json.loads("\n".join(data)))
                    name, data = "message", []
                    continue
                field, _, value = text.partition(":")
                value = value[1:] if value.startswith(" ") else value
                if field == "id":
                    ident = value
                elif field == "event":
                    name = value
                elif field == "data":
                    data.append(value)

    # -- the wire
    @staticmethod
    def _terminal(line: str, terminal: int, what: str) -> str:
        return (f"/api/v1/lines/{urllib.parse.quote(line, safe='')}/terminals/"
                f"{int(terminal)}/{what}")

    def _pages(self, what: str, since, until, page: int) -> Iterator[Dict[str, Any]]:
        query = {"limit": str(page)}
        if since is not None:
            query["since"] = _time_text(since)
        if until is not None:
            query["until"] = _time_text(until, up=True)
        while True:
            got = self._json("GET", f"/api/v1/{what}?" + urllib.parse.urlencode(query))
            yield from got[what]
            after = got.get("next")
            if after is None:
                return
            query["after"] = str(after)

    def _json(self, method: str, path: str, body: Any = None) -> Any:
        with self._open(method, path, body, {"Accept": "application/json"}) as response:
            text = response.read()
        return json.loads(text) if text else None

    def _open(self, method: str, path: str, body: Any, headers: Dict[str, str]):
        data = None
        if body is not None:
            data = json.dumps(body).encode("utf-8")
            headers = dict(headers, **{"Content-Type": "application/json"})
        if self._token:
            headers = dict(headers, Authorization="Bearer " + self._token)
        request = urllib.request.Request(self.url + path, data=data, method=method,
                                         headers=headers)
        try:
            return urllib.request.urlopen(request, timeout=self.timeout, context=self._context)
        except urllib.error.HTTPError as e:
            try:
                error = json.loads(e.read() or b"{}").get("error", {})
            except ValueError:
                error = {}
            raise ServiceRefused(e.code, error.get("code", "refused"),
                                 error.get("message", e.reason or "refused")) from None
        except (urllib.error.URLError, OSError) as e:
            reason = getattr(e, "reason", e)
            raise ServiceUnreachable(f"no answer from {self.url}: {reason}") from None
