# Fixtures of the bindings' tests: simulators on pseudo-terminals and lines on them.
import os

import pytest

import px3700
from px3700.sim import Simulator

# Two terminals: terminal 1 with transits, cards, messages; terminal 2 bare.
SCENARIO = {
    "terminals": [
        {
            "number": 1,
            "transits": [
                {"FGT": "8", "TPT": "1", "CDT": "1200", "O": "1", "DTT": "020625",
                 "CTT": "080312", "ETT": "0"},
            ],
            "cards": [
                {"FLG": 9, "TYP": 1, "CDA": 1200, "PIN": 1234},
                {"FLG": 6, "TYP": 1, "CDA": 1201, "PIN": 4321},
            ],
            "prefixes": {"1": 34},
            "personalMessages": [{"TPM": 1, "CDM": 1200, "MSU": 7}],
            "systemMessages": ["Puerta abierta", "Puerta forzada"],
        },
        {"number": 2},
    ]
}


@pytest.fixture
def sim():
    with Simulator(SCENARIO) as s:
        yield s


@pytest.fixture
def line(sim):
    with px3700.Line(sim.path) as l:
        yield l


@pytest.fixture
def examples():
    return os.environ.get("PX3700_EXAMPLES", os.path.join(os.path.dirname(__file__), "..", "..",
                                                          "examples"))
