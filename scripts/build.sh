#!/usr/bin/env bash
# Configures and builds the Release tree in build/ (module, tests, benchmarks).
#   JOBS           parallel build jobs (default: the number of processors)
#   TOLVEX_WERROR  ON to treat compiler warnings as errors (default OFF)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-$(nproc)}"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DPython3_EXECUTABLE=/usr/bin/python3 \
  -DTOLVEX_WERROR="${TOLVEX_WERROR:-OFF}" >/dev/null
cmake --build build -j "$jobs"
