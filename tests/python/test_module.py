"""The module `_tolvex` and `run_from_py`: import, argument checks, errors, log lines, Ctrl-C.

Calls that fail their argument check install nothing and run in this process; every other
call runs in a child interpreter (see conftest.py).
"""

import importlib.util
import inspect
import os
import re
import resource
import selectors
import signal
import subprocess
import sys
import time
import tomllib
from pathlib import Path

import numpy as np
import pytest

from conftest import (EXAMPLES, MINIMAL_CONFIG, MODULE_DIR, child_environment, child_script,
                      minimal_config_with, run_child)

TIMESTAMP = r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z"
UNSTYLED_INFO = re.compile(rf"{TIMESTAMP}  INFO tolvex::runner: (.*)")
STYLED_INFO = re.compile(
    rf"\x1b\[2m{TIMESTAMP}\x1b\[0m \x1b\[32m INFO\x1b\[0m \x1b\[2mtolvex::runner\x1b\[0m\x1b\[2m:\x1b\[0m (.*)")
COMPLETION = "Simulation completed. Results saved to file: result.txt"
NOTE = "while processing 'content'"

WATCHER_COUNT = """
def watchers():
    count = 0
    for task in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{task}/comm") as comm:
                count += comm.read().strip() == "ctrl-c"
        except OSError:
            pass  # a worker of the last run, released without waiting, has exited meanwhile
    return count
"""


class Holder:
    class Inner:
        pass


# --- module and function attributes -------------------------------------------------------

def test_module_attributes(tolvex):
    assert tolvex.__name__ == "_tolvex"
    assert tolvex.__doc__ == ""
    assert tolvex.__all__ == ["run_from_py"]
    assert [name for name in dir(tolvex) if not name.startswith("__")] == ["run_from_py"]
    assert Path(tolvex.__file__).name == "_tolvex.abi3.so"


def test_function_attributes(tolvex):
    function = tolvex.run_from_py
    assert function.__name__ == "run_from_py"
    assert function.__module__ == "_tolvex"
    assert function.__doc__ is None
    assert function.__text_signature__ == "(content)"
    assert function.__self__ is None
    assert str(inspect.signature(function)) == "(content)"


def exec_fresh_module(tolvex, prepare):
    """Runs the module's exec step on a new module object, after `prepare(module)`."""
    spec = importlib.util.spec_from_file_location("_tolvex", tolvex.__file__)
    module = importlib.util.module_from_spec(spec)
    prepare(module)
    spec.loader.exec_module(module)
    return module


def test_exec_extends_an_existing_all(tolvex):
    module = exec_fresh_module(tolvex, lambda m: setattr(m, "__all__", ["existing"]))
    assert module.__all__ == ["existing", "run_from_py"]
    assert module.run_from_py is not tolvex.run_from_py


def test_exec_refuses_an_all_that_is_not_a_list(tolvex):
    with pytest.raises(TypeError):
        exec_fresh_module(tolvex, lambda m: setattr(m, "__all__", ("existing",)))


# --- argument checks ----------------------------------------------------------------------

ARGUMENT_ERRORS = [
    pytest.param((), {}, "run_from_py() missing 1 required positional argument: 'content'", id="no_argument"),
    pytest.param(("a", "b"), {}, "run_from_py() takes 1 positional arguments but 2 were given", id="two_positional"),
    pytest.param(("a", "b", "c"), {}, "run_from_py() takes 1 positional arguments but 3 were given",
                 id="three_positional"),
    pytest.param(("a", "b"), {"config": "c"}, "run_from_py() takes 1 positional arguments but 2 were given",
                 id="two_positional_and_a_keyword"),
    pytest.param(("a",), {"content": "b"}, "run_from_py() got multiple values for argument 'content'",
                 id="content_twice"),
    pytest.param((), {"config": "a"}, "run_from_py() got an unexpected keyword argument 'config'", id="keyword_config"),
    pytest.param((), {"content": "a", "config": "b"}, "run_from_py() got an unexpected keyword argument 'config'",
                 id="content_and_config"),
    pytest.param((), {"Content": "a"}, "run_from_py() got an unexpected keyword argument 'Content'",
                 id="keyword_case_matters"),
    # Every keyword is examined before the duplicate of `content`.
    pytest.param(("a",), {"content": "b", "config": "c"}, "run_from_py() got an unexpected keyword argument 'config'",
                 id="unknown_keyword_before_duplicate_content"),
    pytest.param((), {"first": 1, "second": 2}, "run_from_py() got an unexpected keyword argument 'first'",
                 id="first_unknown_keyword_named"),
]


@pytest.mark.parametrize("args, kwargs, message", ARGUMENT_ERRORS)
def test_argument_errors(tolvex, args, kwargs, message):
    with pytest.raises(TypeError) as caught:
        tolvex.run_from_py(*args, **kwargs)
    assert str(caught.value) == message
    assert getattr(caught.value, "__notes__", None) is None


TYPE_ERRORS = [
    pytest.param(5, "'int' object is not an instance of 'str'", id="int"),
    pytest.param(None, "'None' is not an instance of 'str'", id="none"),
    pytest.param(b"[grid]", "'bytes' object is not an instance of 'str'", id="bytes"),
    pytest.param(Holder.Inner(), "'Holder.Inner' object is not an instance of 'str'", id="nested_class"),
]


@pytest.mark.parametrize("by_keyword", [False, True])
@pytest.mark.parametrize("value, message", TYPE_ERRORS)
def test_a_value_that_is_not_a_str(tolvex, value, message, by_keyword):
    with pytest.raises(TypeError) as caught:
        if by_keyword:
            tolvex.run_from_py(content=value)
        else:
            tolvex.run_from_py(value)
    assert str(caught.value) == message
    assert caught.value.__notes__ == [NOTE]


class Text(str):
    pass


@pytest.mark.parametrize("value", ["\ud800", "ok \udfff", Text("\ud83d")],
                         ids=["lone_high_surrogate", "lone_low_surrogate_after_text", "str_subclass"])
def test_a_str_that_cannot_be_encoded_raises_the_encoding_error(tolvex, value):
    with pytest.raises(UnicodeEncodeError) as expected:
        str.encode(value, "utf-8")
    with pytest.raises(UnicodeEncodeError) as caught:
        tolvex.run_from_py(value)
    assert str(caught.value) == str(expected.value)
    assert (caught.value.start, caught.value.end) == (expected.value.start, expected.value.end)
    assert caught.value.__notes__ == [NOTE]


# --- outcome of a call past the argument check --------------------------------------------

def test_a_failed_run_raises_a_plain_value_error(tmp_path):
    run = run_child('report(attempt("x = ["))', tmp_path)
    assert run.returncode == 0, run.stderr
    [outcome] = run.reports
    assert outcome["type"] == "ValueError"
    assert len(outcome["args"]) == 1 and isinstance(outcome["args"][0], str)
    assert (outcome["notes"], outcome["cause"], outcome["context"]) == (None, None, None)


def test_a_str_subclass_is_accepted(tmp_path):
    run = run_child("""
        class Text(str):
            pass
        report(attempt(Text("x = [")))
        report(attempt(content=Text("x = [")))
    """, tmp_path)
    assert run.returncode == 0, run.stderr
    assert [outcome["type"] for outcome in run.reports] == ["ValueError", "ValueError"]


def test_one_watcher_thread_from_the_first_call_past_the_argument_check(tmp_path):
    run = run_child((WATCHER_COUNT, """
        report(watchers())
        attempt(5)
        attempt()
        report(watchers())
        attempt("x = [")
        report(watchers())
        attempt("x = [")
        report(watchers())
    """), tmp_path)
    assert run.returncode == 0, run.stderr
    assert run.reports == [0, 0, 1, 1]


@pytest.mark.parametrize("failing_call", ["attempt(5)", "attempt()", "attempt('\\ud800')", "attempt(config='x')"],
                         ids=["int_argument", "no_argument", "surrogate", "unknown_keyword"])
def test_after_an_argument_error_ctrl_c_still_raises_keyboard_interrupt(tmp_path, failing_call):
    run = run_child((failing_call, """
        import signal, time
        try:
            os.kill(os.getpid(), signal.SIGINT)
            time.sleep(60)
        except KeyboardInterrupt:
            report("KeyboardInterrupt")
    """), tmp_path)
    assert run.returncode == 0, run.stderr
    assert run.reports == ["KeyboardInterrupt"]


def test_after_a_call_past_the_argument_check_ctrl_c_exits_with_status_2(tmp_path):
    # The C runtime's buffered standard output is flushed before the exit.
    run = run_child("""
        import ctypes, signal, time
        attempt("x = [")
        ctypes.CDLL(None).printf(b"buffered by the C runtime")
        try:
            os.kill(os.getpid(), signal.SIGINT)
            time.sleep(60)
        except KeyboardInterrupt:
            report("KeyboardInterrupt")
        report("survived")
    """, tmp_path)
    assert run.returncode == 2
    assert run.reports == []
    assert run.stdout.endswith(b"buffered by the C runtime")
    assert run.stderr == ""


# --- runs of the pipeline -----------------------------------------------------------------

def test_a_valid_configuration_returns_none(tmp_path):
    run = run_child(f"""
        class Text(str):
            pass
        report(attempt(Text({MINIMAL_CONFIG!r})))
    """, tmp_path)
    assert run.returncode == 0, run.stderr
    assert run.reports == [None]
    assert (tmp_path / "result.txt").is_file()


VALIDATION_FAILURES = [
    pytest.param("dimensions = [4, 4, 1]", "dimensions = [0, 4, 1]", "dimensions[0] must be greater than zero",
                 id="zero_dimension"),
    pytest.param("num_threads = 2", "num_threads = 0", "num_threads must be greater than zero", id="zero_threads"),
    pytest.param("temperatures = [100.0, 200.0]", "temperatures = [100.0, -1.5]",
                 "temperatures[1] (-1.5) must be finite and non-negative", id="negative_temperature"),
    pytest.param("energy = true\nmagnetization = true\n", "",
                 "No output fields specified: Please enable at least one observable.", id="no_observable"),
    pytest.param("[output]\n", '[snapshots]\nsave_directory = ""\n[output]\n', "save_directory must not be empty",
                 id="empty_save_directory"),
]


@pytest.mark.parametrize("old, new, message", VALIDATION_FAILURES)
def test_a_validation_failure_raises_its_message(tmp_path, old, new, message):
    run = run_child(f"report(attempt({minimal_config_with((old, new))!r}))", tmp_path)
    assert run.returncode == 0, run.stderr
    [outcome] = run.reports
    assert outcome["type"] == "ValueError"
    assert outcome["args"] == [message]
    assert not (tmp_path / "result.txt").exists()


READING_FAILURES = [
    pytest.param("", "TOML parse error at line 1, column 1\n  |\n1 | \n  | ^\nmissing field `grid`\n", id="empty_text"),
    pytest.param("[grid]\n",
                 "TOML parse error at line 1, column 1\n  |\n1 | [grid]\n  | ^^^^^^\nmissing field `dimensions`\n",
                 id="grid_without_dimensions"),
]


@pytest.mark.parametrize("text, message", READING_FAILURES)
def test_a_reading_failure_raises_the_rendered_toml_error(tmp_path, text, message):
    run = run_child(f"report(attempt({text!r}))", tmp_path)
    assert run.returncode == 0, run.stderr
    [outcome] = run.reports
    assert outcome["type"] == "ValueError"
    assert outcome["args"] == [message]


def log_messages(lines, pattern):
    return [match.group(1) for line in lines if (match := pattern.fullmatch(line))]


@pytest.mark.parametrize("no_color, styled", [(None, True), ("", True), ("1", False), ("\udcff", True)],
                         ids=["unset", "empty", "set", "not-unicode"])
def test_log_lines_on_descriptor_1(tmp_path, no_color, styled):
    run = run_child(f"""
        print("through sys.stdout", flush=True)
        report(attempt({MINIMAL_CONFIG!r}))
    """, tmp_path, env={"NO_COLOR": no_color})
    assert run.returncode == 0, run.stderr
    assert run.reports == [None]
    lines = run.stdout.decode("utf-8").split("\n")
    assert lines[0] == "through sys.stdout"
    assert lines[-1] == ""
    lines = lines[1:-1]
    pattern = STYLED_INFO if styled else UNSTYLED_INFO
    # The summary comes first; its message begins with a line break.
    assert pattern.fullmatch(lines[0]) and pattern.fullmatch(lines[0]).group(1) == ""
    messages = log_messages(lines, pattern)
    assert messages[-1] == COMPLETION
    # After the summary every line is a whole log line of the runner, from the mode line on.
    matches = [pattern.fullmatch(line) for line in lines]
    mode = next(i for i, match in enumerate(matches)
                if match and match.group(1) == "Non-PT mode, independent temperatures")
    for line, match in zip(lines[mode:], matches[mode:]):
        assert match, line
    if not styled:
        assert "\x1b" not in run.stdout.decode("utf-8")


@pytest.mark.parametrize("first, second, styled", [("1", "", False), (None, "1", True)], ids=["plain", "styled"])
def test_the_first_logger_stays(tmp_path, first, second, styled):
    run = run_child((WATCHER_COUNT, f"""
        report(attempt({MINIMAL_CONFIG!r}))
        os.environ["NO_COLOR"] = {second!r}
        report(attempt({MINIMAL_CONFIG!r}))
        report(watchers())
    """), tmp_path, env={"NO_COLOR": first})
    assert run.returncode == 0, run.stderr
    assert run.reports == [None, None, 1]
    lines = run.stdout.decode("utf-8").splitlines()
    pattern = STYLED_INFO if styled else UNSTYLED_INFO
    assert log_messages(lines, pattern).count(COMPLETION) == 2
    assert ("\x1b" in run.stdout.decode("utf-8")) == styled


def expand_temperatures(simulation):
    if simulation.get("temperatures"):
        return list(simulation["temperatures"])
    temperatures = []
    for entry in simulation["temperature_range"]:
        t = float(entry["start"])
        while t <= entry["end"] + 1e-8:
            temperatures.append(t)
            t += entry["step"]
    return temperatures


def read_results(path):
    header = path.read_text(encoding="utf-8").split("\n", 1)[0]
    labels = [label.strip() for label in header.split("\t")]
    return labels, np.loadtxt(path, ndmin=2)


@pytest.mark.parametrize("config", sorted(EXAMPLES.glob("*.toml")), ids=lambda p: p.stem)
def test_example_runs(tmp_path, config):
    completed = subprocess.run(
        [sys.executable, str(EXAMPLES / "run.py"), str(config), "--output-dir", str(tmp_path)],
        env=child_environment({"TOLVEX_MODULE_DIR": str(MODULE_DIR)}),
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=300)
    assert completed.returncode == 0, completed.stderr.decode()
    settings = tomllib.loads(config.read_text(encoding="utf-8"))
    savefile = settings["output"].get("savefile", "result.txt")
    assert f"Simulation completed. Results saved to file: {savefile}" in completed.stdout.decode()

    temperatures = expand_temperatures(settings["simulation"])
    labels, table = read_results(tmp_path / savefile)
    assert labels[0] == "#T(K)"
    assert table.shape == (len(temperatures), len(labels))
    assert np.allclose(table[:, 0], temperatures, atol=5e-7)
    assert np.isfinite(table).all()

    grid = settings["grid"]
    snapshots = settings.get("snapshots")
    if snapshots is not None:
        directory = tmp_path / snapshots.get("save_directory", "snapshots")
        magnitudes = np.array(grid["spin_magnitudes"])
        for t in temperatures:
            with np.load(directory / f"T_{t:.4f}.npz") as archive:
                assert archive.files == ["equil", "steps"]
                for member in ("equil", "steps"):
                    array = archive[member]
                    assert array.dtype == np.float64
                    assert array.shape[1:] == (grid["sublattices"], *grid["dimensions"][:3], 3)
                steps = archive["steps"]
                if snapshots.get("measurement_interval", 0) > 0:
                    assert steps.shape[0] > 0
                lengths = np.linalg.norm(steps, axis=-1)
                assert np.allclose(lengths, magnitudes[None, :, None, None, None])


def test_ising_example_orders_below_the_critical_temperature(tmp_path):
    config = EXAMPLES / "ising_square_wolff.toml"
    completed = subprocess.run(
        [sys.executable, str(EXAMPLES / "run.py"), str(config), "--output-dir", str(tmp_path)],
        env=child_environment({"TOLVEX_MODULE_DIR": str(MODULE_DIR)}),
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=300)
    assert completed.returncode == 0, completed.stderr.decode()
    labels, table = read_results(tmp_path / "ising_square_wolff.txt")
    magnetization = table[:, labels.index("|M|($\\mu_B$)")]
    energy = table[:, labels.index("Energy(eV)")]
    # Tc = 263.3 K: the spontaneous magnetisation at 230 K is 0.92; at 300 K only the
    # finite-size remainder is left.
    assert magnetization[0] > 0.8
    assert magnetization[-1] < 0.6
    assert (energy < 0).all() and (energy >= -0.02 - 1e-12).all()


def test_ctrl_c_during_a_run_exits_with_status_2(tmp_path):
    endless = minimal_config_with(("dimensions = [4, 4, 1]", "dimensions = [32, 32, 1]"),
                                  ("equilibration_steps = 10", "equilibration_steps = 1000000000"),
                                  ("measurement_steps = 20", "measurement_steps = 1000000000"),
                                  ("[output]\n", "[output]\nprogress_log_interval = 100\n"))
    process = subprocess.Popen(
        [sys.executable, "-c", child_script(f"attempt({endless!r})\nprint('returned', flush=True)")],
        cwd=tmp_path, env=child_environment({"TOLVEX_TEST_REPORT": str(tmp_path / "report.jsonl")}),
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    try:
        output = b""
        selector = selectors.DefaultSelector()
        selector.register(process.stdout, selectors.EVENT_READ)
        deadline = time.monotonic() + 120
        while b"Progress:" not in output and time.monotonic() < deadline:
            if selector.select(timeout=1):
                chunk = os.read(process.stdout.fileno(), 65536)
                if not chunk:
                    break
                output += chunk
        assert b"Progress:" in output, output
        process.send_signal(signal.SIGINT)
        rest, errors = process.communicate(timeout=120)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    assert process.returncode == 2
    assert b"returned" not in output + rest
    assert b"Traceback" not in errors and b"KeyboardInterrupt" not in errors
    assert not (tmp_path / "result.txt").exists()


# --- causes --------------------------------------------------------------------------------

def test_an_error_with_a_cause_raises_it_as_the_cause(tmp_path):
    config = minimal_config_with(("[output]\n", '[snapshots]\nsave_directory = "/dev/null/snaps"\n[output]\n'))
    run = run_child(f"report(attempt({config!r}))", tmp_path)
    assert run.returncode == 0, run.stderr
    [outcome] = run.reports
    assert outcome["args"] == ["Failed to create snapshot directory: /dev/null/snaps"]
    assert outcome["cause"] == repr(ValueError("Not a directory (os error 20)"))
    assert outcome["notes"] is None


def test_a_worker_that_cannot_start_gives_the_pool_error_over_its_cause(tmp_path):
    # With a default thread stack larger than the memory, no worker thread can be started.
    config = minimal_config_with(("num_threads = 2", "num_threads = 100000"))
    run = run_child(f"report(attempt({config!r}))", tmp_path, limits={resource.RLIMIT_STACK: 1 << 46})
    assert run.returncode == 0, run.stderr
    [outcome] = run.reports
    assert outcome["args"] == ["Failed to build the worker thread pool"]
    assert outcome["cause"] == repr(ValueError("Resource temporarily unavailable (os error 11)"))
