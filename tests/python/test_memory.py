"""Exhausted memory ends the process with the allocator's one-line diagnostic."""

import subprocess
import sys
import textwrap

from conftest import MODULE_DIR, minimal_config_with


def test_exhausted_memory_aborts_with_its_size(tmp_path):
    # 4000 x 4000 x 100 Heisenberg spins need about 38 GB; the address space is capped at 2 GiB.
    config = minimal_config_with(("dimensions = [4, 4, 1]", "dimensions = [4000, 4000, 100]"),
                                 ('model = "ising"', 'model = "heisenberg"'))
    script = textwrap.dedent(f"""\
        import resource, sys
        sys.path.insert(0, {str(MODULE_DIR)!r})
        import _tolvex
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
        _tolvex.run_from_py({config!r})
        """)
    completed = subprocess.run([sys.executable, "-c", script], cwd=tmp_path,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               stdin=subprocess.DEVNULL, timeout=120)
    assert completed.returncode < 0, completed.stderr.decode()  # SIGABRT
    last_line = completed.stderr.decode().strip().splitlines()[-1]
    assert last_line.startswith("memory allocation of ")
    assert last_line.endswith(" bytes failed")
    assert not (tmp_path / "result.txt").exists()
