# One method per terminal operation, over a real pseudo-terminal against the
# simulator: values back as records, every error kind as its own exception.
import dataclasses
import os
import signal
import threading
import time

import pytest

import px3700
from px3700.sim import Simulator


def test_a_poll_reports_each_kind_as_its_record(sim, line):
    transit = line.poll(1)
    assert transit == px3700.Transit(1, "8", "1", "1200", "1", "020625", "080312", "0")
    assert transit.CDT == "1200" and not transit.possible_repeat
    line.acknowledge(1)
    assert sim.show(1)["state"].get("transits", []) == []
    assert line.poll(1) == px3700.Nothing(1)

    sim.present(1, card=4711)
    request = line.poll(1)
    assert isinstance(request, px3700.CardRequest)
    assert (request.terminal, request.FGA, request.TPA, request.CDA) == (1, 8, 1, 4711)
    line.admit(1, 5, 3, "Hola")
    line.open_passage(1, 1)
    verdict = sim.show(1)["verdicts"][-1]
    assert verdict["admitted"] and verdict["message"] == "Hola"
    assert (verdict["TPR"], verdict["PNR"]) == (5, 3)

    sim.present(1, card=815, reader="internal")
    assert line.poll(1).FGA == 4
    line.refuse(1, "No")
    assert not sim.show(1)["verdicts"][-1]["admitted"]

    sim.alarm(1)
    assert line.poll(1) == px3700.Alarm(1)


def test_the_card_memory_is_walked_added_to_and_deleted_from(line):
    cards = list(line.cards(1))
    assert [c.CDA for c in cards] == [1200, 1201]
    assert cards[0] == px3700.Card(9, 1, 1200, 1234, 0, 0, 0, 0, 0, 0, 0, 0)
    added = px3700.Card(FLG=9, TYP=1, CDA=4711, PIN=1, GIS=0, MES=0, ANS=0, ORS=0, MIS=0,
                        SES=0, REV=0, CRD=0)
    line.add_card(1, added)
    assert 4711 in [c.CDA for c in line.cards(1)]
    line.delete_cards(1, 4711, 4711)
    assert 4711 not in [c.CDA for c in line.cards(1)]
    with pytest.raises(TypeError):
        line.add_card(1, (9, 1, 4711))


def test_settings_and_messages_round_trip(line):
    mem = line.read_memory_config(1)
    assert isinstance(mem, px3700.MemoryConfig)
    line.write_memory_config(1, mem)
    band = px3700.Band(1, 2, 3, 4, 5, 6, 7, 8)
    line.set_band(1, band)
    assert line.get_band(1) == band
    line.set_parameters(1, px3700.Parameters(1, 0, 0, 0, 0, 0, 0, 0))
    line.reset_clock(1, px3700.ClockSetting(21, 12, 2026, 10, 15, 0))
    line.set_time(1, px3700.TimeSetting(21, 12, 26, 10, 15, 0, 1))
    line.program_periods(1, 1, 2, "uno", "dos", 3)
    assert line.read_prefix(1, 1) == 34
    line.start_messages(1)
    assert line.read_message(1) == px3700.PersonalMessage(1, 1200, 7)
    line.next_message(1)
    assert line.read_message(1) is None
    assert b"Puerta abierta" in line.read_system_message(1, 1)


def test_every_error_kind_is_its_own_exception_under_error(sim, line):
    line.poll(1)
    line.acknowledge(1)
    with pytest.raises(px3700.Refused) as refused:
        line.acknowledge(1)  # nothing left to acknowledge
    assert refused.value.code == "refused" and refused.value.reason == 9
    assert refused.value.detail.startswith(b"L001:E,9")
    assert isinstance(refused.value, px3700.Error)

    sim.fault(1, {"kind": "bad-checksum"})
    with pytest.raises(px3700.Malformed) as malformed:
        line.poll(1)
    assert malformed.value.detail.startswith(b"L001:")
    sim.fault(1)

    sim.silence(2)
    with pytest.raises(px3700.Timeout):
        line.poll(2)
    sim.revive(2)
    assert line.poll(2) == px3700.Nothing(2)

    with pytest.raises(px3700.TooLong):
        line.exchange(1, b"A," + b"9" * 80)
    with pytest.raises(px3700.LineBreak):
        line.exchange(1, b"I\r")
    with pytest.raises(ValueError):
        line.admit(1, 0, 0, "\u20ac")  # not Latin-1: refused before the line
    line.close()
    with pytest.raises(px3700.NotOpen):
        line.poll(1)


def test_a_port_that_cannot_be_opened():
    with pytest.raises(px3700.OpenFailed) as failed:
        px3700.Line("/nonexistent/tty")
    assert failed.value.reason != 0
    assert failed.value.detail == b"/nonexistent/tty"


def test_a_line_lost_mid_wait(sim):
    with px3700.Line(sim.path, reply_timeout=20) as line:
        sim.silence(1)
        killer = threading.Timer(0.3, sim.close)
        killer.start()
        started = time.monotonic()
        with pytest.raises(px3700.LineLost):
            line.poll(1)
        assert time.monotonic() - started < 15, "a hang-up ends the wait, not the time-out"
        killer.join()


def test_cancel_from_another_thread_ends_the_wait(sim):
    with px3700.Line(sim.path, reply_timeout=20) as line:
        sim.silence(1)
        threading.Timer(0.2, line.cancel).start()
        with pytest.raises(px3700.Cancelled):
            line.poll(1)
        line.resume()
        sim.revive(1)
        assert isinstance(line.poll(1), px3700.Transit)


def test_ctrl_c_ends_a_wait_at_once(sim):
    with px3700.Line(sim.path, reply_timeout=20) as line:
        sim.silence(1)
        threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
        started = time.monotonic()
        with pytest.raises(KeyboardInterrupt):
            line.poll(1)
        assert time.monotonic() - started < 15
        sim.revive(1)
        assert isinstance(line.poll(1), px3700.Transit), "the line still works after it"


def test_threads_poll_two_lines_at_once():
    # One line's long wait must not hold the other: the GIL is not held on the line.
    with Simulator({"terminals": [{"number": 1}]}) as a, \
            Simulator({"terminals": [{"number": 1}]}) as b:
        a.silence(1)
        with px3700.Line(a.path, reply_timeout=3) as slow, px3700.Line(b.path) as fast:
            polls = []
            done = {}

            def wait_on_slow():
                with pytest.raises(px3700.Timeout):
                    slow.poll(1)
                done["slow"] = len(polls)

            t = threading.Thread(target=wait_on_slow)
            t.start()
            while t.is_alive() and len(polls) < 20:
                polls.append(fast.poll(1))
            t.join()
            assert len(polls) == 20
            assert done["slow"] == 20, "the fast line polled while the slow one waited"


def test_the_trace_hook_sees_every_frame(line):
    events = []
    line.set_trace(events.append)
    line.poll(2)
    line.set_trace(None)
    line.poll(2)
    assert [(e.direction, e.terminal, e.bytes) for e in events] == [
        ("out", 2, b"L002:I,0397\r"), ("in", 2, events[1].bytes)]
    assert events[1].code == "R" and events[1].fault is None
    assert events[1].bytes.startswith(b"L002:R,")


def test_wire_helpers_and_records():
    assert px3700.wire.frame(1, b"I") == b"L001:I,0396\r"
    assert px3700.wire.checksum(b"L001:I,") == 396
    assert px3700.wire.validate_reply(b"L001:R,0405\r") == "ok"
    assert px3700.wire.validate_reply(b"L001:R,0406\r") != "ok"
    with pytest.raises(ValueError):
        px3700.wire.frame(1, b"A" * 80)
    card = px3700.Card(*range(12))
    assert repr(card).startswith("Card(FLG=0, TYP=1, CDA=2")
    with pytest.raises(dataclasses.FrozenInstanceError):
        card.CDA = 5
    assert px3700.reply_timeout_for(9600) == 0.25
    assert px3700.inter_byte_timeout_for(9600) == 0.1
