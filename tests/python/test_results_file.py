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


OFFSETS_ENTRY = """[[exchange]]
from_sublattice = 0
to_sublattice = 0
offsets = [[1, 0, 0], [-1, 0, 0], [0, 1, 0], [0, -1, 0]]
strength = 0.01
"""


@pytest.mark.parametrize("exchange, structure, message", [
    ("[[exchange]]\nneighbor_order = 1\nstrength = 0.01\n", "",
     "Incomplete configuration: when using `neighbor_order`, `structure` must be set."),
    ("[[exchange]]\nneighbor_order = 1\nstrength = 0.01\n",
     '[structure]\nfile = "absent.vasp"\nmagnetic_indices = [0]\n',
     "failed to open POSCAR `absent.vasp`"),
    ("[[exchange]]\ndistance_range = [0.1, 3000]\nstrength = 0.01\n",
     "[structure]\ncell = [[1, 0, 0], [0, 1, 0], [0, 0, 1]]\npositions = [[0, 0, 0]]\n",
     "exchange[0]: the neighbour search up to distance 3000 would examine 36036009 cell images; "
     "the limit is 10000000"),
], ids=["search-without-structure", "unreadable-structure-file", "search-over-the-limit"])
def test_an_exchange_entry_that_fails_to_resolve_is_reported_before_the_savefile(
        tmp_path, exchange, structure, message):
    config = minimal_config_with(
        ("measurement_steps = 20", "measurement_steps = 1000000000000000"),
        (OFFSETS_ENTRY, exchange + structure))
    run = run_child(f"report(attempt({with_savefile(config, 'missing/result.txt')!r}))", tmp_path,
                    timeout=60)
    assert run.returncode == 0, run.stderr
    [outcome] = run.reports
    assert (outcome["type"], outcome["args"]) == ("ValueError", [message])


@pytest.mark.parametrize("savefile", ["/dev/stdout", "/proc/self/fd/1"], ids=["dev-stdout", "proc-fd"])
def test_a_savefile_that_names_standard_output_writes_the_table_there(tmp_path, savefile):
    run = run_child(f"report(attempt({with_savefile(minimal_config_with(), savefile)!r}))", tmp_path)
    assert run.returncode == 0, run.stderr
    assert run.reports == [None]
    assert b"#T(K)       \tEnergy(eV)  \tM($\\mu_B$)  \n100.000000  \t" in run.stdout
