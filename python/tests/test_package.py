# The package as a user gets it: importable from an installed prefix alone, every
# error kind of the engine with its class, help that reads, the examples running.
import os
import subprocess
import sys
import tempfile

import pytest

import px3700
from px3700 import _errors, _px3700

HERE = os.path.dirname(os.path.abspath(__file__))


def test_every_engine_error_kind_has_its_class():
    for name, text in _px3700.ERROR_KINDS:
        if name == "none":
            continue
        exc = _errors._from_engine((name, text, 0, b""))
        assert type(exc) is not px3700.Error and exc.code == name, name
        assert str(exc) == text


@pytest.mark.skipif("PX3700_BUILD_DIR" not in os.environ, reason="needs the build tree")
def test_imports_from_an_installed_prefix():
    with tempfile.TemporaryDirectory() as prefix:
        subprocess.run(["cmake", "--install", os.environ["PX3700_BUILD_DIR"], "--prefix", prefix],
                       check=True, stdout=subprocess.DEVNULL)
        site = os.path.join(prefix, os.environ["PX3700_PYTHON_INSTALL_DIR"])
        env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
        env["PYTHONPATH"] = site
        out = subprocess.run(
            [sys.executable, "-c", "import px3700; print(px3700.__file__); "
             "print(px3700.wire.frame(1, b'I'))"],
            env=env, check=True, capture_output=True, text=True).stdout.split("\n")
        assert out[0].startswith(site)
        assert out[1] == "b'L001:I,0396\\r'"


def test_help_reads_well():
    text = px3700.Line.__doc__ + px3700.Poller.__doc__ + px3700.Line.poll.__doc__
    assert "OpenFailed" in text and "acknowledge" in text and "store" in text
    assert px3700.Card.__doc__ and px3700.Transit.__doc__
