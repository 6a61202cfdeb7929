# A running door service from Python: `px3700 serve` on a simulated line with its
# API on the loopback, read and changed through px3700.service.
import contextlib
import json
import os
import subprocess
import threading
import time

import pytest

from px3700 import _px3700
from px3700.service import Service, ServiceRefused, ServiceUnreachable
from px3700.sim import Simulator

PROGRAM = os.environ.get("PX3700_PROGRAM")
pytestmark = pytest.mark.skipif(not PROGRAM, reason="PX3700_PROGRAM is not set")


def _eventually(what, seconds=10.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        got = what()
        if got:
            return got
        time.sleep(0.02)
    raise AssertionError("not within %.0f s" % seconds)


def _find(obj, key):
    """The value of `key` anywhere in a JSON object."""
    if isinstance(obj, dict):
        if key in obj:
            return obj[key]
        for v in obj.values():
            found = _find(v, key)
            if found is not None:
                return found
    return None


@contextlib.contextmanager
def _served(tmp_path, sim, http=None):
    """`px3700 serve` on the simulator's line with `http` in its configuration's
    "http"; yields the port its API listens on."""
    token_file = tmp_path / "api-token"
    config = {"host": "gate", "store": str(tmp_path / "px3700.db"),
              "http": dict({"listen": "127.0.0.1:0", "token_file": str(token_file)},
                           **(http or {})),
              "lines": [{"name": "front", "port": sim.path, "terminals": [1, 2],
                         "interval_ms": 20}]}
    (tmp_path / "site.json").write_text(json.dumps(config))
    log = tmp_path / "serve.log"
    with open(log, "w") as out:
        serve = subprocess.Popen([PROGRAM, "serve", "--config", str(tmp_path / "site.json"),
                                  "--log-format", "json"], stdout=out, stderr=out)
    try:
        def logged(event):
            return [e for e in map(json.loads, filter(None, log.read_text().splitlines()))
                    if e.get("event") == event]
        port = _eventually(lambda: logged("api_listening"))[0]["port"]
        _eventually(lambda: logged("line_open"))
        yield port
    finally:
        serve.terminate()
        assert serve.wait(timeout=20) == 0, log.read_text()


@pytest.fixture
def site(tmp_path):
    """A service on one simulated line of two terminals: (Service with token, the
    service's address, the simulator)."""
    with Simulator({"terminals": [{"number": 1}, {"number": 2}]}) as sim:
        with _served(tmp_path, sim) as port:
            url = f"http://127.0.0.1:{port}"
            yield Service(url, token_file=tmp_path / "api-token", timeout=10), url, sim


def test_reads_the_sites_state_and_the_decisions_it_made(site):
    svc, url, sim = site
    lines = _eventually(lambda: [l for l in svc.status()["lines"] if l["terminals"]])
    assert [(l["host"], l["line"]) for l in lines] == [("gate", "front")]
    svc.allow({"card": 4711})
    assert [int(c["card"]) for c in svc.allowed()] == [4711]
    sim.present(1, card=4711)
    sim.present(2, card=815)
    def decided():
        rows = [(d["terminal"], int(d["card"]), d["outcome"]) for d in svc.decisions()]
        return rows if len(rows) >= 2 else None
    got = _eventually(decided)
    assert sorted(got) == [(1, 4711, "admitted"), (2, 815, "not_listed")]
    # Pages are followed: one row a page gives the same rows.
    assert [d["id"] for d in svc.decisions(page=1)] == [d["id"] for d in svc.decisions()]


def test_changes_need_the_token_and_refusals_carry_the_apis_words(site):
    svc, url, _ = site
    anonymous = Service(url)
    with pytest.raises(ServiceRefused) as refused:
        anonymous.allow({"card": 4711})
    assert refused.value.status == 401 and refused.value.code == "token_required"
    assert anonymous.allowed() == [], "reads on the loopback need no token"
    svc.allow({"card": 4711})
    with pytest.raises(ServiceRefused) as refused:
        svc.allow({"card": 4711})
    assert refused.value.status == 409 and "4711" in str(refused.value)
    svc.remove(4711)
    with pytest.raises(ServiceRefused) as refused:
        svc.remove(4711)
    assert refused.value.status == 404
    with pytest.raises(ServiceRefused) as refused:
        Service(url, token="not-the-token").allow({"card": 1})
    assert refused.value.status == 401 and "not-the-token" not in str(refused.value)


def test_live_events_come_as_they_happen_and_resume_after_an_id(site):
    svc, url, sim = site
    seen = []
    feed = svc.events()

    def read():
        for event in feed:
            seen.append(event)
            if event.name == "card_decided":
                return

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    time.sleep(0.3)  # the feed is connected before the card is presented
    sim.present(1, card=4711)
    reader.join(timeout=10)
    decided = [e for e in seen if e.name == "card_decided"]
    assert decided and decided[0].data["terminal"] == 1, seen
    # A client back with the last id it saw gets nothing older again.
    resumed = svc.events(last_event_id=decided[0].id)
    sim.present(2, card=815)
    for event in resumed:
        if event.name == "card_decided":
            assert event.data["terminal"] == 2 and int(event.id) > int(decided[0].id)
            break


def test_a_terminal_operation_runs_on_the_services_line(site):
    svc, _, _ = site
    memory = svc.memory("front", 1)
    names = _px3700.RECORD_FIELDS["MemoryConfig"]
    assert all(isinstance(_find(memory, n), int) for n in names), memory
    with pytest.raises(ServiceRefused) as refused:
        svc.memory("back", 1)
    assert refused.value.status == 404


def test_a_service_that_is_not_there_is_unreachable(tmp_path):
    with pytest.raises(ServiceUnreachable):
        Service("http://127.0.0.1:9", timeout=2).status()
    with pytest.raises(ServiceRefused) as refused:
        Service(token_file=tmp_path / "none")
    assert refused.value.code == "token_unreadable"
    with pytest.raises(ValueError):
        Service("127.0.0.1:8080")


def test_an_https_service_is_checked_against_the_authority_given(tmp_path):
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)
    ca, crt, key = tmp_path / "ca.crt", tmp_path / "site.crt", tmp_path / "site.key"
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
            "/CN=Site authority", "-keyout", str(tmp_path / "ca.key"), "-out", str(ca))
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout",
            str(key), "-out", str(tmp_path / "site.csr"))
    (tmp_path / "site.ext").write_text("subjectAltName=DNS:localhost\n")
    openssl("x509", "-req", "-in", str(tmp_path / "site.csr"), "-CA", str(ca), "-CAkey",
            str(tmp_path / "ca.key"), "-CAcreateserial", "-days", "1", "-extfile",
            str(tmp_path / "site.ext"), "-out", str(crt))
    with Simulator({"terminals": [{"number": 1}, {"number": 2}]}) as sim:
        with _served(tmp_path, sim, {"certificate": str(crt), "key": str(key)}) as port:
            by_name = f"https://localhost:{port}"
            assert "lines" in Service(by_name, ca_file=ca, timeout=10).status()
            for unchecked in (Service(by_name, timeout=10),
                              Service(f"https://127.0.0.1:{port}", ca_file=ca, timeout=10)):
                with pytest.raises(ServiceUnreachable) as unreached:
                    unchecked.status()
                assert "CERTIFICATE_VERIFY_FAILED" in str(unreached.value), unreached.value
    with pytest.raises(ServiceUnreachable) as no_file:
        Service("https://localhost:1", ca_file=tmp_path / "none.crt")
    assert "none.crt" in str(no_file.value)
