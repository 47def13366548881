#!/usr/bin/env bash
# Sets up, builds and runs every test: the C++ tests (Release, then under AddressSanitizer
# with UndefinedBehaviorSanitizer, then under ThreadSanitizer), the Python tests, and a
# bounded fuzzing run of the configuration reader. Every build treats warnings as errors.
#   JOBS  parallel build and test jobs (default: the number of processors)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-$(nproc)}"

bash scripts/setup.sh
TOLVEX_WERROR=ON JOBS="$jobs" bash scripts/build.sh

echo "== C++ tests (Release)"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== Python tests"
# Any status but 0 fails, 5 ("no tests collected") included.
/usr/bin/python3 -m pytest -q tests/python

echo "== C++ tests (AddressSanitizer, UndefinedBehaviorSanitizer)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVEX_SANITIZE=address \
  -DTOLVEX_WERROR=ON -DTOLVEX_BUILD_BENCH=OFF -DTOLVEX_BUILD_MODULE=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== C++ tests (ThreadSanitizer)"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVEX_SANITIZE=thread \
  -DTOLVEX_WERROR=ON -DTOLVEX_BUILD_BENCH=OFF -DTOLVEX_BUILD_MODULE=OFF >/dev/null
cmake --build build-tsan -j "$jobs"
for t in build-tsan/tests/cpp/test_*; do
  if [ -x "$t" ]; then
    echo "-- $t"
    TSAN_OPTIONS=halt_on_error=1 "$t" --gtest_brief=1
  fi
done

if [ -f scripts/fuzz.sh ]; then
  echo "== Fuzzing the configuration reader"
  JOBS="$jobs" bash scripts/fuzz.sh
fi
echo "== all tests passed"
