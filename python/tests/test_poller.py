# The poller with Python callables as its store, decider and events, over a real
# pseudo-terminal against the simulator: store before "U", a failing store keeps
# the transit on its terminal, a raising decider refuses, passages are kept.
import threading

import pytest

import px3700


class Events:
    def __init__(self):
        self.seen = []

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        return lambda *args: self.seen.append((name,) + args)

    def named(self, name):
        return [e for e in self.seen if e[0] == name]


def waiting_transits(sim, terminal=1):
    return len(sim.show(terminal)["state"].get("transits", []))


def test_a_failing_store_sends_no_acknowledgement(sim, line):
    events = Events()
    kept = []
    failing = [True]

    def store(transit):
        if failing[0]:
            raise OSError("disk full")
        kept.append(transit)
        return 41

    poller = px3700.Poller(line, [1, 2], store=store, events=events)
    result = poller.round()
    assert isinstance(result, px3700.StoreFailed)
    assert waiting_transits(sim) == 1, "no U: the terminal keeps the transit"
    (name, transit, error), = events.named("store_failed")
    assert transit.CDT == "1200" and b"disk full" in error.detail

    failing[0] = False
    assert poller.round() is None
    assert [t.CDT for t in kept] == ["1200"]
    assert waiting_transits(sim) == 0
    (name, transit, ident, ack), = events.named("transit_stored")
    assert ident == 41 and ack is None


def test_a_decider_that_raises_refuses_the_card_and_says_why(sim, line):
    events = Events()

    def decider(request):
        raise ValueError("no such list")

    poller = px3700.Poller(line, [2], store=lambda t: None, decider=decider, events=events)
    sim.present(2, card=4711)
    assert poller.round() is None
    assert sim.show(2)["verdicts"][-1]["admitted"] is False
    (name, request, verdict, sent, problem), = events.named("card_decided")
    assert request.CDA == 4711 and not verdict.admit and sent is None
    assert b"no such list" in problem.detail


def test_an_admitted_card_gets_its_passage_even_when_the_run_stops(sim, line):
    events = Events()
    stop = threading.Event()

    def decider(request):
        stop.set()  # the stop comes right after the admission
        return px3700.Verdict(True, TPR=5, PNR=3, message="Hola", reason="listed")

    poller = px3700.Poller(line, [2], store=lambda t: None, decider=decider, events=events)
    sim.present(2, card=4711)
    poller.run(stop=stop)
    assert not poller.passages_pending
    assert events.named("passage_opened") == [("passage_opened", 2, 1, None)]
    (_, _, verdict, sent, problem), = events.named("card_decided")
    assert verdict == px3700.Verdict(True, 5, 3, "Hola", "listed") and problem is None
    assert "awaitingPassage" not in sim.show(2)["state"]


def test_what_an_event_raises_is_raised_after_the_round(sim, line):
    class Raising:
        def idle(self, terminal):
            raise RuntimeError(f"handler of {terminal}")

    poller = px3700.Poller(line, [2], store=lambda t: None, events=Raising())
    with pytest.raises(RuntimeError, match="handler of 2"):
        poller.round()
    assert poller.round is not None


def test_a_silent_terminal_is_down_and_the_others_keep_their_rounds(sim, line):
    events = Events()
    sim.silence(2)
    poller = px3700.Poller(line, [1, 2], store=lambda t: None, events=events,
                           backoff_first=60)
    poller.round()
    poller.round()
    assert not poller.is_up(2) and poller.is_up(1)
    assert poller.backoff(2) == 60
    downs = events.named("terminal_down")
    assert len(downs) == 1 and isinstance(downs[0][2], px3700.Timeout)
