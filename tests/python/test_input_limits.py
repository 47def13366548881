"""Configurations whose sizes or searches have no bound: each fails fast with a ValueError.

Each once crashed the process (an overflowing site count, an uncaught std::length_error), ran
a neighbour search until memory ran out, or ran without any bond; each runs in a child
process, so a crash or a hang fails the test instead of the suite.
"""

import pytest

from conftest import minimal_config_with, run_child

TOO_LARGE = "the lattice is too large: "
ADDRESSABLE = " group entries need more than 9223372036854775807 bytes"

HUGE_LATTICES = [
    pytest.param("[4294967296, 4294967296, 1]",
                 TOO_LARGE + "4294967296 x 4294967296 x 1 cells of 1 sublattices are more sites "
                 "than a 64-bit count holds", id="site count beyond 64 bits"),
    pytest.param("[18446744073709551615, 1, 1]",
                 TOO_LARGE + "4 exchange bonds on each of 18446744073709551615 cells are more bond "
                 "entries than a 64-bit count holds", id="largest site count"),
    pytest.param("[1152921504606846976, 1, 1]",
                 TOO_LARGE + "1152921504606846976 sites, 4611686018427387904 bond entries and 0"
                 + ADDRESSABLE, id="2^60 sites"),
]


@pytest.mark.parametrize("dimensions, message", HUGE_LATTICES)
def test_a_lattice_too_large_to_store_is_a_value_error(tmp_path, dimensions, message):
    config = minimal_config_with(("dimensions = [4, 4, 1]", f"dimensions = {dimensions}"))
    run = run_child(f"report(attempt({config!r}))", tmp_path)
    assert run.returncode == 0, run.stderr
    assert run.reports == [{"type": "ValueError", "args": [message], "notes": None,
                            "cause": None, "context": None}]
    assert not (tmp_path / "result.txt").exists()


# One site in a cubic cell of edge 1, unless the case changes the cell or the tolerance.
SEARCH_CONFIG = minimal_config_with(("""\
[[exchange]]
from_sublattice = 0
to_sublattice = 0
offsets = [[1, 0, 0], [-1, 0, 0], [0, 1, 0], [0, -1, 0]]
strength = 0.01
""", """\
[structure]
cell = CELL
positions = [[0.0, 0.0, 0.0]]
TOLERANCE

[[exchange]]
from_sublattice = 0
to_sublattice = 0
offsets = [[1, 0, 0]]
strength = 0.01

[[exchange]]
from_sublattice = 0
ENTRY
strength = 0.01
"""), ("periodic_boundary = [true, true, false]", "periodic_boundary = [true, true, true]"))
UNIT_CELL = "[[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]"
LIMIT = "; the limit is 10000000"

UNBOUNDED_SEARCHES = [
    pytest.param("[[1e4, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]", "", "neighbor_order = 1",
                 "exchange[1]: the neighbour search up to distance 10000 would examine 2000600045 "
                 "cell images" + LIMIT, id="cell vector of 1e4"),
    # The radius starts at 1e19; over the axes of length 10 the image ranges span 2e18 cells.
    pytest.param("[[1e19, 0.0, 0.0], [0.0, 10.0, 0.0], [0.0, 0.0, 10.0]]", "", "neighbor_order = 1",
                 "exchange[1]: the neighbour search up to distance 10000000000000000000 would "
                 "examine more than 18446744073709551615 cell images" + LIMIT,
                 id="cell vector of 1e19"),
    pytest.param(UNIT_CELL, "", "neighbor_order = 18446744073709551615",
                 "exchange[1]: the neighbour search up to distance 128 would examine 17373979 cell "
                 "images" + LIMIT, id="largest neighbor_order"),
    pytest.param(UNIT_CELL, "tolerance = 1e300", "neighbor_order = 1",
                 "exchange[1]: the neighbour search up to distance 128 would examine 17373979 cell "
                 "images" + LIMIT, id="tolerance of 1e300"),
    pytest.param(UNIT_CELL, "", "distance_range = [0.1, 300.0]",
                 "exchange[1]: the neighbour search up to distance 300 would examine 219256227 cell "
                 "images" + LIMIT, id="distance_range up to 300 cells"),
]


@pytest.mark.parametrize("cell, tolerance, entry, message", UNBOUNDED_SEARCHES)
def test_an_unbounded_neighbour_search_fails_naming_the_entry(tmp_path, cell, tolerance, entry,
                                                              message):
    config = SEARCH_CONFIG.replace("CELL", cell).replace("TOLERANCE", tolerance)
    run = run_child(f"report(attempt({config.replace('ENTRY', entry)!r}))", tmp_path)
    assert run.returncode == 0, run.stderr
    [outcome] = run.reports
    assert (outcome["type"], outcome["args"]) == ("ValueError", [message])
    assert not (tmp_path / "result.txt").exists()


def test_a_real_shell_search_still_runs(tmp_path):
    config = SEARCH_CONFIG.replace("CELL", UNIT_CELL).replace("TOLERANCE", "")
    config = config.replace("dimensions = [4, 4, 1]", "dimensions = [6, 6, 6]")
    run = run_child(f"report(attempt({config.replace('ENTRY', 'neighbor_order = 3')!r}))",
                    tmp_path)
    assert run.returncode == 0, run.stderr
    assert run.reports == [None]
    assert (tmp_path / "result.txt").is_file()


BROKEN_FILE_CELLS = [
    pytest.param("nan", "1.0 0.0 0.0\n0.0 1.0 0.0\n0.0 0.0 1.0", "0.0 0.0 0.0",
                 "cell[0][0] (NaN) must be finite", id="NaN scale"),
    pytest.param("1.0", "1.0 0.0 0.0\n0.0 1.0 0.0\n2.0 0.0 0.0", "0.0 0.0 0.0",
                 "cell vectors must define a non-zero volume", id="zero volume"),
    pytest.param("1.0", "1.0 0.0 0.0\n0.0 1.0 0.0\n0.0 0.0 1.0", "0.0 nan 0.0",
                 "positions[0][1] (NaN) must be finite", id="NaN coordinate"),
]


# The same cell inline is refused by validation; from a file it once ran without any bond.
@pytest.mark.parametrize("magnetic_indices", [False, True], ids=["validation", "resolution"])
@pytest.mark.parametrize("scale, lattice, position, message", BROKEN_FILE_CELLS)
def test_a_structure_file_gets_the_checks_of_an_inline_cell(tmp_path, scale, lattice, position,
                                                           message, magnetic_indices):
    (tmp_path / "POSCAR").write_text(f"broken\n{scale}\n{lattice}\nFe\n1\nCartesian\n{position}\n")
    structure = 'file = "POSCAR"' + ("\nmagnetic_indices = [0]" if magnetic_indices else "")
    config = SEARCH_CONFIG.replace("cell = CELL\npositions = [[0.0, 0.0, 0.0]]", structure)
    config = config.replace("TOLERANCE", "").replace("ENTRY", "neighbor_order = 1")
    run = run_child(f"report(attempt({config!r}))", tmp_path)
    assert run.returncode == 0, run.stderr
    [outcome] = run.reports
    assert (outcome["type"], outcome["args"]) == ("ValueError", [message])
    assert not (tmp_path / "result.txt").exists()
