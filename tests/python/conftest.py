"""Shared helpers of the module tests: where the module is, and runs in child processes.

The module is loaded from $TOLVEX_MODULE_DIR, else from build/ of this repository
(bash scripts/build.sh builds it there). A call that gets past the argument check installs
process-wide state (the Ctrl-C handler, the logger), so every such call runs in a child
interpreter, never in the test process.
"""

import importlib
import json
import os
import resource
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

REPOSITORY = Path(__file__).resolve().parents[2]
MODULE_DIR = Path(os.environ.get("TOLVEX_MODULE_DIR", REPOSITORY / "build")).resolve()
EXAMPLES = REPOSITORY / "examples"

# A small configuration that runs in a fraction of a second.
MINIMAL_CONFIG = """\
[grid]
dimensions = [4, 4, 1]
sublattices = 1
spin_magnitudes = [1.0]
periodic_boundary = [true, true, false]

[simulation]
initial_state = "z"
model = "ising"
algorithm = "metropolis"
equilibration_steps = 10
measurement_steps = 20
temperatures = [100.0, 200.0]
num_threads = 2

[output]
energy = true
magnetization = true

[[exchange]]
from_sublattice = 0
to_sublattice = 0
offsets = [[1, 0, 0], [-1, 0, 0], [0, 1, 0], [0, -1, 0]]
strength = 0.01
"""


def minimal_config_with(*changes):
    """MINIMAL_CONFIG with each (old, new) text replaced in turn; every old text must be there."""
    text = MINIMAL_CONFIG
    for old, new in changes:
        assert old in text, f"{old!r} is not in the configuration"
        text = text.replace(old, new)
    return text

# Prepended to every child script: imports the module and defines attempt(text), which calls
# run_from_py and returns None or a description of the exception, and report(value), which
# appends one JSON line to the report file (standard output carries the log lines).
CHILD_PRELUDE = """\
import json, os, sys
sys.path.insert(0, {module_dir!r})
import _tolvex

def attempt(*args, **kwargs):
    sys.stdout.flush()
    try:
        _tolvex.run_from_py(*args, **kwargs)
    except BaseException as error:
        return {{
            "type": type(error).__name__,
            "args": [a if isinstance(a, str) else repr(a) for a in error.args],
            "notes": getattr(error, "__notes__", None),
            "cause": repr(error.__cause__) if error.__cause__ is not None else None,
            "context": repr(error.__context__) if error.__context__ is not None else None,
        }}
    return None

def report(value):
    with open(os.environ["TOLVEX_TEST_REPORT"], "a", encoding="utf-8") as out:
        out.write(json.dumps(value) + "\\n")
"""


class ChildRun:
    def __init__(self, completed, reports):
        self.returncode = completed.returncode
        self.stdout = completed.stdout  # bytes: the log lines, escape sequences included
        self.stderr = completed.stderr.decode("utf-8", "replace")
        self.reports = reports


def child_environment(env=None):
    environment = {k: v for k, v in os.environ.items() if k not in ("NO_COLOR", "PYTHONPATH")}
    for key, value in (env or {}).items():
        if value is None:
            environment.pop(key, None)
        else:
            environment[key] = value
    return environment


def child_script(*pieces):
    """The prelude, then the pieces, each dedented on its own."""
    return CHILD_PRELUDE.format(module_dir=str(MODULE_DIR)) + "\n".join(textwrap.dedent(p) for p in pieces)


def set_soft_limits(limits):
    for limit, value in limits.items():
        resource.setrlimit(limit, (value, resource.getrlimit(limit)[1]))


def run_child(script, cwd, env=None, timeout=120, limits=None):
    """Runs the script (a text, or a tuple of pieces) after the prelude in a fresh interpreter in `cwd`,
    with the soft resource limits of `limits` ({resource.RLIMIT_...: value}) set before it starts."""
    report_path = Path(cwd) / "report.jsonl"
    report_path.unlink(missing_ok=True)
    environment = child_environment(env)
    environment["TOLVEX_TEST_REPORT"] = str(report_path)
    completed = subprocess.run(
        [sys.executable, "-c", child_script(*(script if isinstance(script, tuple) else (script,)))],
        cwd=cwd, env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        stdin=subprocess.DEVNULL, timeout=timeout,
        preexec_fn=(lambda: set_soft_limits(limits)) if limits else None)
    reports = []
    if report_path.exists():
        reports = [json.loads(line) for line in report_path.read_text(encoding="utf-8").splitlines()]
        report_path.unlink()
    return ChildRun(completed, reports)


@pytest.fixture(scope="session")
def tolvex():
    """The module, imported into the test process (for calls that fail their argument check)."""
    if str(MODULE_DIR) not in sys.path:
        sys.path.insert(0, str(MODULE_DIR))
    try:
        return importlib.import_module("_tolvex")
    except ImportError as error:
        pytest.fail(f"cannot import _tolvex from {MODULE_DIR} ({error}); build it with bash scripts/build.sh")
