#!/usr/bin/env python3
"""Runs one configuration file through _tolvex.run_from_py.

    python3 examples/run.py examples/ising_square_wolff.toml
    python3 examples/run.py examples/bcc_iron_poscar.toml --output-dir /tmp/fe --show-results

The run starts in its run directory: the configuration's own directory, or --output-dir
(created when missing). Every relative path in the configuration (the results table
`savefile`, the snapshot `save_directory`, the structure `file`) is taken against it; with
--output-dir, a relative structure file is first copied there from beside the configuration.

The module is imported from --module-dir, else from $TOLVEX_MODULE_DIR, else from build/ of
this repository. Log lines go to standard output; a failed run prints its message to standard
error and exits with status 1. Ctrl-C during the run ends the process with status 2.
"""

import argparse
import os
import shutil
import sys
from pathlib import Path

REPOSITORY = Path(__file__).resolve().parent.parent

try:
    import tomllib
except ImportError:  # Python 3.10: no TOML reader, so no look into the configuration
    tomllib = None


def read_settings(text):
    """The configuration as a dict, or {} where Python cannot read TOML."""
    if tomllib is None:
        return {}
    try:
        return tomllib.loads(text)
    except tomllib.TOMLDecodeError:
        return {}  # the run itself reports the error


def copy_structure_file(settings, config_dir, run_dir):
    structure_file = settings.get("structure", {}).get("file")
    if not isinstance(structure_file, str) or os.path.isabs(structure_file):
        return
    source = config_dir / structure_file
    target = run_dir / structure_file
    if source.is_file() and source.resolve() != target.resolve():
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(source, target)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("config", type=Path, help="the TOML configuration file")
    parser.add_argument("--output-dir", type=Path, help="run directory (default: the configuration's directory)")
    parser.add_argument("--module-dir", type=Path, help="directory holding _tolvex.abi3.so")
    parser.add_argument("--show-results", action="store_true", help="print the results table after the run")
    args = parser.parse_args()

    module_dir = args.module_dir or Path(os.environ.get("TOLVEX_MODULE_DIR", REPOSITORY / "build"))
    sys.path.insert(0, str(module_dir.resolve()))
    try:
        import _tolvex
    except ImportError as error:
        print(f"cannot import _tolvex from {module_dir} ({error}); build it with: bash scripts/build.sh",
              file=sys.stderr)
        return 1

    config = args.config.resolve()
    text = config.read_text(encoding="utf-8")
    settings = read_settings(text)
    run_dir = (args.output_dir or config.parent).resolve()
    run_dir.mkdir(parents=True, exist_ok=True)
    if run_dir != config.parent:
        copy_structure_file(settings, config.parent, run_dir)
    os.chdir(run_dir)

    # The log lines are written straight to file descriptor 1, past sys.stdout.
    sys.stdout.flush()
    try:
        _tolvex.run_from_py(text)
    except ValueError as error:
        print(f"run failed: {error}", file=sys.stderr)
        return 1

    if args.show_results:
        savefile = run_dir / settings.get("output", {}).get("savefile", "result.txt")
        print(f"\n== results table {savefile}")
        print(savefile.read_text(encoding="utf-8"), end="")
    return 0


if __name__ == "__main__":
    sys.exit(main())
