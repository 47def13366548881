#!/usr/bin/env bash
# Builds the configuration fuzzer (libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer, clang++ directly) and runs it for a bounded time on a scratch
# copy of the seed corpus in fuzz/corpus/, which stays untouched. Exits non-zero when the
# fuzzer finds a crash, a sanitizer report, a leak or a hang; the input that caused it is
# left in build-fuzz/artifacts/. Compiler warnings are errors, as in the CMake builds of CI.
#   FUZZ_SECONDS  total fuzzing time (default 60)
#   JOBS          parallel compile jobs (default: the number of processors)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-60}"
jobs="${JOBS:-$(nproc)}"
build=build-fuzz
work=fuzz/corpus-work
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -Wall -Wextra -Wpedantic -Wshadow -Wsign-conversion
       -Wnull-dereference -Werror -ffp-contract=off
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -Isrc)
sources=(fuzz/config_fuzzer.cpp src/config/*.cpp src/support/number_text.cpp src/support/run_error.cpp src/support/posix_file.cpp)

mkdir -p "$build/obj" "$build/artifacts"
# One object per source, compiled in parallel, at most $jobs at a time; a failed compile
# ends the script.
objects=()
running=0
for source in "${sources[@]}"; do
  object="$build/obj/$(echo "${source%.cpp}" | tr '/' '_').o"
  objects+=("$object")
  if (( running >= jobs )); then wait -n; running=$((running - 1)); fi
  clang++ "${flags[@]}" -c "$source" -o "$object" &
  running=$((running + 1))
done
while (( running > 0 )); do wait -n; running=$((running - 1)); done
clang++ "${flags[@]}" "${objects[@]}" -o "$build/config_fuzzer"

rm -rf "$work"
mkdir -p "$work"
cp fuzz/corpus/* "$work"/

echo "fuzz: running for ${seconds} s"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "$build/config_fuzzer" "$work" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -dict=fuzz/toml.dict -artifact_prefix="$build/artifacts/" -print_final_stats=1
