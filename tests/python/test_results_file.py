"""The results file as a run through run_from_py leaves it: checked before the first sweep,
written whole or not at all."""

import pytest

from conftest import minimal_config_with, run_child

# Sweeps that would take years: a run that gets to them never ends within the test's timeout.
ENDLESS = minimal_config_with(("measurement_steps = 20", "measurement_steps = 1000000000000000"))


def with_savefile(config, savefile):
    return config.replace("[output]\n", f"[output]\nsavefile = {savefile!r}\n")


@pytest.mark.parametrize("savefile, message", [
    ("missing/result.txt", "No such file or directory (os error 2)"),
    ("a-directory", "Is a directory (os error 21)"),
    ("plain-file/result.txt", "Not a directory (os error 20)"),
], ids=["missing-directory", "directory", "file-as-directory"])
def test_an_unwritable_savefile_fails_before_the_first_sweep(tmp_path, savefile, message):
    (tmp_path / "a-directory").mkdir()
    (tmp_path / "plain-file").write_text("previous table\n")
    run = run_child(f"report(attempt({with_savefile(ENDLESS, savefile)!r}))", tmp_path, timeout=60)
    assert run.returncode == 0, run.stderr
    [outcome] = run.reports
    assert (outcome["type"], outcome["args"]) == ("ValueError", [message])
    assert run.stdout == b""  # not even the summary was logged
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a-directory", "plain-file"]
    assert not any((tmp_path / "a-directory").iterdir())
    assert (tmp_path / "plain-file").read_text() == "previous table\n"


def test_a_write_that_fails_part_way_leaves_the_previous_table(tmp_path):
    (tmp_path / "result.txt").write_text("previous table\n")
    config = minimal_config_with(("temperatures = [100.0, 200.0]",
                                  "temperatures = [100.0, 200.0, 300.0, 400.0, 500.0, 600.0]"))
    run = run_child(f"""
        import resource, signal
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
        resource.setrlimit(resource.RLIMIT_FSIZE, (100, hard))
        outcome = attempt({config!r})
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
        report(outcome)
    """, tmp_path)
    assert run.returncode == 0, run.stderr
    [outcome] = run.reports
    assert (outcome["type"], outcome["args"]) == ("ValueError", ["File too large (os error 27)"])
    assert (tmp_path / "result.txt").read_text() == "previous table\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["result.txt"]
    assert "Simulation completed" not in run.stdout.decode()
