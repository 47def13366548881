#!/usr/bin/env bash
# Sets up, builds and runs one example configuration, then shows its results table.
#   bash scripts/run_example.sh                      # examples/ising_square_wolff.toml
#   bash scripts/run_example.sh bcc_iron_poscar      # any name of examples/*.toml
# The run happens in build/examples/NAME/, where its results table (and snapshot archives)
# stay; its log lines are printed as the run goes.
set -euo pipefail
cd "$(dirname "$0")/.."
name="${1:-ising_square_wolff}"
name="${name%.toml}"
config="examples/${name}.toml"
if [ ! -f "$config" ]; then
  echo "run_example: no $config; the examples are:" >&2
  ls examples/*.toml >&2
  exit 1
fi

bash scripts/setup.sh
bash scripts/build.sh

out="build/examples/${name}"
echo "== running $config in $out"
/usr/bin/python3 examples/run.py "$config" --output-dir "$out" --show-results
if [ -d "$out" ] && ls "$out"/*/*.npz >/dev/null 2>&1; then
  echo "== snapshot archives"
  ls -l "$out"/*/*.npz
fi
