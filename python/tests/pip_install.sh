#!/usr/bin/env bash
# pip install ./python in a fresh virtual environment, offline, with Debian's
# setuptools, wheel and pybind11 (--system-site-packages, --no-build-isolation),
# then an import and a frame from the installed package.
set -euo pipefail
python=$1
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$python" -m venv --system-site-packages "$work/venv"
# The sources are copied (without builds) so that pip's build leaves nothing in the tree.
mkdir "$work/src"
tar -C "$source_dir" --exclude=./build --exclude=./.git --exclude=./python/build --exclude="*.egg-info" -cf - . | tar -C "$work/src" -xf -
"$work/venv/bin/pip" install --quiet --no-index --no-build-isolation "$work/src/python"
cd "$work"
"$work/venv/bin/python" - <<'PY'
import px3700
assert px3700.__file__.startswith(__import__("sys").prefix), px3700.__file__
assert px3700.wire.frame(1, b"I") == b"L001:I,0396\r"
print("installed:", px3700.__file__)
PY
