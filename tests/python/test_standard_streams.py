"""A run started with standard output or standard error closed (a job started with `>&-`).

The descriptors 1 and 2 must never become files of the run: the results table and the
snapshot archives stay intact, and the log lines go nowhere.
"""

import os
import subprocess
import sys
import zipfile

import numpy as np
import pytest

from conftest import MODULE_DIR, child_environment, minimal_config_with

CONFIG = minimal_config_with(("[output]\n", '[output]\nsavefile = "result.txt"\n')) + """
[snapshots]
equilibration_interval = 5
measurement_interval = 5
save_directory = "snaps"
"""

# The child cannot print: it writes the outcome of the call to a file of its own.
SCRIPT = """\
import sys
sys.path.insert(0, {module_dir!r})
import _tolvex
try:
    _tolvex.run_from_py({config!r})
    outcome = "None"
except BaseException as error:
    outcome = repr(error)
with open("outcome.txt", "w", encoding="utf-8") as out:
    out.write(outcome)
"""


@pytest.mark.parametrize("closed", [(1,), (2,), (1, 2)],
                         ids=["stdout closed", "stderr closed", "stdout and stderr closed"])
def test_closed_standard_streams_never_receive_the_results(tmp_path, closed):
    def close_descriptors():
        for fd in closed:
            os.close(fd)

    completed = subprocess.run(
        [sys.executable, "-c", SCRIPT.format(module_dir=str(MODULE_DIR), config=CONFIG)],
        cwd=tmp_path, env=child_environment(), stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=close_descriptors, timeout=120)
    assert completed.returncode == 0, completed.stderr.decode("utf-8", "replace")
    assert (tmp_path / "outcome.txt").read_text(encoding="utf-8") == "None"

    results = tmp_path / "result.txt"
    assert b"INFO" not in results.read_bytes()
    table = np.loadtxt(results, ndmin=2)
    assert table.shape[0] == 2
    assert np.allclose(table[:, 0], [100.0, 200.0])

    for temperature in ("100.0000", "200.0000"):
        path = tmp_path / "snaps" / f"T_{temperature}.npz"
        with zipfile.ZipFile(path) as archive:
            assert archive.testzip() is None
        with np.load(path) as archive:
            assert archive.files == ["equil", "steps"]
            for member in ("equil", "steps"):
                assert archive[member].shape[1:] == (1, 4, 4, 1, 3)
