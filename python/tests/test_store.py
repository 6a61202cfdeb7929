# The site's store from Python: a real SQLite file, and the suite's own PostgreSQL
# server when the test command has started it (PX3700_TEST_PG_DIR).
import os
import subprocess
import uuid
from datetime import datetime, timedelta, timezone

import pytest

import px3700
from px3700.store import AllowedCard, State, Store, StoredTransit

PG_DIR = os.environ.get("PX3700_TEST_PG_DIR")


def _pg_location():
    db = "py_" + uuid.uuid4().hex[:12]
    socket = os.path.join(PG_DIR, "socket")
    subprocess.run(["psql", "-q", "-h", socket, "-U", "px3700", "-d", "postgres", "-c",
                    f"CREATE DATABASE {db} TEMPLATE template0 ENCODING 'UTF8'"], check=True)
    return f"postgresql:///{db}?host={socket}&user=px3700"


@pytest.fixture(params=["sqlite", "postgresql"])
def location(request, tmp_path):
    if request.param == "sqlite":
        return str(tmp_path / "site.db")
    if not PG_DIR:
        pytest.skip("PX3700_TEST_PG_DIR is not set: run through ctest, which starts the server")
    return _pg_location()


def test_the_allow_list_round_trips_with_its_windows(location):
    start = datetime(2026, 12, 1, tzinfo=timezone.utc)
    far = datetime(9999, 12, 31, 12, tzinfo=timezone.utc)
    with Store(location) as store:
        assert store.engine == location.split(":")[0] if "://" in location else "sqlite"
        store.put_cards([AllowedCard(4711, TPR=5, PNR=3, message="Hola", valid_from=start,
                                     valid_until=far, note="caretaker"),
                         AllowedCard(815)])
        assert [c.code for c in store.cards()] == [815, 4711]
        card = store.find_card(4711)
        assert card == AllowedCard(4711, 5, 3, "Hola", start, far, "caretaker")
        assert store.find_card(1) is None
        assert store.remove_card(815) and not store.remove_card(815)
        store.put_cards([AllowedCard(1200)], replace=True)
        assert [c.code for c in store.cards()] == [1200]
        with pytest.raises(ValueError):
            store.put_cards([], replace=True)
        assert [c.code for c in store.cards()] == [1200], "an empty replacement changes nothing"
        with pytest.raises(ValueError):
            store.put_cards([AllowedCard(1, valid_from=datetime(2026, 1, 1))])  # no zone


def test_transits_written_by_a_poll_are_read_back_by_time(location, sim_path=None):
    # A poll through the program writes the store; the script reads it back.
    scenario = {"terminals": [{"number": 1, "transits": [
        {"FGT": "8", "TPT": "1", "CDT": "1200", "O": "1", "DTT": "020625", "CTT": "080312",
         "ETT": "0"}]}]}
    from px3700.sim import Simulator
    program = os.environ.get("PX3700_PROGRAM")
    if not program:
        pytest.skip("PX3700_PROGRAM is not set")
    before = datetime.now(timezone.utc) - timedelta(seconds=1)
    with Simulator(scenario) as sim:
        subprocess.run([program, "--port", sim.path, "--store", location, "poll", "--count", "2"],
                       check=True, capture_output=True)
    with Store(location, read_only=True) as store:
        rows = store.transits(since=before)
        assert len(rows) == 1
        t = rows[0]
        assert isinstance(t, StoredTransit) and t.terminal == 1 and t.CDT == "1200"
        assert before <= t.received <= datetime.now(timezone.utc)
        assert store.transits(since=t.received + timedelta(microseconds=1)) == []
        assert store.transits(since=before, until=t.received) == []
        states = store.states()
        assert any(isinstance(s, State) and s.terminal == 1 for s in states)
        assert any(s.terminal is None for s in states), "the line's own state"


def test_the_nightly_report_example_reads_a_days_transits(location):
    program = os.environ.get("PX3700_PROGRAM")
    if not program:
        pytest.skip("PX3700_PROGRAM is not set")
    from px3700.sim import Simulator
    with Simulator({"terminals": [{"number": 1}]}) as sim:
        sim.transit(1, card=4711)
        subprocess.run([program, "--port", sim.path, "--store", location, "poll", "--count", "2"],
                       check=True, capture_output=True)
    example = os.path.join(os.environ.get("PX3700_EXAMPLES", os.path.join(
        os.path.dirname(__file__), "..", "..", "examples")), "python", "yesterday.py")
    import sys
    today = datetime.now().date().isoformat()
    done = subprocess.run([sys.executable, example, "--store", location, "--day", today],
                          capture_output=True, text=True, check=True)
    lines = done.stdout.splitlines()
    assert lines[0].startswith("received,host,line,terminal,card")
    assert len(lines) == 2 and ",1,4711,1," in lines[1]
    done = subprocess.run([sys.executable, example, "--store", location, "--day", "2000-01-01"],
                          capture_output=True, text=True, check=True)
    assert len(done.stdout.splitlines()) == 1, "nothing that day"


def test_a_store_that_cannot_be_opened_says_why_without_its_password(tmp_path):
    with pytest.raises(px3700.StoreFailed) as failed:
        Store(str(tmp_path / "missing.db"), read_only=True)
    assert "missing.db" in str(failed.value)
    with pytest.raises(px3700.StoreFailed) as failed:
        Store("postgresql://door:s3cretPw@/nowhere?host=/nonexistent")
    assert "s3cretPw" not in str(failed.value) and "***" in str(failed.value)


def test_decisions_made_by_a_poll_are_read_back_in_order(location):
    # Two card reads decided from the store's allow list: one admitted, one not listed.
    program = os.environ.get("PX3700_PROGRAM")
    if not program:
        pytest.skip("PX3700_PROGRAM is not set")
    from px3700.store import Decision
    from px3700.sim import Simulator
    with Store(location) as store:
        store.put_cards([AllowedCard(4711)])
    before = datetime.now(timezone.utc) - timedelta(seconds=1)
    with Simulator({"terminals": [{"number": 1}, {"number": 2}]}) as sim:
        sim.present(1, card=4711)
        sim.present(2, card=999)
        subprocess.run([program, "--port", sim.path, "--store", location, "--terminal", "1,2", "poll", "--count", "3"],
                       check=True, capture_output=True)
    with Store(location, read_only=True) as store:
        rows = store.decisions(since=before)
        assert [(d.terminal, d.card, d.outcome, d.admitted) for d in rows] == [
            (1, 4711, "admitted", True), (2, 999, "not_listed", False)]
        assert all(isinstance(d, Decision) and before <= d.decided for d in rows)
        assert rows[0].id < rows[1].id and rows[0].decided <= rows[1].decided
        assert store.decisions(since=before, until=rows[1].decided) == rows[:1]
        assert store.decisions(since=rows[1].decided + timedelta(microseconds=1)) == []
